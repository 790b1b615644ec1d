#include "present.h"

#include <string.h>
#include <wchar.h>

#include <algorithm>

#include "chars.h"
#include "platform.h"

#ifdef __SSE2__
#include <immintrin.h>
#endif

void
presentstart(view *v, const look &l)
{
	v->lk = l;
	v->col = 0;
	v->lastwidth = -1;   // a screen of its own: nothing disturbed it yet
	v->disturbed = false;
	v->stops = 0;
	v->top = notop;
	v->rows = 0;
	v->word.len = v->word.cols = 0;
	v->word.whole = true;
	v->sent.len = 0;
	sentencesstart(&v->sent.at);
	v->sent.pending = v->sent.afresh = false;
	v->sent.atline = true;
	memset(v->cols, -2, sizeof v->cols);
	v->mapsready = false;
	transcodestart(&v->tc, l.charset, l.codeset, l.tty || l.whole);
	const char *lc = v->lk.tty ? conctl(ctl_left) : nullptr;
	v->leftlen = lc && strlen(lc) < sizeof v->left ? (int)strlen(lc) : 0;
	memcpy(v->left, lc ? lc : "", v->leftlen);
}

// Controls one after another, as the terminal has them; ok stays true
// while it has all of them.
struct controls {
	char b[2048];
	int n = 0;
	bool ok = true;
};

static void
addbytes(controls *s, const char *x)
{
	int k = x ? (int)strlen(x) : 0;

	if (!x || s->n + k >= (int)sizeof s->b) {
		s->ok = false;
		return;
	}
	memcpy(s->b + s->n, x, k + 1);
	s->n += k;
}

static void
add(controls *s, int c, int n = 0, int m = 0)
{
	addbytes(s, conctl(c, n, m));
}

bool
presentcan(const view *v, int what)
{
	// What each needs, and once for the numbers they may take.
	static const int forback[] = { ctl_up, ctl_right, ctl_cr, ctl_eraseend, ctl_clear };
	static const int forbar[] = { ctl_region, ctl_save, ctl_restore, ctl_goto, ctl_index, ctl_up, ctl_right,
		ctl_cr, ctl_eraseend, ctl_eraseline, ctl_reverse, ctl_plain };
	controls s;

	if (!v->lk.tty || v->lk.whole)
		return false;
	switch (what) {
	case can_back:
		for (int c : forback)
			add(&s, c, 1, 1);
		break;
	case can_clear:
		add(&s, ctl_clear);
		break;
	case can_bar:
		for (int c : forbar)
			add(&s, c, 1, 2);
		break;
	case can_page:
		for (int c : { ctl_clear, ctl_goto, ctl_eraseline, ctl_reverse, ctl_plain })
			add(&s, c, 1, 2);
		break;
	}
	return s.ok;
}

// A control byte a terminal would obey: all of them but tab, newline,
// carriage return, backspace and bell, and DEL and the C1 set.
static bool
control(int32_t c)
{
	if (c < 0x20)
		return c != '\t' && c != '\n' && c != '\r' && c != '\b' && c != '\a';
	return c == 0x7f || (c >= 0x80 && c < 0xa0);
}

// The top as the cursor's row makes it: never more rows below than the
// text has; lost with the terminal's height.
static void
scrolled(view *v)
{
	if (v->top != notop && conheight() != v->topheight)
		v->top = notop;
	if (v->top != notop)
		v->top = std::max(v->top, v->rows - (presentheight(v) - 1));
}

int64_t
presenttop(view *v)
{
	scrolled(v);
	return v->top;
}

void
presenttopat(view *v, int64_t row)
{
	v->top = row;
	v->topheight = conheight();
}

static void
emit(const view *v, const void *p, int n)
{
	if (!v->quiet)
		conwrite((const unsigned char *)p, n);
}

static void
newline(view *v)
{
	bool shown = !v->quiet;

	emit(v, "\n", 1);
	v->col = 0;
	v->word.len = v->word.cols = 0;
	v->word.whole = true;
	if (++v->rows == v->showfrom)
		v->quiet = false;
	if (shown && v->lk.tty)
		scrolled(v);
}

// After a stop the shell has written its lines: we are at the start of
// one, and a scroll region we set is gone.
static void
stopped(view *v)
{
	if (v->quiet || !conmoved())
		return;
	v->col = 0;
	v->word.len = v->word.cols = 0;
	v->word.whole = true;
	v->disturbed = true;
	v->top = notop;
	v->rows = 0;
	v->bar.lost = v->bar.on;
	v->stops++;
}

int
presentstops(view *v)
{
	if (v->lk.tty)
		stopped(v);
	return v->stops;
}

// The columns c takes, as the locale has them, of one when it does not
// say; ASCII, the first two thousand and the typographic marks kept, not
// asked again.
static inline int
columns(view *v, int32_t c)
{
	int n, i = c < 0x800 ? c : c >= 0x2000 && c < 0x2100 ? c - 0x1800 : -1;

	if (c >= 0x20 && c < 0x7f)
		return 1;
	if (i < 0)
		return (n = wcwidth((wchar_t)c)) < 0 ? 1 : n;
	if (v->cols[i] == -2)
		v->cols[i] = (signed char)((n = wcwidth((wchar_t)c)) < 0 ? 1 : n);
	return v->cols[i];
}

