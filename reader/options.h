// The command line: one table of options, and what they set.
#pragma once
#include <stdint.h>

// What the options ask for; the defaults are a plain run.
struct options {
	int32_t gap;     // ms after each FILE
	bool loop;       // play the FILEs and lists over and over
	double speed;    // the pace clock's speed to start with
	bool nokeys;     // keys swallowed, not obeyed
	bool nowrap;     // words may break at the terminal's edge
	bool cp850;      // the DOS console's bytes, each byte a character
	bool clear;      // a clear screen for each text
	bool status;     // the status line shown from the start
	bool resume;     // texts start where Q left them
	int hold;        // where the text waits for a key: hold_* bits (reading.h)
	double idle;     // -i: seconds a wait between two characters is cut to; 0: none
	bool speedset;   // -s was given: it wins over a speed kept with a place
	bool accessible;  // each sentence shown whole, for a screen reader
	const char *control;   // the control socket's path, or null
};
extern options opts;

// What to play, in the order of the command line: FILEs, and the lists
// that -L names.
struct item {
	const char *name;
	bool list;
};
extern item *items;
extern int nitems;

// Reads the options into opts and items. Returns 0 to play them, or
// -1 - status when the run is to end at once with that status: --help
// and --version done (0, or 1 when they could not be written), a usage
// error said (2), no memory for the items (1, said).
int parseoptions(int argc, char **argv);

extern const char usageline[];

// A number in decimal digits, signed or not, with a fraction and an
// exponent when it may have them: no hexadecimal, and a point whatever
// the locale.
bool argnumber(const char *arg, bool fraction, double *v);

// A --hold value, WHERE, added to the hold_* bits *holds ("none" clears
// them): false when it names none of them.
bool holdwhere(const char *where, int *holds);
