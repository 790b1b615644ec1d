// Delay keys and the pacing clock.
#pragma once
#include <stdint.h>

enum { nkeys = 6, maxvalues = 128 };

struct keydef {
	char key;                  // the letter that names it in markup
	int32_t bit;               // its bit in mode
	int32_t delay;             // current delay, ms
	const char *chars;         // characters after which it fires (w l b s)
	void (*func)(keydef *);    // modulator run before each wait, or none
	int32_t index;             // next position in values, for env_func
	int32_t count;             // values given since the key was last named
	float values[maxvalues];   // those values, in order
};

enum { keyc, keyp };   // the two keys the interpreter treats apart

extern keydef def[nkeys];
extern int32_t mode;           // bits of the active keys

// The schedule of the text being played: its origin on the clock and the
// milliseconds scheduled since. Both are 64-bit so that neither a run of
// months nor a delay sum past 2^31 ms can overflow.
extern int64_t clk;
extern int64_t ttime;
extern int64_t ttop;           // the highest ttime reached: the last release
extern int64_t due;            // the clock reading the waits so far must reach
extern int64_t seen;           // the latest clock reading taken
extern bool skipping;          // the reader ended the text: no more waits
                               // nor characters until the next startclock
extern bool hurry;             // a forward move: nothing waits, and no delay
                               // is scheduled
extern bool replay;            // going over a text again to a place: the same,
                               // and no modulator but E runs

// A silent run, ahead of the playing, for the time left: it reads the
// text as the playing does, shows nothing and waits for nothing, and adds
// up the delays with R at its mean and S read on the clock the playing
// will have there.
extern bool silent;
extern double stime, smax;     // ...its schedule in ms, and the highest it reached
extern double sfrom;           // ...the schedule's ms where it began, stime's 0
extern int64_t sfloor;         // ...the clock reading then, or the waits' due
extern double sdrift;          // ...the drift then
// What the delays drawn at random added to the schedule beyond their
// mean, and the swaying ones beyond what a silent run read for them: the
// playing's lead on a silent run.
extern double drift;
// The clock reading a schedule begun at from reaches after ms of it, as
// wt counts its waits.
int64_t reached(int64_t from, double ms);

void startclock();
void rebase();           // a schedule of the text from now on, after a move
void wt(int32_t ms);     // adds to the schedule; the wait is made by settle()
// Holds the thread until the waits so far are over; reads the clock only
// when a wait may be due. With aside, nothing of a step is under way, and
// onwait may use the wait: it is given the tick the sleep aims at, which
// it may bring nearer, and says 1 when it did some work (the clock is
// read again before sleeping), -1 when the keys it heard end the wait as
// a failed sleep does, 0 to sleep.
void settle(bool aside = false);
extern int (*onwait)(int64_t *until);
void fire(keydef *k);
double mean(const keydef *k);   // the delay R gives on average, for the time left

void (*getfunc(int letter))(keydef *);
void env_func(keydef *k);
void rand_func(keydef *k);
void sin_func(keydef *k);

int32_t ftoi(double v);
