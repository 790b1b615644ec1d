#include "present.h"

#include <iconv.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>

#ifdef __SSE2__
#include <tmmintrin.h>
#endif

#include "chars.h"
#include "interp.h"
#include "platform.h"

int presentcol;

static look lk;
static iconv_t cd = (iconv_t)-1;   // UTF-32 to the console's set, for out_other
static bool single;                // ...a set of one byte a character

// What the characters of out_other came out as, for the ones met again.
static struct {
	int32_t c;                     // the character, or -1
	unsigned char n;               // its bytes' count
	unsigned char b[7];
} cache[4096];

// The word being typed on the current line, as the console got it, so that
// it can move down whole when the next character does not fit.
static struct {
	unsigned char bytes[1024];
	int len;       // bytes
	int cols;      // columns
	bool whole;    // all of it is in bytes
} word;

static int convert(int32_t c, unsigned char *out);

void
presentstart(const look &l)
{
	unsigned char b[8];

	lk = l;
	presentcol = 0;
	word.len = word.cols = 0;
	word.whole = true;
	if (cd != (iconv_t)-1)
		iconv_close(cd);
	cd = (iconv_t)-1;
	for (auto &e : cache)
		e.c = -1;
	if (lk.charset == out_other)
		cd = iconv_open(lk.codeset, "UTF-32LE");
	// A set that has no character of two bytes for these has none at all.
	single = lk.charset == out_other && convert(0x4e00, b) == 1 && convert(0xac00, b) == 1;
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

// c in the locale's set through iconv, with the converter flushed, so that
// a stateful set gives each character in its turn; the DOS table's
// stand-in, or '?', for what the set lacks.
static int
convert(int32_t c, unsigned char *out)
{
	int w;

	if (cd != (iconv_t)-1) {
		uint32_t u = (uint32_t)c;
		char *ip = (char *)&u, *op = (char *)out;
		size_t il = 4, ol = 7;
		if (iconv(cd, &ip, &il, &op, &ol) != (size_t)-1 &&
		    iconv(cd, nullptr, nullptr, &op, &ol) != (size_t)-1 && op > (char *)out)
			return (int)(op - (char *)out);
		iconv(cd, nullptr, nullptr, nullptr, nullptr);
	}
	w = towin(c);
	out[0] = w >= 0 && translatable[w] < 0x80 ? translatable[w] : '?';
	return 1;
}

// The console's bytes for c; returns how many, 7 at most.
static int
encode(int32_t c, unsigned char *out)
{
	int w, n;

	switch (lk.charset) {
	case out_utf8:
		return utf8enc(c, out);
	case out_cp850:
		w = towin(c);
		out[0] = w < 0 ? '?' : translatable[w];
		return 1;
	}
	if (c < 0x80) {
		out[0] = (unsigned char)c;
		return 1;
	}
	auto &e = cache[c & 4095];
	if (e.c != c) {
		n = convert(c, e.b);
		// A terminal takes the bytes 0x80 to 0x9f of a set of single
		// bytes as controls, whatever the set draws for them.
		if (lk.tty && single && e.b[0] >= 0x80 && e.b[0] < 0xa0) {
			w = towin(c);
			e.b[0] = w >= 0 && translatable[w] < 0x80 ? translatable[w] : '?';
		}
		e.c = c;
		e.n = (unsigned char)n;
	}
	memcpy(out, e.b, e.n);
	return e.n;
}

static void
emit(const void *p, int n)
{
	conwrite((const unsigned char *)p, n);
}

static void
newline()
{
	emit("\n", 1);
	presentcol = 0;
	word.len = word.cols = 0;
	word.whole = true;
}

void
present(int32_t c)
{
	unsigned char b[8];
	int n, cols, width;

	if (!lk.tty) {
		n = encode(c, b);
		emit(b, n);
		return;
	}
	if (control(c))
		c = lk.charset == out_utf8 && c < 0x20 ? cp437low[c] : lk.charset == out_utf8 && c == 0x7f ? 0x2302 : '?';
	n = encode(c, b);
	width = lk.wrap ? conwidth() - 1 : 0;   // the last column is never used: see below
	switch (c) {
	case '\n':
		newline();
		return;
	case '\r':
		emit(b, n);
		presentcol = 0;
		word.len = word.cols = 0;
		return;
	case '\a':
		emit(b, n);
		return;
	case '\b':
		emit(b, n);
		if (presentcol > 0)
			presentcol--;
		word.len = word.cols = 0;
		word.whole = false;   // what it stands on is not known
		return;
	case '\t':
		cols = (presentcol / 8 + 1) * 8;
		if (width > 0 && cols > width)
			newline();
		else {
			emit(b, n);
			presentcol = cols;
			word.len = word.cols = 0;
			word.whole = true;
		}
		return;
	case ' ':
		// The blank that ends a line becomes its newline.
		if (width > 0 && presentcol + 1 > width)
			newline();
		else {
			emit(b, n);
			presentcol++;
			word.len = word.cols = 0;
			word.whole = true;
		}
		return;
	}
	cols = wcwidth((wchar_t)c);
	if (cols < 0)
		cols = 1;
	// A word that no longer fits goes down whole, unless it is longer
	// than a line: back over it, blank it out, and type it again below.
	// The cursor never goes into the last column, where terminals
	// disagree on what a backspace does.
	if (width > 0 && presentcol + cols > width && presentcol > 0) {
		if (word.cols > 0 && word.whole && word.cols + cols <= width) {
			unsigned char moved[sizeof word.bytes];
			int len = word.len, wc = word.cols;
			memcpy(moved, word.bytes, len);
			for (int i = 0; i < wc; i++)
				emit("\b", 1);
			for (int i = 0; i < wc; i++)
				emit(" ", 1);
			newline();
			emit(moved, len);
			memcpy(word.bytes, moved, len);
			word.len = len;
			word.cols = wc;
			presentcol = wc;
		} else
			newline();
	}
	emit(b, n);
	presentcol += cols;
	if (word.len + n <= (int)sizeof word.bytes) {
		memcpy(word.bytes + word.len, b, n);
		word.len += n;
	} else
		word.whole = false;
	word.cols += cols;
}

// The character at p, n bytes there: each well-formed UTF-8 sequence one
// character when the text may be UTF-8, every other byte Windows-1252.
// Its length; 0 for a sequence cut short by n when more bytes may come.
static int
charat(const unsigned char *p, int n, bool final, int32_t *c)
{
	int k;

	if (p[0] < 0x80) {
		*c = p[0];
		return 1;
	}
	if (utf8in && (k = utf8dec(p, n, c)) != 0) {
		if (k > 0 || !final)
			return k > 0 ? k : 0;
	}
	*c = fromwin(p[0]);
	return 1;
}

// The UTF-8 form of each Windows-1252 byte: its bytes, and its length last.
static unsigned char w8[256][4];

static void
makew8()
{
	for (int i = 0; i < 256; i++)
		w8[i][3] = (unsigned char)utf8enc(fromwin((unsigned char)i), w8[i]);
}

#ifdef __SSE2__
// The bytes of v from lo to hi, unsigned, as bits.
static inline unsigned
between(__m128i v, int lo, int hi)
{
	__m128i t = _mm_sub_epi8(v, _mm_set1_epi8((char)lo));
	return (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_subs_epu8(t, _mm_set1_epi8((char)(hi - lo))),
		_mm_setzero_si128()));
}

