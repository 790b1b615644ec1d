// Between the interpreter and the console: shows each character of a
// text, in the console's character set, with the control bytes drawn as
// glyphs on a terminal and the words wrapped at its width, and keeps its
// status row. The POSIX console and pacekit's recordings both go through
// it.
#pragma once
#include <stdint.h>

#include "sentence.h"
#include "transcode.h"

struct look {
	int charset;           // out_utf8; out_cp850, the DOS console's bytes;
	                       // out_other, through iconv
	const char *codeset;   // the character set, for out_other
	bool tty;              // a terminal: control bytes drawn, words wrapped
	bool wrap;             // wrap words at the terminal's width
	bool utf8;             // the text may be UTF-8; else each byte is Windows-1252
	bool whole = false;    // each sentence at once, appended: no controls
	                       // written, no wrap, nothing taken back
};

enum : int64_t { notop = INT64_MIN };
enum { sentmost = 4096 };   // bytes of a sentence gathered at most: a longer
                            // one goes out in parts, at blanks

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
	// What follows the character being shown, for a word's end to be
	// looked for before it starts on a line it may not fit: plain bytes
	// of a run (from p to end), then whatever rest says of the text
	// after them, read again from back bytes before end: the columns up
	// to the word's end, counting no further than room + 1; -1 where its
	// end is not at hand. None: a word that
	// no longer fits goes down whole as it grows.
	struct {
		const unsigned char *p, *end;
		bool final;             // ...a sequence cut short at end is cut
		int (*rest)(void *ctx, int room, int back);
		void *ctx;
	} ahead;
	bool quiet;                 // nothing is shown, but all is counted
	int64_t showfrom = INT64_MAX;   // ...until this row begins
	// A view of whole sentences: what it gathered of the sentence being
	// played, let out at once at the step of its last character.
	struct {
		unsigned char b[sentmost];
		int len;                // bytes gathered
		sentences at;           // where the text's sentences stand
		bool pending;           // ...a character that may be the last, the
		                        // bytes at hand did not tell
		bool afresh;            // what goes out next starts a line, the
		                        // blanks before it left out
		bool atline;            // what went out ended a line, or nothing did
	} sent;
	bool disturbed;             // the screen may not show what was presented
	int stops;                  // stops the terminal has been another's
	int lastwidth = -1;         // the width the last character saw
	signed char cols[0x900];    // the columns of U+0000 to U+07FF and U+2000
	                            // to U+20FF, -2 until met
	// For stretches in vectors, bits by a byte's low seven: the high bytes
	// that alone are not shown as a column each, and the leads of two
	// bytes all of whose characters (but C1's) are; worked out once.
	unsigned char lonebad[16], lead2[16];
	bool mapsready;             // ...worked out, for the locale of its start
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
// The columns c takes as present() shows it on a terminal, or -1 for a
// character that ends a word there (a blank, a line end, a backspace).
int presentcols(view *v, int32_t c);
// Whether a word of cols columns, which the character about to be shown
// starts, goes to a fresh line first: the one place words wrap.
bool presentwraps(const view *v, int cols);
bool presentclear(view *v);

// A view of whole sentences (look.whole): what present() gathered goes
// out in one write, at the release of the sentence's last character; or
// is dropped, for a sentence to be gathered again from its start (a move
// back, the text cut short), and what goes out next starts a line of its
// own. presentlines() writes s, lines of text, on a line of its own
// between two sentences; in any other view between the text's lines,
// wrapped at words as they are.
void presentsentence(view *v);
void presentafresh(view *v);
void presentlines(view *v, const char *s, int n);

// What the terminal's controls allow: taking back what was shown (erased,
// or the screen cleared and drawn again), a clear screen, a status row.
// None of them off a terminal, nor on one whose terminfo entry lacks what
// they need (dumb, unknown).
enum { can_back, can_clear, can_bar, can_page };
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
	sentences at;               // a view of whole sentences: what sent holds
	bool pending;
	int sentlen;
	unsigned char sent[sentmost];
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
// A page over the whole screen, the text's rows left as they are known
// to be, for it to be drawn again once the page goes: n rows (bytes that
// fit the width), then foot in reverse video on the bottom row.
void presentpage(view *v, const char *const *rows, int n, const char *foot);
int presentstops(view *v);   // how many stops it has seen, for drawing again
bool presentstale(view *v);       // ...and the screen lost it since it was drawn
int presentheight(const view *v); // the rows the text has
