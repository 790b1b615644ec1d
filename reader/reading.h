// The record of a running text: where it stands and how it paces. The
// interpreter, its schedule, its source and its places all take one; the
// player owns one for the whole run, as the delay keys and mode carry from
// one text to the next, and so do the silent run ahead of it, pacekit's
// commands and the tests, each their own, so that two can run at once.
// What is renewed per text (the schedule, crypted, the source) is renewed
// in it.
#pragma once
#include <stdint.h>

#include "platform.h"

enum { nkeys = 6, maxvalues = 128 };

struct reading;

struct keydef {
	char key;                  // the letter that names it in markup
	int32_t bit;               // its bit in mode
	int32_t delay;             // current delay, ms
	const char *chars;         // characters after which it fires (w l b s)
	void (*func)(reading *, keydef *);   // modulator run before each wait, or none
	int32_t index;             // next position in values, for env_func
	int32_t count;             // values given since the key was last named
	float values[maxvalues];   // those values, in order
};

enum { keyc, keyp };   // the two keys the interpreter treats apart

// How a text paces: one of these at a time.
enum {
	pace_live,     // as the reader sees it: waits kept, characters shown
	pace_ended,    // the reader ended the text: no more waits nor characters
	               // until the next startclock
	pace_hurry,    // a forward move: shown at once, no delay scheduled
	pace_replay,   // going over the text again to a place: the same, shown
	               // quietly, and no modulator but E runs
	pace_silent,   // a run ahead for the time left: nothing shown nor waited
	               // for, the delays added up on its own schedule
};

// Where a text waits for a presenter (--hold): a pause the player makes
// itself, which a key releases.
enum {
	hold_paragraph = 1,   // before each paragraph after the text's first
	hold_sentence = 2,    // before each sentence after the text's first
	hold_pause = 4,       // each [p] of a value, in place of its wait
};

struct places;
struct view;

struct reading {
	// The delay keys.
	keydef def[nkeys];
	int32_t mode;              // bits of the active keys
	int pacing;                // pace_live and the others
	uint32_t rs[31];           // R's draws: an additive feedback generator,
	int rf, rr;                // ...its two taps,
	bool seeded;               // ...seeded; else it is seeded with 1

	// The schedule of the text being played: its origin on the clock and
	// the milliseconds scheduled since, both 64-bit so that neither a run
	// of months nor a delay sum past 2^31 ms can overflow.
	int64_t clk;
	int64_t ttime;
	int64_t ttop;              // the highest ttime reached: the last release
	int64_t due;               // the clock reading the waits so far must reach
	int64_t seen;              // the latest clock reading taken
	// What the delays drawn at random added beyond their mean, and the
	// swaying ones beyond what a silent run read for them: the playing's
	// lead on a silent run.
	double drift;
	// A silent run's schedule: in ms, and the highest it reached; and of
	// the playing it runs ahead of, where it began: the schedule's ms,
	// stime's 0 (sfrom), the clock reading then or the waits' due
	// (sfloor), the drift then (sdrift).
	double stime, smax;
	double sfrom;
	int64_t sfloor;
	double sdrift;
	// -i: the longest wait between two released characters, in ms (0:
	// none), and where the schedules stood at the last release: ttime,
	// a silent run's stime, and straight.
	double idle;
	double trel, srel, straightrel;
	// The ms straight playback takes from the text's start to here, the
	// waits cut as -i cuts them: kept with the places, for the status row.
	double straight;

	// Where the characters come from: the built-in text or a file.
	bool stringmode;           // the built-in text, not a file
	const char *mainstring;    // the built-in text, or null
	const char *mainend;       // ...its terminating NUL
	const char *stringnow;     // ...the read position in it
	tfile *in;                 // the file read
	bool crypted;              // the text is scrambled
	bool hashplain;            // ...though its stored bytes look like text
	unsigned char keyx;        // the automaton's eight cells
	unsigned char keyd[8];     // ...and the rule of each
	int64_t srcline, srccol;   // where the last character read stands, while
	                           // marknote listens

	// The interpreter.
	bool utf8;                 // texts may be UTF-8; else each byte is Windows-1252
	bool stepwise;             // every character a step of its own, even at full speed
	bool untimed;              // no one sees when each character shows: the plain
	                           // characters between markup go in one run, their
	                           // keys fired in turn, as long as the schedule stays
	int64_t runlimit;          // ...at or below this, in ms (0: INT64_MAX)
	bool steprun;              // nothing comes between its steps: the plain
	                           // characters with keys active go in one call,
	                           // each a step all the same (pacedsteps); at
	                           // full speed a run goes on across sentences,
	                           // telling their starts (no move goes back to
	                           // the places kept at its steps)
	bool fresh;                // nothing of the text is read yet
	int32_t stepchar;          // what the last step showed: a character, or -1
	bool stepescaped;          // ...written after a backslash
	keydef *sel;               // inside a bracket, the key numbers go to
	int64_t num;               // ...the pending number, clamped to 32 bits
	bool digits;               // ...a digit came since the last number
	int ignored;               // ...a sign or blank just before, for marknote
	int64_t textchars;         // characters of the text before where it stands
	bool counting;             // ...counted at full speed too
	int64_t shown;             // grows with whatever the run shows
	int aheadfrom;             // stored bytes past the read position that
	                           // what is being shown takes, for the wrap
	int runlook;               // bytes a run where starts are told looks at
	int runpart;               // ...and the bytes of the sentence such runs
	                           // took before, none of them finding its end
	view *v;                   // what the characters are shown through; none
	                           // only for a run that shows nothing (pace_silent)
	int holds;                 // where it holds: hold_* bits
	int64_t holdsat;           // ...the places to hold at it reached, live or silent
	int64_t heldgone;          // ...what was gone through at the last; -1
	int64_t heldchars;         // ...the characters before the one held at

	// Listeners, each null when no one listens.
	void (*marknote)(reading *, int what, int c);   // markup read: note_*
	bool runsheard;              // ...which takes a run at full speed as one step
	void (*onhash)(reading *);   // a '#' text is a plain one all the same
	void (*onopen)(reading *);   // the text's file is open, nothing read
	// In a wait, in a step or between two: given the tick the sleep
	// aims at, which it may bring nearer; 1 when it did some work (the
	// clock is read again), -1 when the keys it heard end the wait as a
	// failed sleep does, 0 to sleep.
	int (*onwait)(reading *, int64_t *until);
	// A hold begins, the waits before it over: the listener may release
	// it at once.
	void (*onhold)(reading *);

	// Places kept as the text plays, and the moves between them, with
	// their listeners: readfile needs them, and a view.
	places *pl;
};

// A record with no keys active, its schedule at nought, R seeded with
// seed, reading the built-in text s to e (null for none), shown through v.
void readingstart(reading *r, unsigned seed, const char *s, const char *e, tfile *in, view *v);