// Whether a character of cols columns at the cursor goes on the next line,
// width being the columns in use (0: no wrapping). The cursor never goes
// into the last column, where terminals disagree on what a backspace does.
static inline bool
wraps(int width, int col, int cols)
{
	return width > 0 && col + cols > width;
}

// The columns in use, as the terminal's width has them now: a change of it
// since the last character disturbs the screen.
static int
widthnow(view *v)
{
	int width = v->lk.wrap ? conwidth() - 1 : 0;   // the last column is never used: see wraps()

	if (width != v->lastwidth) {
		v->disturbed |= v->lastwidth >= 0;
		if (v->lastwidth >= 0)
			v->top = notop;
		v->lastwidth = width;
	}
	return width;
}

// A control byte as the terminal is shown it: its glyph.
static int32_t
glyph(const view *v, int32_t c)
{
	if (control(c))
		c = v->lk.charset == out_utf8 && c < 0x20 ? cp437low[c] : v->lk.charset == out_utf8 && c == 0x7f ? 0x2302 : '?';
	return c;
}

int
presentcols(view *v, int32_t c)
{
	if (c > ' ' && c < 0x7f)
		return 1;   // printable ASCII, without a call for it
	switch (c = glyph(v, c)) {
	case '\n': case '\r': case '\b': case '\t': case ' ':
		return -1;
	case '\a':
		return 0;
	}
	return columns(v, c);
}

bool
presentwraps(const view *v, int cols)
{
	return v->lk.tty && v->col > 0 && wraps(v->lk.wrap ? conwidth() - 1 : 0, v->col, cols);
}

// The columns of the word that a character of cols columns starts, as far
// as the text at hand tells: counted up to room + 1; -1 where the word's
// end is not at hand.
static int
wordahead(view *v, int cols, int room)
{
	const unsigned char *p = v->ahead.p, *e = v->ahead.end;
	int32_t c;
	int k, w;

	for (; p && p < e; p += k, cols += w) {
		if (cols > room)
			return cols;
		// A sequence the run leaves for more bytes: the text after
		// the run tells what it is.
		if ((k = chardec(p, (int)(e - p), v->lk.utf8, v->ahead.final, &c)) == 0)
			break;
		if ((w = presentcols(v, c)) < 0)
			return cols;
	}
	if (cols > room)
		return cols;
	if (!v->ahead.rest || (w = v->ahead.rest(v->ahead.ctx, room - cols, p ? (int)(e - p) : 0)) < 0)
		return -1;
	return cols + w;
}

// Out of a view of whole sentences: the n bytes gathered first, or, when
// it is quiet, nothing. What goes out after a move or lines of keys starts
// a line of its own, the blanks gathered before it left out.
static void
letout(view *v, int n)
{
	const unsigned char *p = v->sent.b;
	int k = n;

	if (!v->quiet && conmoved())
		v->sent.atline = true;   // after a stop, the shell's lines
	if (!v->quiet && v->sent.afresh)
		for (; k > 0 && (*p == ' ' || *p == '\t' || *p == '\n'); k--)
			p++;
	if (!v->quiet && k > 0) {
		if (v->sent.afresh && !v->sent.atline)
			conwrite((const unsigned char *)"\n", 1);
		conwrite(p, k);
		v->sent.atline = p[k - 1] == '\n';
		v->sent.afresh = false;
	}
	v->sent.len -= n;
	memmove(v->sent.b, v->sent.b + n, v->sent.len);
}

// A character of a view of whole sentences, gathered: control bytes drawn
// as on a terminal, a carriage return left out (the line end says it).
// When the sentence outgrows what is kept, what is gathered goes out up
// to its last blank.
static void
gather(view *v, int32_t c)
{
	unsigned char b[8];
	int n, k;

	if (c == '\r')
		return;
	if (c != '\t' && c != '\n' && (c < 0x20 || control(c)))
		c = v->lk.charset == out_utf8 && c < 0x20 ? cp437low[c] : v->lk.charset == out_utf8 && c == 0x7f ? 0x2302 : '?';
	n = transcodechar(&v->tc, c, b);
	if (v->sent.len + n > (int)sizeof v->sent.b) {
		for (k = v->sent.len; k > 0 && v->sent.b[k - 1] != ' ' && v->sent.b[k - 1] != '\n'; k--)
			;
		letout(v, k > 0 ? k : v->sent.len);
	}
	memcpy(v->sent.b + v->sent.len, b, n);
	v->sent.len += n;
	v->rows += c == '\n';
}

void
presentsentence(view *v)
{
	letout(v, v->sent.len);
}

void
presentafresh(view *v)
{
	v->sent.len = 0;
	v->sent.pending = false;
	v->sent.afresh = true;
}

