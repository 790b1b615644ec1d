// pacekit: what its commands share: where they write, how a file that
// cannot be read is said, and reading a plain text whole.
#pragma once
#include <stdint.h>
#include <stdio.h>

#include <string>

enum {
	maxscramble = 64 << 20,   // bytes: a text to scramble is held whole
};

// Where a command writes: standard output, or OUT. A regular file OUT, or
// one that does not exist yet, is written to a temporary file in its own
// directory that takes its name only once all of it is on the disk, so
// that no half-written file is ever left under that name; anything else
// (a device, a pipe) is written into as the shell's > would.
struct output {
	FILE *f;
	const char *name;   // OUT, or null for standard output
	bool replace;       // f is the temporary file
};
extern output out;

bool outopen(const char *name);
// Finishes the output; ok says whether all of it was made. False, with
// the reason said, when it could not be written.
bool outclose(bool ok);

// Says why a file could not be opened or read.
void failed(const char *path);
// A name as a message shows it, its controls as '?'; the last two given
// stay good.
const char *named(const char *s);

// Where temporary files go: TMPDIR, else /tmp.
const char *tmpdir();
// A temporary file there that has no name, so that it is gone with the
// run however the run ends: its descriptor, or -1 with errno set.
int scratch();

// Reads a plain text as the player reads it, in text mode, up to max
// bytes. False, having said why, when it cannot, or when the player reads
// it as scrambled.
bool readplain(const char *path, std::string *text, size_t max);

// What the options of cast and the other exports set.
struct castopts {
	int cols, rows;
	int32_t gap;
	double speed;
	double idlelimit;     // seconds; 0: the longest wait, rounded up
	const char *title;
	int markers;          // where markers go: each starts_paragraph, or each
	                      // starts_sentence too (place.h); starts_none: none
	unsigned seed;        // R's draws: the same seed, the same schedule
	int format;           // cast's asciicast version: 2 or 3
	bool chapters;        // captions: a cue per paragraph, not per sentence
	int32_t breakmin;     // speech: the shortest delay of b, s, l that breaks, ms
	const char *lang;     // ...the text's language tag
	int holds;            // where the player would hold (hold_* bits): a
	                      // marker at each, in place of those
};
extern castopts copts;

struct reading;

// The run every export comes from: the FILEs played one after another as
// the player plays them on a UTF-8 terminal of copts.cols columns, at
// copts.speed and with copts.gap after each, on the virtual clock, R
// seeded with copts.seed. What the terminal gets goes to sink; the rest
// is told to those that listen (null: none).
struct runhooks {
	void (*sink)(unsigned char c);                    // each byte the terminal gets
	void (*sinks)(const unsigned char *s, int n);     // ...or those written together
	void (*starts)(reading *, int starts);            // a places' starts listener
	void (*marknote)(reading *, int what, int c);     // the markup read, and each step's end
	void (*text)(reading *, int file, bool begins);   // FILE file (from 0) begins to play,
	                                                  // or has ended, its waits over
};
// 0, or 1 when a FILE could not be read (said, and the run went on); -1
// when the run stopped, having said why.
int playrun(int n, char **files, const runhooks &h);

// What stats' -q sets: leave out the warnings of markup that may well be
// meant.
extern bool statsquiet;

// The commands, each given its FILEs.
int scramblecmd(int n, char **files);
int unscramblecmd(int n, char **files);
int statscmd(int n, char **files);
int castcmd(int n, char **files);
int vttcmd(int n, char **files);
int srtcmd(int n, char **files);
int ssmlcmd(int n, char **files);
// remote takes its own arguments: PATH, then a command or an option.
int remotecmd(int argc, char **argv);
