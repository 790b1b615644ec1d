// The pace clock: real time run at the reader's speed, standing still
// while paused. The schedule reads it; both platforms drive it from their
// real clocks and from the keys typed while playing. Times are in the
// platform's own unit, real and pace alike.
#pragma once
#include <stdint.h>

struct paceclock {
	int64_t real;     // a real reading, at the last change
	int64_t pace;     // what the pace clock read then
	double speed;     // pace units per real unit
	double start;     // the speed the run started with, for '0'
	bool paused;
	int steps;        // '.' while paused: characters to let go, one a press
	int skips;        // 'n' and '>': texts to end, this one first
	int moves;        // moves through the text asked for and not yet made,
	int asked[16];    // ...in order
	bool again;       // ...the first within a while of the last move: it
	                  // goes on from where that one went
	int64_t movedat;  // the real time of the last move's key; -1 for none
	int64_t second;   // real units in a second
	bool bar;         // 'o': the status row is shown
	bool canbar;      // ...the terminal can have one
	int help;         // '?': the line of the keys shown there, from 1; 0: none
	int helplines;    // ...how many lines they take
	bool washeld;     // ...whether it was paused before
};
extern paceclock pc;
// Back moves can be shown: set by the presentation, for a terminal whose
// controls can take back what it showed. Elsewhere only the moves on are
// made, as what was written stays.
extern bool canback;

enum { key_none, key_changed, key_move, key_skip, key_quit };

// The moves through the text the keys ask for.
enum {
	move_none,
	move_sentence,    // back to the start of the sentence, or the one before
	move_sentenceon,  // the rest of the sentence at once
	move_paragraph,   // the same by paragraph
	move_paragraphon,
	move_home,        // back to the start of the text
	move_char,        // one character back
	move_text,        // back to the start, or to the text before
	move_keep,        // quit, the place remembered
};

// Keys that come as escape sequences, beside the bytes of the others.
enum {
	key_left = 0x100, key_right, key_up, key_down, key_home, key_pgup, key_pgdn,
	key_other,        // a sequence we do not know, a lone Esc, Alt and a key
	key_more = -1,    // the bytes so far begin a sequence: more are to come
};
// The key that the n bytes typed at p begin with, and in *used how many
// of them it takes. An escape sequence in CSI or SS3 form; one cut short
// at the end of the n is key_more, unless more is false, when what there
// is of it is key_other.
int keyof(const unsigned char *p, int n, bool more, int *used);

// second: how many real units make a second; the virtual clock's are
// its ticks of 1/91 s.
void pacestart(int64_t real, double speed, int64_t second = 91);
int64_t pacenow(int64_t real);
// The first real reading at which the pace clock reaches pace; INT64_MAX
// while paused.
int64_t realwhen(int64_t pace);
// A key typed at real time: what it asks of the player.
int typed(int key, int64_t real);

// The keys, for the help and the manual: each row some keys and what they
// do.
struct keyinfo {
	const char *keys;
	const char *does;
};
extern const keyinfo keyhelp[];   // ends with a row of nulls
