// The markup interpreter: plays one text onto the console.
#pragma once
#include <stdint.h>

#include "reading.h"
#include "sentence.h"

// A text opened for playing: its file (unless it is the built-in text),
// whether it is scrambled, nothing of it read. False, with errno set,
// when the file cannot be opened.
bool textopen(reading *r, const char *path);

// One character step: read, print, wait. False at the text's end, and
// when a move cut it short (pc.moves).
bool step(reading *r);
// With no key active a plain text waits for nothing: the ordinary bytes
// ahead shown in one go, as their character steps would show them. False
// when it took nothing. With told, where sentences stand for a listener of
// their starts, a run stops short of a step that may start one; or, with
// tell, goes on across the sentence's end and tells each start where its
// step would have.
bool fullspeed(reading *r, sentences *told, void (*tell)(reading *r, int starts));
// For a record that is untimed, with keys active: the plain characters
// ahead shown in one go, the keys of each fired as their steps would fire
// them. False when it took nothing.
bool pacedrun(reading *r);
// For a record of steprun, with keys active, live: up to most plain ASCII
// characters of a file ahead, each as its step takes it (settled to its
// release, shown, its keys fired), with none of the work between steps;
// watched, where given, moved on with each, the run stopping short of one
// that would start a sentence or paragraph (the first is told already).
// How many it took; *ended when the last of them ended the text or a move
// cut it short, as a step returning false.
int64_t pacedsteps(reading *r, int64_t most, sentences *watched, bool *ended);

int64_t characters(const unsigned char *p, int n, bool utf8);   // in n plain bytes

// What pacekit hears as the interpreter reads markup, through marknote
// (c: the byte read, when there is one). The player leaves it null.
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
