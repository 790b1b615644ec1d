// What captions and speech are made of: cast's run (playrun) told as the
// sentences and paragraphs that show, each at the clock reading at which
// its first character shows, their characters, and the waits the markup
// makes beyond the character rate.
#pragma once
#include <stdint.h>

// Who hears the units; each null when it does not listen.
struct unitsink {
	// Paragraph n (from 1) of FILE file (from 0) shows its first
	// character at clock reading at; label: its first words, in UTF-8.
	void (*paragraph)(int file, int n, int64_t at, const char *label, int len);
	// Sentence n of the FILE (from 1) does; told after its paragraph.
	void (*sentence)(int file, int n, int64_t at);
	// A character of the sentence shown at clock reading at, as the text
	// has it: blanks and line ends too, up to where the next one starts.
	void (*shown)(int32_t c, int64_t at);
	// The sentence shown ends, and the paragraph too when paragraph: the
	// next starts, though nothing of it shows yet.
	void (*ends)(bool paragraph);
	// A wait of the schedule, ms, that key ('p', 'l', 'b' or 's') made
	// right here.
	void (*waited)(char key, double ms);
	// The FILE is over at clock reading at, its waits too.
	void (*ended)(int file, int64_t at);
};

// Plays the FILEs as playrun does, telling u: what playrun returns.
int playunits(int n, char **files, const unitsink &u);
