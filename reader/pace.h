// The pace clock: real time run at the reader's speed, standing still
// while paused. The schedule reads it; both platforms drive it from their
// real clocks, and the keys typed while playing move it. Times are in the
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
	bool hold;        // the pause is a hold the player made (--hold)
};
extern paceclock pc;

// second: how many real units make a second; the virtual clock's are
// its ticks of 1/91 s.
void pacestart(int64_t real, double speed, int64_t second = 91);
int64_t pacenow(int64_t real);
// The first real reading at which the pace clock reaches pace; INT64_MAX
// while paused.
int64_t realwhen(int64_t pace);
// The clock goes on from where it stands at real, so that its speed or
// its pause can change there.
void pacemark(int64_t real);

// Paused by the reader: no character may go.
bool held();
// A hold: the player pauses itself at real (the platform's clockhold);
// holding while that pause lasts, '.' and the moves made in it included;
// unhold ends it, and the text goes on from real.
void holdnow(int64_t real);
bool holding();
void unhold(int64_t real);
// While paused, '.' lets the next character go, each press one: then
// stepping is true, and takes the clock to tick, where the waits before
// the character end; stepped says it went. The steps between, markup and
// pauses, wait for nothing.
bool stepping(int64_t tick);
void stepped();
// The reader asked to end the current text; asking takes one press. A
// press made before the next text begins ends that one.
bool skipped();
