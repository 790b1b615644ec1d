// The markup interpreter: plays one text onto the console.
#pragma once
#include <stdint.h>

int readfile(const char *path);

// One character step: read, print, wait. False at the text's end, and
// when a move cut it short (pc.moves).
bool step();
extern bool fresh;         // nothing of the text is read yet
extern int32_t stepchar;   // what the last step showed: a character, or -1
extern bool stepescaped;   // ...written after a backslash

extern int64_t textchars;   // characters of the text before where it stands
int64_t characters(const unsigned char *p, int n);   // in n plain bytes
extern int64_t shown;   // grows with whatever the run prints, to tell a pass that printed nothing
extern bool utf8in;     // texts may be UTF-8; else every byte is Windows-1252
// Called when a text that starts with '#' is a plain one all the same,
// before it plays: the player says so.
extern void (*onhash)();
// Called when a text's file is open (F), before anything of it is read.
extern void (*onopen)();
extern bool stepwise;   // every character through a step of its own, even
                        // at full speed: for comparing the two

// What pacekit wants to hear about as the interpreter reads markup. The
// player leaves marknote null.
enum {
	note_bracket,      // a bracket opens; mode and def are still those before it
	note_inside,       // a byte inside a bracket, before it is read as markup
	note_value,        // a number has gone to the key c, at the end of its values
	note_bracketend,   // a bracket has been read; mode and def are set
	note_nokey,        // a lowercase letter that names no key
	note_stray,        // digits with no key selected: they join the next number
	note_capital,      // a capital other than E, R, S
	note_nosel,        // a capital with no key selected
	note_full,         // a value past the last a key can hold
	note_endbracket,   // the text ends inside a bracket
	note_endescape,    // the text ends right after a backslash
	note_signed,       // a sign or a blank before a digit, inside a bracket
	note_undefined,    // a byte that is no UTF-8 and no Windows-1252 character
	note_step,         // a character step is over, its waits scheduled
};
extern void (*marknote)(int what, int c);   // c: the byte read, when there is one
