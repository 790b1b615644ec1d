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
// On a terminal: a fresh line, unless the cursor is at the start of one;
// and a clear screen, false when it cannot be had. Elsewhere nothing.
void presentline();
bool presentclear();

// What the terminal's controls allow: taking back what was shown (erased,
// or the screen cleared and drawn again), a clear screen, a status row.
// None of them off a terminal, nor on one whose terminfo entry lacks what
// they need (dumb, unknown).
enum { can_back, can_clear, can_bar };
bool presentcan(int what);

// The n markup-free bytes of a text at p, shown as present() would show
// their characters one by one, many at a time where it can. avail: how
// many bytes from p on may be read, n or more. final: what follows the n
// ends a UTF-8 sequence (markup, the end of the text), so one cut short by
// it is taken a byte a character; else it is left for more bytes to
// complete. Returns the bytes taken: all but such a sequence.
int presentrun(const unsigned char *p, int n, int avail, bool final);

// The widest vectors the runs go in: 32 or 16 bytes, or 0 for none. Set
// from the processor at the first run unless set before, as the tests do
// to try each.
extern int presentvec;
extern bool utf8in;   // the text may be UTF-8

extern int presentcol;      // the column the cursor stands in, on a terminal
extern int64_t presentrows;  // rows begun on it (line ends, wraps), ever

// What the presentation holds at a place in a text: where the cursor
// stands, and the word being typed there.
struct presentspot {
	int col;
	int64_t rows;
	int wordlen, wordcols;
	bool whole;
	unsigned char word[1024];
};
void presentget(presentspot *s);
void presentset(const presentspot *s);

// Quiet, nothing is shown but all is counted as if it were, for going
// over a text again; it shows again once row showfrom begins.
void presentquiet(bool quiet, int64_t showfrom = INT64_MAX);
// Whether since last asked the screen may have stopped showing what was
// presented (a stop, another width), which a clear makes good.
bool presentdisturbed();
// Back on a terminal: the cursor rowsup rows up, at col, and the screen
// erased from there.
void presenterase(int rowsup, int col);
// The row of presentrows that the screen's top row shows, as far as the
// presentation knows (a clear, then the rows begun since, the screen
// scrolling once the cursor is on its bottom row); notop when a stop or a
// resize lost it. Set it where the screen was drawn afresh.
enum : int64_t { notop = INT64_MIN };
int64_t presenttop();
void presenttopat(int64_t row);

// The status row: the terminal's bottom row, kept out of the text by a
// scroll region, showing s (bytes of the console's set that fit the
// width, no controls among them); null gives the row back to the text.
// Drawn aside, the cursor saved and restored around it, only when what
// it shows changed or the screen lost it (a clear, a resize, a stop).
void presentstatus(const char *s);
bool presentbar();        // whether the row is kept
bool presentstale();      // ...and the screen lost it since it was drawn
int presentheight();      // the rows the text has
