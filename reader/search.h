// Finding a word in a text: its characters as the reader sees them,
// markup left out, letters folded and blanks taken as one, over the steps
// of a reading that shows nothing.
#pragma once
#include <stdint.h>

#include "reading.h"
#include "sentence.h"

enum { longestword = 128 };   // characters of a word looked for, at most

// A word to find, folded.
struct wanted {
	int32_t c[longestword];
	int n;
};
// The word of the bytes at s, in the locale's set: false when it holds
// nothing but blanks.
bool wantedof(wanted *w, const char *s);

// What a look through the text found.
enum {
	look_found,     // the word
	look_none,      // its end, or where it was to stop, and no word
	look_stopped,   // Esc, or a key that ends the text or moves in it
};
struct finding {
	int64_t at;     // where the step of the word's first character begins
	int64_t sent;   // ...and the sentence that holds it; -1 when it began
	                // before the look did
};

// Steps r on from where it stands, its sentences standing as s there,
// to the nth occurrence of w (from 1) whose first character comes at
// from or after it and before to, going no further than a little past
// to: look_found with where in *f. It hears the keys now and then.
int lookfor(reading *r, sentences s, const wanted *w, int n, int64_t from, int64_t to, finding *f);

// Steps r on from where it stands, its sentences standing as s there,
// past the character with chars characters of the text before it, or to
// the text's end: look_found with where the last sentence that started on
// the way began in f->sent (-1: none did); look_stopped as lookfor.
int lookshare(reading *r, sentences s, int64_t chars, finding *f);