void
presentlines(view *v, const char *s, int n)
{
	if (v->quiet || n <= 0)
		return;
	if (!v->lk.whole) {
		// Between the text's lines, wrapped as they are, at words.
		if (v->col > 0)
			present(v, '\n');
		for (int i = 0; i < n; i++) {
			v->ahead.p = (const unsigned char *)s + i + 1;
			v->ahead.end = (const unsigned char *)s + n;
			v->ahead.final = true;
			present(v, (unsigned char)s[i]);
		}
		v->ahead.p = v->ahead.end = nullptr;
		conflush();
		return;
	}
	if (!v->sent.atline)
		conwrite((const unsigned char *)"\n", 1);
	conwrite((const unsigned char *)s, n);
	v->sent.atline = s[n - 1] == '\n';
	v->sent.afresh = true;
}

void
present(view *v, int32_t c)
{
	unsigned char b[8];
	int n, cols, width;

	if (v->lk.whole) {
		gather(v, c);
		return;
	}
	if (!v->lk.tty) {
		n = transcodechar(&v->tc, c, b);
		emit(v, b, n);
		return;
	}
	stopped(v);
	c = glyph(v, c);
	n = transcodechar(&v->tc, c, b);
	width = widthnow(v);
	switch (c) {
	case '\n':
		newline(v);
		return;
	case '\r':
		emit(v, b, n);
		v->col = 0;
		v->word.len = v->word.cols = 0;
		return;
	case '\a':
		emit(v, b, n);
		return;
	case '\b':
		emit(v, b, n);
		if (v->col > 0)
			v->col--;
		v->word.len = v->word.cols = 0;
		v->word.whole = false;   // what it stands on is not known
		return;
	case '\t':
		cols = (v->col / 8 + 1) * 8;
		if (width > 0 && cols > width)
			newline(v);
		else {
			emit(v, b, n);
			v->col = cols;
			v->word.len = v->word.cols = 0;
			v->word.whole = true;
		}
		return;
	case ' ':
		// The blank that ends a line becomes its newline.
		if (wraps(width, v->col, 1))
			newline(v);
		else {
			emit(v, b, n);
			v->col++;
			v->word.len = v->word.cols = 0;
			v->word.whole = true;
		}
		return;
	}
	cols = columns(v, c);
	// A word that will not fit starts on a fresh line, where its end is
	// in the text at hand.
	if (width > 0 && v->col > 0 && v->word.cols == 0 && v->word.whole) {
		int w = wordahead(v, cols, width - v->col);
		if (w >= 0 && presentwraps(v, w))
			newline(v);
	}
	// A word that no longer fits goes down whole, unless it is longer
	// than a line: back over it, blank it out, and type it again below.
	if (wraps(width, v->col, cols) && v->col > 0) {
		if (v->word.cols > 0 && v->word.whole && v->word.cols + cols <= width && v->leftlen) {
			unsigned char moved[sizeof v->word.bytes];
			int len = v->word.len, wc = v->word.cols;
			memcpy(moved, v->word.bytes, len);
			for (int i = 0; i < wc; i++)
				emit(v, v->left, v->leftlen);
			for (int i = 0; i < wc; i++)
				emit(v, " ", 1);
			newline(v);
			emit(v, moved, len);
			memcpy(v->word.bytes, moved, len);
			v->word.len = len;
			v->word.cols = wc;
			v->col = wc;
		} else
			newline(v);
	}
	emit(v, b, n);
	v->col += cols;
	if (v->word.len + n <= (int)sizeof v->word.bytes) {
		memcpy(v->word.bytes + v->word.len, b, n);
		v->word.len += n;
	} else
		v->word.whole = false;
	v->word.cols += cols;
}

void
presentget(const view *v, presentspot *s)
{
	s->col = v->col;
	s->rows = v->rows;
	s->wordlen = v->word.len;
	s->wordcols = v->word.cols;
	s->whole = v->word.whole;
	memcpy(s->word, v->word.bytes, v->word.len);
	s->at = v->sent.at;
	s->pending = v->sent.pending;
	s->sentlen = v->sent.len;
	memcpy(s->sent, v->sent.b, v->sent.len);
}

void
presentset(view *v, const presentspot *s)
{
	v->col = s->col;
	v->rows = s->rows;
	v->word.len = s->wordlen;
	v->word.cols = s->wordcols;
	v->word.whole = s->whole;
	memcpy(v->word.bytes, s->word, v->word.len);
	v->sent.at = s->at;
	v->sent.pending = s->pending;
	v->sent.len = s->sentlen;
	memcpy(v->sent.b, s->sent, s->sentlen);
}

void
presentquiet(view *v, bool q, int64_t from)
{
	v->quiet = q;
	v->showfrom = from;
}

bool
presentdisturbed(view *v)
{
	bool d = v->disturbed;

	v->disturbed = false;
	return d;
}

void
presenterase(view *v, int rowsup, int col)
{
	controls s;

	if (!v->lk.tty || v->lk.whole || v->quiet)
		return;
	if (rowsup > 0)
		add(&s, ctl_up, rowsup);
	add(&s, ctl_cr);
	if (col > 0)
		add(&s, ctl_right, col);
	add(&s, ctl_eraseend);
	if (!s.ok)
		return;
	conwrite((const unsigned char *)s.b, s.n);
	v->bar.blank = true;
}

