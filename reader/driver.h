// The playback driver: what to play, in which order, with which gaps.
#pragma once
#include <stdint.h>

// What is kept of a list line, its NUL included: more than any path
// holds, so that a name cut to fit opens no file.
enum { linesize = 4097 };

int reader_main(int argc, char **argv);

#include "reading.h"
// The record the player plays its texts through: for the tests to look
// at, and to seed R in, while it plays.
reading *player();

// Splits a list line into its file name, the first word, and, when the
// next word starts with a number, the gap (left alone otherwise). In a
// list of ours (-L) a name in double quotes may hold blanks, and a line
// that starts with '#' is a comment; playlist.txt and playloop.txt know
// neither. 1 for a name; 0 for a blank line or a comment; -1 for a quote
// that does not close.
int listline(const char *line, char *name, int32_t *gap, bool ours);
