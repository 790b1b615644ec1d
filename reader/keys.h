// Delay keys and the pacing clock: the cumulative schedule of a text.
#pragma once
#include <stdint.h>

#include "reading.h"

// The table the keys start from: letters, bits and the characters after
// which each fires.
extern const keydef keytable[nkeys];

// The clock reading a schedule begun at from reaches after ms of it, as
// wt counts its waits.
int64_t reached(int64_t from, double ms);

// R's draws: seeded, and the next, from 0 to 2^31 - 1.
void rseed(reading *r, unsigned seed);
int32_t rdraw(reading *r);

void startclock(reading *r);
void restartclock(reading *r);   // a schedule of the text from now on, after a move
void wt(reading *r, int32_t ms);   // adds to the schedule; the wait is made by settle()
void letgo(reading *r);   // a character is released: -i's waits count from here
// Holds the thread until the waits so far are over; reads the clock only
// when a wait may be due, or when r->onwait is there to use the wait:
// in a step or between two, the run ahead has a record of its own.
void settle(reading *r);
// A hold of the playing: the waits so far made, then the player pauses
// itself and tells onhold; none when a move or the text's end came first.
// The next settle waits while it holds.
void holdhere(reading *r);
// Whether a start of a sentence or paragraph (starts_*) is a place to
// hold at; and one reached, by the playing or a silent run: counted and
// held at, unless the last came with nothing gone through since (a
// paragraph's start, then its [p]), which then stands for both.
bool holdstart(const reading *r, int starts);
void holdat(reading *r);
void fire(reading *r, keydef *k);
double mean(const keydef *k);   // the delay R gives on average, for the time left

// Keys fired character after character with nothing between to see the
// schedule or the clock (a run no one watches play), as fire leaves them:
// where no cut (-i) nor clamp can bite and the clock's sleeps end on the
// tick they aim at, each wait is added without wt, a swaying key reads
// the tick the sleep to the waits' due would end on, and the clock goes
// there once, at the run's end.
struct keyrun {
	bool fast;                 // else each key is fired as fire() does
	int64_t top;               // the highest ttime the run's waits reached
	int64_t due;               // ...the waits' due at its start
	int64_t seen;              // the reading the last swaying key took
	bool swayed;               // ...one did
	int32_t span[nkeys];       // R: how many delays it draws from (0: none)
	uint64_t inv[nkeys];       // ...2^64 / span, rounded up
	double mean[nkeys];        // ...their mean
	float at[nkeys];           // S: the reading in ms it last swayed at
	int32_t sway[nkeys];       // ...and its delay there
	int64_t now;               // steps: the clock's reading, once read
};
// most: what the run's waits may add up to, in ms either way.
void runbegin(reading *r, keyrun *u, double most);
void runfire(reading *r, keyrun *u, keydef *k);
void runend(reading *r, keyrun *u);
// ...a run whose characters still show one at a time, with no swaying
// key: before each, the waits fired so far are made as settle() makes
// them, the clock's reading known from the sleeps that took it there.
void runstep(reading *r, keyrun *u);

void (*getfunc(int letter))(reading *, keydef *);
void env_func(reading *r, keydef *k);
void rand_func(reading *r, keydef *k);
void sin_func(reading *r, keydef *k);

int32_t ftoi(double v);