void
presentline(view *v)
{
	if (v->lk.whole && v->lk.tty && !v->quiet) {
		if (!v->sent.atline)
			conwrite((const unsigned char *)"\n", 1);
		v->sent.atline = v->sent.afresh = true;
	} else if (v->lk.tty && v->col > 0)
		newline(v);
}

static bool barregion(view *v, int rows, int cols);

bool
presentclear(view *v)
{
	const char *c = v->lk.tty && !v->lk.whole ? conctl(ctl_clear) : nullptr;

	if (!c)
		return false;
	// A row kept for the status is kept for the size the screen has now.
	if (!v->quiet && v->bar.on && (v->bar.lost || conheight() != v->bar.rows || conwidth() != v->bar.cols) &&
	    conheight() >= 3 && conwidth() >= 2)
		barregion(v, conheight(), conwidth());
	c = conctl(ctl_clear);
	emit(v, c, (int)strlen(c));
	if (!v->quiet)
		presenttopat(v, v->rows);
	v->bar.blank = true;
	v->col = 0;
	v->word.len = v->word.cols = 0;
	v->word.whole = true;
	v->disturbed = false;
	return true;
}

static void
aside(const char *s)
{
	if (s)
		conaside((const unsigned char *)s, (int)strlen(s));
}

void
presentpage(view *v, const char *const *rows, int n, const char *foot)
{
	int height = conheight();

	if (!v->lk.tty)
		return;
	stopped(v);
	if (v->bar.on && (v->bar.lost || height != v->bar.rows || conwidth() != v->bar.cols) && height >= 3)
		barregion(v, height, conwidth());   // kept for the text under the page
	aside(conctl(ctl_clear));
	for (int i = 0; i < n && i < height - 1; i++) {
		aside(conctl(ctl_goto, i, 0));
		aside(rows[i]);
	}
	aside(conctl(ctl_goto, height - 1, 0));
	aside(conctl(ctl_reverse));
	aside(foot);
	aside(conctl(ctl_plain));
	aside(conctl(ctl_eraseline));
	v->bar.blank = true;
	conflush();
}

bool
presentbar(const view *v)
{
	return v->bar.on;
}

bool
presentstale(view *v)
{
	if (!v->lk.tty || v->lk.whole)
		return false;
	stopped(v);
	return v->bar.on && (v->bar.lost || v->bar.blank || conheight() != v->bar.rows || conwidth() != v->bar.cols);
}

int
presentheight(const view *v)
{
	return conheight() - v->bar.on;
}

// What gives the row back: the whole screen scrolled again, and what is
// below the cursor erased, the row among it, wherever a resize moved it.
static void
endingfor(view *v, int rows)
{
	controls e;

	add(&e, ctl_save);
	add(&e, ctl_region, 0, rows - 1);
	add(&e, ctl_restore);
	add(&e, ctl_eraseend);
	v->bar.ending[0] = 0;
	if (e.ok && e.n < (int)sizeof v->bar.ending)
		memcpy(v->bar.ending, e.b, e.n + 1);
}

// The bottom row kept out of the text by a scroll region, for a terminal
// of so many rows and columns: the whole screen scrolled, and the rows
// below the cursor's erased, the old row with them where a resize left it:
// never a row by its number from before. Then down a row, which on the
// bottom one scrolls the text up out of the way, and back.
static bool
barregion(view *v, int rows, int cols)
{
	controls c;

	conending(nullptr);
	add(&c, ctl_save);
	add(&c, ctl_region, 0, rows - 1);
	add(&c, ctl_restore);
	add(&c, ctl_index);
	add(&c, ctl_cr);
	add(&c, ctl_eraseend);
	add(&c, ctl_up, 1);
	if (v->col % cols)
		add(&c, ctl_right, v->col % cols);
	add(&c, ctl_save);
	add(&c, ctl_region, 0, rows - 2);
	add(&c, ctl_restore);
	if (!c.ok)
		return false;
	aside(c.b);
	endingfor(v, rows);
	conending(v->bar.ending);
	v->bar.on = true;
	v->bar.lost = false;
	v->bar.blank = true;
	v->bar.rows = rows;
	v->bar.cols = cols;
	scrolled(v);   // on the bottom row, the text went up a row
	return true;
}

