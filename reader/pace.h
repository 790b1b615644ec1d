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
	bool step;        // '.' while paused: one character step may go
	bool skip;        // 'n': the text is to end
};
extern paceclock pc;

enum { key_none, key_changed, key_skip, key_quit };

void pacestart(int64_t real, double speed);
int64_t pacenow(int64_t real);
// The first real reading at which the pace clock reaches pace; INT64_MAX
// while paused.
int64_t realwhen(int64_t pace);
// A key typed at real time: what it asks of the player. stepto is the
// pace reading the waits so far reach, where '.' takes the clock.
int typed(int key, int64_t real, int64_t stepto);

// The keys, for the help and the manual: each row some keys and what they
// do.
struct keyinfo {
	const char *keys;
	const char *does;
};
extern const keyinfo keyhelp[];   // ends with a row of nulls
