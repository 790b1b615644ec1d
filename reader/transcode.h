// The characters of a text's bytes into the bytes a console takes, in its
// character set: each well-formed UTF-8 sequence a character where the
// text may be UTF-8, every other byte Windows-1252. Runs of bytes go many
// at a time where the processor can; nothing here knows of a terminal's
// columns or controls.
#pragma once
#include <iconv.h>
#include <stdint.h>

enum { out_utf8, out_cp850, out_other };

// The widest vectors the runs go in: 32 or 16 bytes, or 0 for none. Set
// from the processor at the first start unless set before, as the tests
// do to try each.
extern int presentvec;

// A console's character set, and what converting into it has learnt.
struct transcoder {
	int charset;                // out_utf8; out_cp850, the DOS console's
	                            // bytes; out_other, through iconv
	bool tty;                   // a terminal: 0x80 to 0x9f are its controls
	iconv_t cd = (iconv_t)-1;   // UTF-32 to the set, for out_other
	bool single;                // ...a set of one byte a character
	// ...whose byte for each character below U+10000, 0 until met.
	unsigned char one[65536];
	// What the characters of out_other came out as, for the ones met again.
	struct {
		int32_t c;              // the character, or -1
		unsigned char n;        // its bytes' count
		unsigned char b[7];
	} cache[4096];
};

// Into charset, or codeset for out_other; anything learnt before forgotten.
void transcodestart(transcoder *t, int charset, const char *codeset, bool tty);
// The bytes for c; returns how many, 7 at most.
int transcodechar(transcoder *t, int32_t c, unsigned char *out);
// The room transcode() may write in for n bytes.
int transcoderoom(const transcoder *t, int n);
// The n bytes of a text at p into out, with transcoderoom() of room there;
// avail, final and the bytes taken as for presentrun(). *made: the bytes
// written.
int transcode(transcoder *t, const unsigned char *p, int n, int avail, bool final, bool utf8, unsigned char *out,
	int *made);