void
presentstatus(view *v, const char *s)
{
	controls c;
	int rows, cols;

	if (!v->lk.tty || v->lk.whole)
		return;
	stopped(v);
	rows = conheight();
	cols = conwidth();
	if (!s || rows < 3 || cols < 2) {
		// Given back: the region undone, the row v->left blank.
		if (v->bar.on && !v->bar.lost) {
			endingfor(v, rows);
			aside(v->bar.ending);
		}
		v->bar.on = false;
		conending(nullptr);
		return;
	}
	if (!v->bar.on || v->bar.lost || rows != v->bar.rows || cols != v->bar.cols) {
		if (!barregion(v, rows, cols))
			return;
	}
	if (!v->bar.blank && !strcmp(s, v->bar.shows))
		return;
	snprintf(v->bar.shows, sizeof v->bar.shows, "%s", s);
	v->bar.blank = false;
	c = {};
	add(&c, ctl_save);
	add(&c, ctl_goto, rows - 1, 0);
	add(&c, ctl_reverse);
	addbytes(&c, v->bar.shows);
	add(&c, ctl_plain);
	add(&c, ctl_eraseline);
	add(&c, ctl_restore);
	if (!c.ok)
		return;
	// Whole, in a write of its own: nothing of it waits in the buffer
	// when a signal ends the run.
	conflush();
	aside(c.b);
	conflush();
}

// The bytes of the character at p, of the n there, when it is one that
// stretch() shows as it is, a column wide and no blank: ASCII, a sequence
// of two or three bytes, a byte that no sequence goes on from alone (lone
// then set); else 0.
__attribute__((always_inline)) static inline int
simple(view *v, const unsigned char *p, int n, bool *lone)
{
	unsigned b = p[0];
	int32_t c;

	if (b > ' ' && b < 0x7f)
		return 1;
	if (v->lk.utf8 && b >= 0xc2 && b < 0xe0 && n > 1 && (p[1] & 0xc0) == 0x80 && (b > 0xc2 || p[1] >= 0xa0) &&
	    columns(v, (int32_t)(b & 0x1f) << 6 | (p[1] & 0x3f)) == 1)
		return 2;
	if (v->lk.utf8 && b >= 0xe0 && b < 0xf0 && n > 2 && (p[1] & 0xc0) == 0x80 && (p[2] & 0xc0) == 0x80 &&
	    (b != 0xe0 || p[1] >= 0xa0) && (b != 0xed || p[1] < 0xa0) &&
	    columns(v, (int32_t)(b & 0x0f) << 12 | (p[1] & 0x3f) << 6 | (p[2] & 0x3f)) == 1)
		return 3;
	// A lead the next byte does not go on from is alone too.
	if (b >= 0x80 && (!v->lk.utf8 || b < 0xc2 || b > 0xf4 || (n > 1 && (p[1] & 0xc0) != 0x80)) &&
	    !control(c = b >= 0xa0 ? (int32_t)b : fromwin((unsigned char)b)) && columns(v, c) == 1) {
		*lone = true;
		return 1;
	}
	return 0;
}

#ifdef __SSE2__
// The bits of a mask below bit k.
static inline unsigned
below(int k)
{
	return k >= 32 ? ~0u : (1u << k) - 1;
}

// The bits of m below bit k, counted: by the processor's count where it
// has one (hw), else in place, as a call of the library's count costs
// more.
template <bool hw>
__attribute__((always_inline)) static inline int
ones(unsigned m, int k)
{
	m &= below(k);
	if (hw)
		return __builtin_popcount(m);
	m -= m >> 1 & 0x55555555;
	m = (m & 0x33333333) + (m >> 2 & 0x33333333);
	m = (m + (m >> 4)) & 0x0f0f0f0f;
	return (int)((m * 0x01010101) >> 24);
}

// Of the bytes before stop, at column col of width (0: no wrapping), how
// many go at once: the characters' that fit, cover the bits of the bytes
// that go on a character begun before them; *cols their columns, *blank
// the bytes up to and with the last blank among them (of the bits of sp;
// 0: none) and *blankcols the columns so far.
template <bool hw>
__attribute__((always_inline)) static inline int
fitting(unsigned cover, unsigned sp, int stop, int col, int width, int *cols, int *blank, int *blankcols)
{
	int chars = stop - ones<hw>(cover, stop), take = stop, j;

	if (width > 0 && col + chars > width) {
		chars = std::max(0, width - col);
		if (!cover)
			take = chars;
		else
			for (j = take = 0; j < chars; j++)
				for (take++; take < 32 && (cover >> take & 1); take++)
					;
	}
	*cols = take - ones<hw>(cover, take);
	if ((sp &= below(take))) {
		j = 32 - __builtin_clz(sp);
		*blank = j;
		*blankcols = j - ones<hw>(cover, j);
	} else
		*blank = 0;
	return take;
}

// Of the sixteen bytes at p, at column col of width (0: no wrapping), how
// many stretch() takes at once: the characters simple() takes, as many as
// fit; *cols their columns, *blank the bytes up to and with the last blank
// among them (0: none) and *blankcols the columns so far.
template <bool hw>
__attribute__((always_inline)) static inline int
block(view *v, const unsigned char *p, int col, int width, int *cols, int *blank, int *blankcols, bool *lone)
{
	__m128i x = _mm_loadu_si128((const __m128i *)p);
	unsigned ctl = (unsigned)_mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x1f)),
		_mm_set1_epi8(0x1f)), _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7f))));
	unsigned sp = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(x, _mm_set1_epi8(' ')));
	unsigned cont = 0, h;
	int stop = ctl ? __builtin_ctz(ctl) : 16, k, j;

	for (h = (unsigned)_mm_movemask_epi8(x) & below(stop); h; h &= h - 1) {
		j = __builtin_ctz(h);
		if (!(k = simple(v, p + j, 16 - j, lone))) {
			stop = j;
			break;
		}
		if (k > 1) {
			cont |= ((1u << k) - 2) << j;
			h &= ~(((1u << k) - 2) << j);
		}
	}
	return fitting<hw>(cont, sp, stop, col, width, cols, blank, blankcols);
}

