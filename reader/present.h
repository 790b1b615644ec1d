// Between the interpreter and the console: shows each character of a
// text, in the console's character set, with the control bytes drawn as
// glyphs on a terminal and the words wrapped at its width, and keeps its
// status row. The POSIX console and pacekit's recordings both go through
// it.
#pragma once
#include <stdint.h>

#include "transcode.h"

struct look {
	int charset;           // out_utf8; out_cp850, the DOS console's bytes;
	                       // out_other, through iconv
	const char *codeset;   // the character set, for out_other
	bool tty;              // a terminal: control bytes drawn, words wrapped
	bool wrap;             // wrap words at the terminal's width
	bool utf8;             // the text may be UTF-8; else each byte is Windows-1252
};

enum : int64_t { notop = INT64_MIN };

// A presentation: what one text's characters have made of the console.
struct view {
	look lk;
	transcoder tc;              // into the console's set
	int col;                    // the column the cursor stands in, on a terminal
	int64_t rows;               // rows begun on it (line ends, wraps), ever
	// The word being typed on the current line, as the console got it, so
	// that it can move down whole when the next character does not fit.
	struct {
		unsigned char bytes[1024];
		int len;                // bytes
		int cols;               // columns
		bool whole;             // all of it is in bytes
	} word;
	// The terminal's control a column left, for a word that goes down
	// whole; none, and such a word breaks.
	char left[16];
	int leftlen;
	bool quiet;                 // nothing is shown, but all is counted
	int64_t showfrom = INT64_MAX;   // ...until this row begins
	bool disturbed;             // the screen may not show what was presented
	int lastwidth = -1;         // the width the last character saw
	signed char cols[0x900];    // the columns of U+0000 to U+07FF and U+2000
	                            // to U+20FF, -2 until met
	int64_t top = notop;        // the row on the screen's top
	int topheight;              // ...for a terminal of so many rows
	// The status row, and what it was set up for.
	struct {
		bool on;                // the region keeps the bottom row
		bool lost;              // ...which a stop undid: set it up again
		bool blank;             // the row was cleared: draw it again
		int rows, cols;         // the terminal's size it was set up for
		char ending[128];       // what undoes it, however the run ends
		char shows[1024];       // what the row shows
	} bar;
};


void presentstart(view *v, const look &l);
void present(view *v, int32_t c);   // one character of the text
// On a terminal: a fresh line, unless the cursor is at the start of one;
// and a clear screen, false when it cannot be had. Elsewhere nothing.
void presentline(view *v);
bool presentclear(view *v);

// What the terminal's controls allow: taking back what was shown (erased,
// or the screen cleared and drawn again), a clear screen, a status row.
// None of them off a terminal, nor on one whose terminfo entry lacks what
// they need (dumb, unknown).
enum { can_back, can_clear, can_bar };
bool presentcan(const view *v, int what);

// The n markup-free bytes of a text at p, shown as present() would show
// their characters one by one, many at a time where it can. avail: how
// many bytes from p on may be read, n or more. final: what follows the n
// ends a UTF-8 sequence (markup, the end of the text), so one cut short by
// it is taken a byte a character; else it is left for more bytes to
// complete. Returns the bytes taken: all but such a sequence.
int presentrun(view *v, const unsigned char *p, int n, int avail, bool final);

// What the presentation holds at a place in a text: where the cursor
// stands, and the word being typed there.
struct presentspot {
	int col;
	int64_t rows;
	int wordlen, wordcols;
	bool whole;
	unsigned char word[1024];
};
void presentget(const view *v, presentspot *s);
void presentset(view *v, const presentspot *s);

// Quiet, nothing is shown but all is counted as if it were, for going
// over a text again; it shows again once row showfrom begins.
void presentquiet(view *v, bool quiet, int64_t showfrom = INT64_MAX);
// Whether since last asked the screen may have stopped showing what was
// presented (a stop, another width), which a clear makes good.
bool presentdisturbed(view *v);
// Back on a terminal: the cursor rowsup rows up, at col, and the screen
// erased from there.
void presenterase(view *v, int rowsup, int col);
// The row of rows that the screen's top row shows, as far as the
// presentation knows (a clear, then the rows begun since, the screen
// scrolling once the cursor is on its bottom row); notop when a stop or a
// resize lost it. Set it where the screen was drawn afresh.
int64_t presenttop(view *v);
void presenttopat(view *v, int64_t row);

// The status row: the terminal's bottom row, kept out of the text by a
// scroll region, showing s (bytes of the console's set that fit the
// width, no controls among them); null gives the row back to the text.
// Drawn aside, the cursor saved and restored around it, only when what
// it shows changed or the screen lost it (a clear, a resize, a stop).
void presentstatus(view *v, const char *s);
bool presentbar(const view *v);   // whether the row is kept
bool presentstale(view *v);       // ...and the screen lost it since it was drawn
int presentheight(const view *v); // the rows the text has
