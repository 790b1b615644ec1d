// The playback driver: what to play, in which order, with which gaps.
#pragma once
#include <stdint.h>

enum { linesize = 256 };   // a list line of 255 bytes and its NUL

int reader_main(int argc, char **argv);

// Splits a list line into its file name, in double quotes if it holds
// blanks, and, when the next word starts with a number, the gap (left
// alone otherwise). 1 for a name; 0 for a blank line or a comment ('#'
// first); -1 for a quote that does not close.
int listline(const char *line, char *name, int32_t *gap);