// The bits of the bytes of x whose bit in map, by their low seven, is set.
__attribute__((target("avx2"))) static inline unsigned
mapped(__m256i x, const unsigned char map[16])
{
	const __m256i bits = _mm256_setr_epi8(1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128,
		1, 2, 4, 8, 16, 32, 64, -128, 1, 2, 4, 8, 16, 32, 64, -128);
	__m256i m = _mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)map));
	__m256i at = _mm256_shuffle_epi8(m, _mm256_and_si256(_mm256_srli_epi16(x, 3), _mm256_set1_epi8(0x0f)));
	__m256i bit = _mm256_shuffle_epi8(bits, _mm256_and_si256(x, _mm256_set1_epi8(7)));
	return (unsigned)_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_and_si256(at, bit), bit));
}

// block() of the 32 bytes at p, 34 of them there: what simple() takes,
// found for all of them at once, in order. A high byte is a sequence's
// lead, one of its continuations, or alone; the widths of sequences of two
// bytes come from their lead's bit, the rest are asked. *cut is set where
// it stops only at a sequence that the block's end cuts.
__attribute__((target("avx2,popcnt,bmi"), always_inline)) static inline int
block32(view *v, const unsigned char *p, int col, int width, int *cols, int *blank, int *blankcols, bool *lone,
	bool *cut)
{
	__m256i x = _mm256_loadu_si256((const __m256i *)p);
	unsigned ctl = (unsigned)_mm256_movemask_epi8(_mm256_or_si256(_mm256_cmpeq_epi8(_mm256_max_epu8(x,
		_mm256_set1_epi8(0x1f)), _mm256_set1_epi8(0x1f)), _mm256_cmpeq_epi8(x, _mm256_set1_epi8(0x7f))));
	unsigned sp = (unsigned)_mm256_movemask_epi8(_mm256_cmpeq_epi8(x, _mm256_set1_epi8(' ')));
	unsigned high = (unsigned)_mm256_movemask_epi8(x), cover = 0, stops = ctl, ends = 0;
	int stop, take, j;

	if (high) {
		unsigned s2 = 0, s3 = 0, bad = 0, alone, k;
		if (v->lk.utf8) {
			// Signed, continuations are below -64 (C0), and those below A0
			// below -96.
			__m256i x1 = _mm256_loadu_si256((const __m256i *)(p + 1));
			__m256i x2 = _mm256_loadu_si256((const __m256i *)(p + 2));
			__m256i n1 = _mm256_cmpgt_epi8(_mm256_set1_epi8(-64), x1);
			__m256i low = _mm256_cmpgt_epi8(_mm256_set1_epi8(-96), x1);
			__m256i l = _mm256_and_si256(_mm256_cmpgt_epi8(x, _mm256_set1_epi8(-63)), n1);   // C2 on
			unsigned lead = (unsigned)_mm256_movemask_epi8(_mm256_and_si256(l, _mm256_cmpgt_epi8(_mm256_set1_epi8(-11), x)));
			if (lead) {
				__m256i l2 = _mm256_and_si256(l, _mm256_cmpgt_epi8(_mm256_set1_epi8(-32), x));
				__m256i l3 = _mm256_and_si256(_mm256_andnot_si256(l2, l), _mm256_cmpgt_epi8(_mm256_set1_epi8(-16), x));
				l2 = _mm256_andnot_si256(_mm256_and_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8((char)0xc2)), low), l2);
				l3 = _mm256_and_si256(l3, _mm256_cmpgt_epi8(_mm256_set1_epi8(-64), x2));
				l3 = _mm256_andnot_si256(_mm256_or_si256(_mm256_and_si256(_mm256_cmpeq_epi8(x,
					_mm256_set1_epi8((char)0xe0)), low), _mm256_andnot_si256(low, _mm256_cmpeq_epi8(x,
					_mm256_set1_epi8((char)0xed)))), l3);
				s2 = (unsigned)_mm256_movemask_epi8(l2);   // not C1
				s3 = (unsigned)_mm256_movemask_epi8(l3);   // not overlong, no surrogate
			}
			// A lead a continuation follows is a sequence or stops the
			// stretch; one the block's end cuts is for the next.
			ends = (s2 & 1u << 31) | (s3 & 3u << 30);
			bad = (lead & ~(s2 | s3)) | ends;
			for (k = (s2 & ~mapped(x, v->lead2)) | s3; k; k &= k - 1) {
				j = __builtin_ctz(k);
				int32_t c = s3 >> j & 1 ? (int32_t)(p[j] & 0x0f) << 12 | (p[j + 1] & 0x3f) << 6 | (p[j + 2] & 0x3f)
					: (int32_t)(p[j] & 0x1f) << 6 | (p[j + 1] & 0x3f);
				if (columns(v, c) != 1)
					bad |= 1u << j;
			}
			cover = s2 << 1 | s3 << 1 | s3 << 2;
		}
		alone = high & ~cover & ~s2 & ~s3 & ~bad;
		stops |= bad | (alone & mapped(x, v->lonebad));
		stop = stops ? __builtin_ctz(stops) : 32;
		if (alone & below(stop))
			*lone = true;
	} else
		stop = ctl ? __builtin_ctz(ctl) : 32;
	take = fitting<true>(cover, sp, stop, col, width, cols, blank, blankcols);
	*cut = take == stop && stop < 32 && (ends >> stop & 1);
	return take;
}