// For the expansion below: for each set of high bytes among eight, which
// bytes of the interleaved lead and trail bytes to keep.
static unsigned char keep[256][16];
static int ssse3 = -1;

static void
makekeep()
{
	for (int m = 0; m < 256; m++) {
		int k = 0;
		for (int i = 0; i < 8; i++) {
			if (m & 1 << i)
				keep[m][k++] = (unsigned char)(2 * i);
			keep[m][k++] = (unsigned char)(2 * i + 1);
		}
		while (k < 16)
			keep[m][k++] = 0x80;
	}
}

// Sixteen bytes whose high bytes (bits of m) are all Windows-1252 letters
// of A0 to FF: each becomes its two UTF-8 bytes, C2 or C3 and a trail,
// the others stay. Writes 32 bytes at q at most; returns where the output
// of the sixteen ends.
__attribute__((target("ssse3,popcnt"))) static unsigned char *
latin1(__m128i v, unsigned m, unsigned char *q)
{
	__m128i high = _mm_cmpgt_epi8(_mm_setzero_si128(), v);
	__m128i trail = _mm_or_si128(_mm_and_si128(high, _mm_or_si128(_mm_and_si128(v, _mm_set1_epi8(0x3f)),
		_mm_set1_epi8((char)0x80))), _mm_andnot_si128(high, v));
	__m128i lead = _mm_sub_epi8(_mm_set1_epi8((char)0xc2),
		_mm_and_si128(high, _mm_cmpgt_epi8(v, _mm_set1_epi8(-65))));
	__m128i lo = _mm_unpacklo_epi8(lead, trail), hi = _mm_unpackhi_epi8(lead, trail);

	_mm_storeu_si128((__m128i *)q, _mm_shuffle_epi8(lo, _mm_loadu_si128((const __m128i *)keep[m & 0xff])));
	q += 8 + __builtin_popcount(m & 0xff);
	_mm_storeu_si128((__m128i *)q, _mm_shuffle_epi8(hi, _mm_loadu_si128((const __m128i *)keep[m >> 8])));
	return q + 8 + __builtin_popcount(m >> 8);
}

