// The status line: the text's name and number, how far in, elapsed and
// time left at the current speed, the speed, whether it is paused; and
// the keys, shown in its row on asking. The time left comes from the
// silent run ahead (ahead.h), in the waits between characters.
#pragma once
#include <stdint.h>

#include "reading.h"

// At the run's start: whether the terminal can keep a status row, and
// whether it is shown at once.
// It reads the playing r, which it listens to.
void statusinit(reading *r, bool can, bool shown);
// A text is about to play: what it is called, its number among the n the
// run plays (0: one alone), the gap after it, and whether the run loops.
void statustext(const char *name, int number, int n, int32_t gap, bool loop);
// Said in the status row for a few seconds; false when there is none.
bool statussay(const char *msg);
// ms straight playback at the current speed takes to where the playing
// stands, as the row shows it; -1 where there is no row.
double statusat();
// The same shown on the bottom row even while the status row is hidden,
// until the next key or its few seconds are over: false when there is
// no row.
bool statusnote(const char *msg);
void statusend();   // the run ends: the row is given back

// The row as it would show now, width columns wide.
void statusline(char *out, int size, int width);