// The blocks of 32 that stretch() takes whole from i on, as far as 34
// bytes are there, and the one that stops short; the column, the last
// blank and its column after them. Returns where they end.
__attribute__((target("avx2,popcnt,bmi"))) static int
linewide(view *v, const unsigned char *p, int n, int i, int width, int *col, int *end, int *endcol, bool *lone)
{
	int k, cols, blank, blankcols;
	bool cut;

	while (i + 34 <= n) {
		k = block32(v, p + i, *col, width, &cols, &blank, &blankcols, lone, &cut);
		if (blank) {
			*end = i + blank;
			*endcol = *col + blankcols;
		}
		i += k;
		*col += cols;
		if (k < 32 && !cut)
			break;
	}
	return i;
}
#endif

// The n bytes at p, of avail there, as shown at q: transcoded, or as
// they are where they are ASCII or sequences out in UTF-8. Returns where
// they end.
static inline unsigned char *
shown(view *v, const unsigned char *p, int n, int avail, bool lone, unsigned char *q)
{
	int made;

	if (v->lk.charset == out_utf8 && !lone) {
		memcpy(q, p, n);
		return q + n;
	}
	transcode(&v->tc, p, n, avail, true, v->lk.utf8, q, &made);
	return q + made;
}

// The view's maps of high bytes for block32(), from what simple() takes:
// each byte before a letter, and each lead before every continuation (but
// C1's, which block32() leaves out itself).
static void
bytemaps(view *v)
{
	unsigned char two[2];
	bool lone;

	memset(v->lonebad, 0, sizeof v->lonebad);
	memset(v->lead2, 0, sizeof v->lead2);
	for (int b = 0x80; b < 0x100; b++) {
		bool all = b >= 0xc2 && b < 0xe0;
		two[0] = (unsigned char)b;
		two[1] = 'x';
		if (simple(v, two, 2, &lone) != 1)
			v->lonebad[(b & 0x7f) >> 3] |= (unsigned char)(1 << (b & 7));
		for (int t = b == 0xc2 ? 0xa0 : 0x80; all && t < 0xc0; t++) {
			two[1] = (unsigned char)t;
			all = simple(v, two, 2, &lone) == 2;
		}
		if (all)
			v->lead2[(b & 0x7f) >> 3] |= (unsigned char)(1 << (b & 7));
	}
	v->mapsready = true;
}