// Up to sixteen bytes at p, lim of them the text's and sixteen readable,
// to UTF-8 at *q when it can be told from them alone what their characters
// are. Returns how many bytes it took; 0 when the first character is to be
// told apart, -lim when the block is, as both forms are in it.
static int
block(const unsigned char *p, int lim, unsigned char **q)
{
	__m128i v = _mm_loadu_si128((const __m128i *)p);
	unsigned low = 0xffffu >> (16 - lim);
	unsigned m = (unsigned)_mm_movemask_epi8(v) & low;
	unsigned cont, l2, l3, l4, lead, last, cut, claimed, bad;

	if (m) {
		cont = between(v, 0x80, 0xbf) & low;
		l2 = between(v, 0xc2, 0xdf) & low;
		l3 = between(v, 0xe0, 0xef) & low;
		l4 = between(v, 0xf0, 0xf4) & low;
		lead = l2 | l3 | l4;
		// A lead whose sequence would run past the block, with only
		// continuations after it, waits for the next block.
		last = 1u << (lim - 1);
		cut = (lead & last) | ((l3 | l4) & last >> 1 & cont >> 1) |
			(l4 & last >> 2 & cont >> 1 & cont >> 2);
		if (cut) {
			if ((lim = __builtin_ctz(cut)) == 0)
				return 0;
			low = (1u << lim) - 1;
			m &= low, cont &= low, l2 &= low, l3 &= low, l4 &= low, lead &= low;
		}
	}
	if (!m) {
		_mm_storeu_si128((__m128i *)*q, v);
		*q += lim;
		return lim;
	}
	if (!(lead & cont >> 1)) {
		// No lead has a continuation after it: every high byte is a
		// character of its own.
		if (ssse3 && !(between(v, 0x80, 0x9f) & m))
			*q = latin1(v, m, *q) - (16 - lim);
		else
			for (int j = 0; j < lim; j++) {
				memcpy(*q, w8[p[j]], 4);
				*q += w8[p[j]][3];
			}
		return lim;
	}
	// Whole sequences, each continuation claimed by its lead and the
	// second bytes in the ranges that make them well formed, go out as
	// they stand.
	claimed = l2 << 1 | l3 << 1 | l3 << 2 | l4 << 1 | l4 << 2 | l4 << 3;
	bad = (between(v, 0xe0, 0xe0) << 1 & between(v, 0x80, 0x9f)) |
		(between(v, 0xed, 0xed) << 1 & between(v, 0xa0, 0xbf)) |
		(between(v, 0xf0, 0xf0) << 1 & between(v, 0x80, 0x8f)) |
		(between(v, 0xf4, 0xf4) << 1 & between(v, 0x90, 0xbf));
	if (m != (lead | cont) || claimed != cont || (bad & low))
		return -lim;
	_mm_storeu_si128((__m128i *)*q, v);
	*q += lim;
	return lim;
}
#endif

// Each character of the n bytes at p one by one, as present() shows it.
static int
runeach(const unsigned char *p, int n, bool final)
{
	int i = 0, k;
	int32_t c;

	while (i < n && (k = charat(p + i, n - i, final, &c))) {
		present(c);
		i += k;
	}
	return i;
}

// UTF-8 out, no terminal: sixteen bytes at a time while they can go so.
static int
runutf8(const unsigned char *p, int n, int avail, bool final)
{
	unsigned char *out = conroom(3 * n + 64), *q = out;
	int i = 0, k, end;
	int32_t c;

	while (i < n) {
		end = i + 1;
#ifdef __SSE2__
		if (i + 16 <= avail) {
			if ((k = block(p + i, std::min(16, n - i), &q)) > 0) {
				i += k;
				continue;
			}
			end = i + (k < 0 ? -k : 1);
		}
#endif
		for (; i < end; i += k) {
			if (!(k = charat(p + i, n - i, final, &c)))
				goto cut;
			if (k > 1)
				memcpy(q, p + i, k);
			else
				memcpy(q, w8[p[i]], 4);
			q += k > 1 ? k : w8[p[i]][3];
		}
	}
cut:
	conwrote((int)(q - out));
	return i;
}

// The DOS console's bytes, a byte a character.
static int
runcp850(const unsigned char *p, int n)
{
	unsigned char *q = conroom(n);

	for (int i = 0; i < n; i++)
		q[i] = translatable[p[i]];
	conwrote(n);
	return n;
}

int
presentrun(const unsigned char *p, int n, int avail, bool final)
{
	enum { chunk = 4096 };   // 7 bytes out for one at most, in 64 KiB
	int i = 0, k, m;
	bool last;

	if (!w8[0][3])
		makew8();
#ifdef __SSE2__
	if (ssse3 < 0 && (ssse3 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt")))
		makekeep();
#endif
	while (i < n) {
		k = std::min(n - i, (int)chunk);
		last = i + k == n;
		if (lk.tty)
			m = runeach(p + i, k, last && final);
		else if (lk.charset == out_utf8)
			m = runutf8(p + i, k, avail - i, last && final);
		else if (lk.charset == out_cp850 && !utf8in)
			m = runcp850(p + i, k);
		else
			m = runeach(p + i, k, last && final);
		i += m;
		if (last)
			break;
	}
	return i;
}
