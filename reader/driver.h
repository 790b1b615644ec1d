// The playback driver: what to play, in which order, with which gaps.
#pragma once
#include <stdint.h>

enum { linesize = 256 };   // a list line of 255 bytes and its NUL

int reader_main(int argc, char **argv);

// Splits a list line into its file name and, when the second word starts
// with a number, the gap (left alone otherwise); false for a blank line.
bool listline(const char *line, char *name, int32_t *gap);