// On a terminal, the characters from p on that present() would show as
// they are, a column each, none of them wrapping, up to the last blank
// among them or a line end. Where the line's end comes in a word of them
// after that blank, the word would start on a fresh line, and does; a
// blank there is the line's end. A word that the line's end leaves in
// doubt is left to present(). Line after line while it is shown; ASCII,
// sequences of two and three bytes, and bytes no sequence goes on from;
// shown in one go. Returns the bytes taken, or 0.
template <int vec>
__attribute__((always_inline)) static inline int
stretchwith(view *v, const unsigned char *p, int n)
{
	int i = 0, k, col, end, endcol, width, skip, from = 0, taken = 0, lines = 0, w;
	bool lone = false, nl, wrapped;
	unsigned char *q0 = nullptr, *q = nullptr, *word = nullptr;

	stopped(v);
	if (v->lastwidth != (v->lk.wrap ? conwidth() - 1 : 0))
		return 0;   // present() says the screen is disturbed
	width = widthnow(v);
	if (!v->quiet)
		q = q0 = conroom(transcoderoom(&v->tc, 2 * n));   // a line end for each byte at most
	for (col = v->col;;) {
		end = endcol = skip = 0;
		nl = wrapped = false;
		while (i < n) {
#ifdef __SSE2__
			// Where the blocks of 32 stop short of the bytes' end, the
			// step below stops too.
			if (vec >= 32 && i + 34 <= n) {
				if ((i = linewide(v, p, n, i, width, &col, &end, &endcol, &lone)) + 34 > n)
					continue;
			} else if (i + 16 <= n) {
				int cols, blank, blankcols;
				k = block<(vec >= 16)>(v, p + i, col, width, &cols, &blank, &blankcols, &lone);
				if (blank) {
					end = i + blank;
					endcol = col + blankcols;
				}
				i += k;
				col += cols;
				if (k == 16)
					continue;
			}
#endif
			if (p[i] == '\n') {
				nl = true;
				break;
			}
			if (wraps(width, col, 1)) {
				wrapped = true;
				break;
			}
			if (p[i] == ' ') {
				end = ++i;
				endcol = ++col;
			} else if ((k = simple(v, p + i, n - i, &lone)) > 0) {
				i += k;
				col++;
			} else
				break;
		}
		if (nl) {
			end = i;
			endcol = col;
			skip = 1;
		} else if (wrapped && p[i] == ' ') {
			end = i;   // the blank becomes the line's end
			endcol = col;
			skip = 1;
		} else if (wrapped && end > 0 && simple(v, p + i, n - i, &lone))
			skip = -1;   // the word after the blank goes down
		if (!end && !skip)
			break;
		taken = end + (skip > 0);
		v->col = endcol;
		// The run's last word, whose end the text after it tells: where
		// all of it fits on the line it goes too, as present() would show
		// it, and is the word the next character goes on.
		if (!skip && q && i == n && end > 0 && end < n && p + n == v->ahead.end &&
		    (!width || (v->ahead.rest && (w = v->ahead.rest(v->ahead.ctx, width - col, 0)) >= 0 &&
				!wraps(width, endcol, col - endcol + w)))) {
			q = shown(v, p + from, end - from, n - from, lone, q);
			word = q;
			q = shown(v, p + end, n - end, n - end, lone, q);
			from = taken = n;
			v->col = col;
		}
		if (!skip)
			break;
		// Quiet, each line as newline() counts it.
		if (v->quiet) {
			newline(v);
			break;
		}
		// A line end of the text goes out with the bytes around it;
		// one put in, or a blank that becomes one, on its own.
		if (!nl) {
			q = shown(v, p + from, end - from, n - from, lone, q);
			*q++ = '\n';
			from = taken;
		}
		lines++;
		i = taken;
		col = v->col = 0;
	}
	if (q)
		q = shown(v, p + from, taken - from, n - from, lone, q);
	if (!taken)
		return 0;
	if (q0)
		conwrote((int)(q - q0));
	v->word.len = v->word.cols = 0;
	v->word.whole = true;
	if (word) {
		v->word.cols = v->col - endcol;
		if (q - word <= (int)sizeof v->word.bytes) {
			memcpy(v->word.bytes, word, q - word);
			v->word.len = (int)(q - word);
		} else
			v->word.whole = false;
	}
	// The lines ended, as newline() ends them where the text is shown.
	if (lines) {
		v->rows += lines;
		if (v->lk.tty)
			scrolled(v);
	}
	return taken;
}

// The same, built for the vectors the processor has, as the transcoder
// chose them.
#ifdef __SSE2__
__attribute__((target("avx2,popcnt,bmi"))) static int
stretchwide(view *v, const unsigned char *p, int n)
{
	return stretchwith<32>(v, p, n);
}

__attribute__((target("popcnt"))) static int
stretchcounting(view *v, const unsigned char *p, int n)
{
	return stretchwith<16>(v, p, n);
}
#endif

static int
stretch(view *v, const unsigned char *p, int n)
{
#ifdef __SSE2__
	if (presentvec >= 32) {
		if (!v->mapsready)
			bytemaps(v);
		return stretchwide(v, p, n);
	}
	if (presentvec >= 16)
		return stretchcounting(v, p, n);
#endif
	return stretchwith<0>(v, p, n);
}

// On a terminal: stretches in one go, the rest a character at a time,
// as present() shows each; into a view of whole sentences, each.
static int
runeach(view *v, const unsigned char *p, int n, bool final)
{
	int i = 0, k;
	int32_t c;

	while (i < n) {
		// A stretch that fits goes out at once, but into a view of
		// whole sentences, which gathers each character. It may go on
		// past the chunk, in the run. None starts at a control but the
		// line end.
		if (!v->lk.whole && (p[i] >= ' ' || p[i] == '\n') && p[i] != 0x7f &&
		    (k = stretch(v, p + i, (int)std::min<long>(v->ahead.end - (p + i), 4096))) > 0) {
			i += k;
			continue;
		}
		if (!(k = chardec(p + i, n - i, v->lk.utf8, final, &c)))
			break;
		v->ahead.p = p + i + k;
		present(v, c);
		i += k;
	}
	return i;
}

int
presentrun(view *v, const unsigned char *p, int n, int avail, bool final)
{
	enum { chunk = 4096 };   // 7 bytes out for one at most, in 64 KiB
	int i = 0, k, m;
	bool last;

	v->ahead.end = p + n;
	v->ahead.final = final;
	while (i < n) {
		k = std::min(n - i, (int)chunk);
		last = i + k == n;
		if (v->lk.tty || v->lk.whole)
			m = runeach(v, p + i, k, last && final);
		else {
			unsigned char *q = conroom(transcoderoom(&v->tc, k));
			int made;
			m = transcode(&v->tc, p + i, k, avail - i, last && final, v->lk.utf8, q, &made);
			conwrote(made);
		}
		i += m;
		if (last)
			break;
	}
	v->ahead.p = v->ahead.end = nullptr;
	return i;
}
