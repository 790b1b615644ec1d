// Where the reader left each text, kept across runs so that a text can be
// started there again. The file of places is $XDG_STATE_HOME/reader/places,
// or $HOME/.local/state/reader/places; it holds a line for each of the
// 1000 texts read last, the most recent first:
//
//	AT SIZE HEAD TAIL SPEED SHARE PATH
//
// AT, the place (a byte offset as the text reads: UTF-16 as UTF-8), and
// SIZE in decimal; HEAD and TAIL as 16 hex digits; SPEED, the speed it
// played at when the place was kept, in decimal with a point (0.0625 to
// 64); SHARE, the share of the text's characters before AT in per cent, or
// - when it was not known; PATH the rest of the line, a backslash in it
// written \\, and each control byte and each byte of no printable UTF-8
// character \xHH. A line of the older form, AT SIZE HEAD TAIL PATH, has no
// speed nor share: it is read as one with neither, and written back so.
#pragma once
#include <stdint.h>

// What tells a text.
struct textid {
	char path[4096];       // its absolute path, links resolved
	int64_t size;          // its size in bytes
	uint64_t head, tail;   // hashes of its first and its last 64 KiB
	                       // (the whole text when shorter)
};

// The identity of the regular file open at fd, opened by the name path;
// false when it has none to keep: not a regular file, unreadable, or a
// name that no longer leads to it. It reads with pread: fd's offset is
// left where it was.
bool textidof(int fd, const char *path, textid *id);
// The place kept for the text: 1 with *at set when one is kept for its
// path and the text is the same; 0 when none is kept; -1 when one is kept
// for the path but the text changed (its size or its ends): the caller
// starts at the beginning and says so.
// With it, unless null, the speed kept (0: none) and the share (-1: not
// known).
int recall(const textid *id, int64_t *at, double *speed = nullptr, int *share = nullptr);
// The place recall gave last is no place of the text: its line is a
// damaged one, said as such, and forgotten.
void unplaced(const textid *id);
// Keeps at, a byte offset, as the text's place, the most recent; at < 0
// forgets the text's place. False when the file of places cannot be
// written, which is said once a run, or for an id without an absolute path.
// The speed (0: none) and the share (-1: not known) are kept with it.
bool remember(const textid *id, int64_t at, double speed = 0, int share = -1);

// Whether it was said this run that places cannot be kept, and that the
// file holds a damaged line; cleared, each is said again as in a new run.
extern bool saidunkept, saiddamaged;
