// Playing a text through: places in it, and the moves between them. A place is all it takes
// to play on from the start of a character step as straight playback
// does: where the source stands and its key stream, the delay keys, and
// what the presentation holds. Places are kept now and then as a text
// plays; a move goes over the text again from the one before where it is
// going, quietly and without waiting, watching its sentences.
#pragma once
#include <stdint.h>

#include "keys.h"
#include "present.h"
#include "reading.h"
#include "sentence.h"

struct place {
	int64_t at;                    // where the source stands
	bool crypted, binary;          // ...scrambled, and how the file reads
	unsigned char keyx, keyd[8];   // ...the key stream there
	bool fresh;                    // nothing of the text read yet
	int64_t chars;                 // characters of the text before it
	double straight;               // ms straight playback takes to it
	int32_t mode;
	keydef keys[nkeys];
	presentspot spot;
};

// The places of r's text now, and back to one: false when the source
// cannot go back there; the presentation left as it is unless show.
void placeget(reading *r, place *p);
bool placeset(reading *r, const place *p, bool show = true);

enum {
	arenasize = 1 << 19,   // bytes for the places kept, whatever the text
	mostkept = 4096,       // places kept at most
};

// What going over the text finds on the way: the last two starts of
// sentences and paragraphs (latest first), each with the rows begun by
// then and the characters shown since; and where the last character
// shown began.
struct mark {
	int64_t at, rows;
	long shown;
};

// A reading of the text of its own, for searches: from a file of its
// own, or from what the playing keeps of a pipe. The owner of the places
// gives one, or none, and nothing is found.
struct seeker {
	reading r;
	tfile g;
};

// What a search found, as its listener hears it.
enum {
	search_found,      // the word, after what is shown
	search_fromstart,  // ...only before it: found again from the start
	search_none,       // nowhere
	search_sofar,      // ...in what has come of a pipe so far
	search_stopped,    // Esc, or another key, stopped it
};

// The places kept of the text being played, the moves through it, and
// who listens to them. The player owns one, as does each user of readfile.
struct places {
	// Each place kept is a record in the arena with the values its keys
	// hold and the word being typed: a few hundred bytes. When either is
	// full every other place goes, and the gap between two doubles.
	unsigned char arena[arenasize];
	int used;                  // bytes of the arena used
	int kept;                  // places kept
	int offs[mostkept];        // where each starts in the arena
	int64_t ats[mostkept];     // ...and where it stands in the source
	int64_t gap;               // source bytes between two
	int width;                 // the terminal's width their rows are of

	int64_t stepat;            // where the step being made began
	int64_t shownat;           // what was shown when the text began
	bool afresh;               // the schedule begins again at the next step
	int64_t movedto;           // where the last move in the text went; -1
	bool backinto;             // the text began for '<' in the one after
	int64_t topstart;          // the row on the screen's top row where the
	                           // text began, as far as it is known
	sentences watched;         // the text's sentences, for starts and holds
	bool holdnext;             // a paragraph move with holds: it holds where
	                           // it ends
	int hurryto;               // a forward move: starts_sentence or
	                           // starts_paragraph, where it ends
	int hurries;               // ...once so many of those are passed
	int64_t hurryfrom;         // ...after the one it begins at
	int64_t hurryuntil;        // ...or once a step begins here; -1
	int onmore;                // asked aside (the control socket) for the next
	                           // forward move: more starts to pass
	int64_t shareto;           // ...for a goto by share: the characters before
	                           // the one whose sentence it goes to
	sentences live;            // ...the text's sentences on the way
	struct {
		mark sent[2], para[2];
		mark last;             // the step of the last character shown
		mark first;            // the first start of a sentence
		long shown;            // characters shown from where it began
		sentences s;
	} way;                     // what the last going over found

	seeker *sk;                // the searches' reading of the text, or none
	int64_t foundat;           // where the last search found its word; -1

	bool wentback;             // the text ended for the one before it
	bool quitting;             // Q ended the text, and is to end the run,
	int64_t keepat;            // ...the place kept: the start of the sentence
	                           // being typed, to start again there; or -1
	int keptshare;             // ...the share of the characters before it,
	                           // in per cent, or resume_unknown
	int64_t resumeat;          // where the text starts: the sentence before
	                           // the one starting here; -1 for none

	// Told, while set, where the text started from resumeat: the share of
	// its characters before where it starts, in per cent; resume_unknown
	// when that is not known (a text read once, as UTF-16 is, and long);
	// or resume_noplace when resumeat is no place of the text, which then
	// starts at its beginning.
	void (*resumed)(reading *, int share);
	// Told, while set, at the start of a step where the text's schedule
	// begins afresh (the text's start, where a move leaves it), and, with
	// false, when the text ends.
	void (*restarted)(reading *, bool playing);
	// Told, while set, where sentences and paragraphs start as the text
	// plays (starts_sentence or starts_paragraph): at the step that begins
	// one, before it plays, and at the text's start. A run at full speed
	// stops short of each.
	void (*starts)(reading *, int starts);
	// Told, while set, what a search found (search_found and others).
	void (*searched)(reading *, int how);
};
enum { resume_unknown = -1, resume_noplace = -2 };

// Whether the step ahead of r starts a sentence or a paragraph
// (starts_*), its sentences standing as at says.
int startsahead(reading *r, const sentences *at);

// Before the first text: no place to resume, nothing quit, no listener,
// no reading to search with.
void placesinit(places *pl);

// Plays the text at path ("" for the built-in text) with r->pl's places
// and moves: 1 when its file cannot be opened, else 0.
int readfile(reading *r, const char *path);
// The same a step at a time: the text opened (false when it cannot be),
// each step or run at full speed with the move asked before it (false
// once the text is over), and its end.
bool playstart(reading *r, const char *path);
bool playstep(reading *r);
void playend(reading *r);
