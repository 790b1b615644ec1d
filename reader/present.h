// Between the interpreter and the console: turns each character of a
// text into the bytes the console takes, in its character set, with the
// control bytes drawn as glyphs on a terminal and the words wrapped at its
// width. The POSIX console and pacekit's recordings both go through it.
#pragma once
#include <stdint.h>

enum { out_utf8, out_cp850, out_other };

struct look {
	int charset;           // out_utf8; out_cp850, the DOS console's bytes;
	                       // out_other, through iconv
	const char *codeset;   // the character set, for out_other
	bool tty;              // a terminal: control bytes drawn, words wrapped
	bool wrap;             // wrap words at the terminal's width
};

void presentstart(const look &l);
void present(int32_t c);   // one character of the text

// Markup-free bytes of a text straight to console bytes, where the look
// needs nothing of each character (not on a terminal). avail: how many
// bytes from p on may be read (n or more). utf8in: the text may be UTF-8;
// more: bytes follow the n, so a sequence cut short at the end is left
// for later. Returns the bytes taken, each in a whole
// character, and adds to *o the bytes written to out (3 for 1 at most,
// with 16 bytes of room past them).
int presentrun(const unsigned char *p, int n, int avail, bool utf8in, bool more, unsigned char *out,
	int *o);

extern int presentcol;   // the column the cursor stands in, on a terminal
