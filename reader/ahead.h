// The silent run ahead of the playing, for the time left: a reading of
// its own that goes from where the playing's schedule began afresh to the
// text's end, showing nothing and waiting for nothing, adding up the
// delays with R at its mean and S read on the clock the playing will have
// there. It reads the text with a file of its own, or what the playing
// keeps of a pipe, a slice at a time in the playing's waits.
#pragma once
#include <stdint.h>

#include "reading.h"

// It runs ahead of live; a text is about to play, with the gap after it
// (the run loops: the gap is not the text's); and the playing's schedule
// begins afresh at its place now, or, playing false, the text ended.
void aheadinit(reading *live);
void aheadtext(int32_t gap, bool loop);
void aheadfrom(reading *r, bool playing);

// Someone besides the status row asks for the time left (the control
// socket): the row's waits run it with the row hidden too.
void aheadwant();
bool aheadwanted();

// Slices of it, at most most of them, while the wait that ends at the
// tick until has time for one: how many it made.
int aheadrun(int64_t until, int most);
bool aheaddone();   // it reached the text's end

// The time left now, in ms of real time at the current speed, or -1
// while it is not known; *atleast when it counts only what was read so
// far. And the position as a share of the text's characters, in per cent,
// or -1.
int64_t aheadleft(bool *atleast);
int aheadpercent();
// The places to hold at (--hold) the text has yet to reach, or -1 while
// that is not known.
int64_t aheadholds();
int64_t aheadtotal();   // the text's characters, or -1 while not known
