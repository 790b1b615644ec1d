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

// The word being typed on the current line, as the console got it, so that
// it can move down whole when the next character does not fit.
static struct {
	unsigned char bytes[1024];
	int len;       // bytes
	int cols;      // columns
	bool whole;    // all of it is in bytes
} word;

void
presentstart(const look &l)
{
	lk = l;
	presentcol = 0;
	word.len = word.cols = 0;
	word.whole = true;
	if (cd != (iconv_t)-1)
		iconv_close(cd);
	cd = (iconv_t)-1;
	if (lk.charset == out_other)
		cd = iconv_open(lk.codeset, "UTF-32LE");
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

// The console's bytes for c; returns how many.
static int
encode(int32_t c, unsigned char *out)
{
	int w;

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
	if (cd != (iconv_t)-1) {
		uint32_t u = (uint32_t)c;
		char *ip = (char *)&u, *op = (char *)out;
		size_t il = 4, ol = 8;
		if (iconv(cd, &ip, &il, &op, &ol) != (size_t)-1)
			return (int)(op - (char *)out);
		iconv(cd, nullptr, nullptr, nullptr, nullptr);
	}
	// Missing from the set: the DOS table's stand-in when it is ASCII.
	w = towin(c);
	out[0] = w >= 0 && translatable[w] < 0x80 ? translatable[w] : '?';
	return 1;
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

// The UTF-8 form of each Windows-1252 byte from 0x80 on: length, bytes.
static unsigned char win8[128][4];

static void
makewin8()
{
	unsigned char b[4];

	for (int i = 0; i < 128; i++) {
		int n = utf8enc(fromwin((unsigned char)(0x80 + i)), b);
		win8[i][0] = (unsigned char)n;
		memcpy(win8[i] + 1, b, n);
	}
}

#ifdef __SSE2__
// Sixteen bytes of a text, all of whose high bytes are whole two- or
// three-byte UTF-8 sequences inside them (bits of m): they go out as they
// stand. Told by classes of bytes: leads of two (C2 to DF), of three
// (E1 to EF but ED, whose forms need no further check), continuations.
static bool
wholeutf8(__m128i v, unsigned m, unsigned low)
{
	__m128i cont = _mm_cmpgt_epi8(_mm_set1_epi8(-64), v);
	__m128i two = _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-63)), _mm_cmpgt_epi8(_mm_set1_epi8(-32), v));
	__m128i three = _mm_andnot_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8((char)0xed)),
		_mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8(-32)), _mm_cmpgt_epi8(_mm_set1_epi8(-16), v)));
	unsigned c = _mm_movemask_epi8(cont) & low, l2 = _mm_movemask_epi8(two) & low;
	unsigned l3 = _mm_movemask_epi8(three) & low;

	// A lead where another lead expects a continuation breaks the
	// equality, so no continuation is claimed twice; one whose sequence
	// would go past the bytes of low is no whole sequence.
	return (c | l2 | l3) == m && c == ((l2 << 1 | l3 << 1 | l3 << 2) & low) &&
		!((l2 << 1 | l3 << 1 | l3 << 2) & ~low & 0x1ffff);
}

// For the expansion below: for each set of high bytes among eight, which
// bytes of the interleaved lead and trail bytes to keep.
static unsigned char keep[256][16];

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

// Sixteen bytes whose high bytes are all Windows-1252 letters of A0 to
// FF, none in a sequence: each becomes its two UTF-8 bytes, C2 or C3 and
// a trail. Returns where the output ends.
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
#endif

int
presentrun(const unsigned char *p, int n, int avail, bool utf8in, bool more, unsigned char *out, int *o)
{
	unsigned char *q = out + *o;
	int i = 0, k, end;
	int32_t c;
	static int ssse3 = -1;

	if (lk.tty || lk.charset == out_other)
		return 0;
	if (!win8[0][0])
		makewin8();
#ifdef __SSE2__
	if (ssse3 < 0 && (ssse3 = __builtin_cpu_supports("ssse3") && __builtin_cpu_supports("popcnt")))
		makekeep();
#endif
	while (i < n) {
#ifdef __SSE2__
		// Whole blocks where they can go: ASCII, whole UTF-8
		// sequences as they stand, lone Latin-1 letters expanded.
		// The last block of the n may be short: it is read whole from
		// the bytes available, and only its first len bytes count.
		while (i < n && i + 16 <= avail && lk.charset == out_utf8) {
			int len = std::min(16, n - i);
			unsigned low = (1u << len) - 1;
			__m128i v = _mm_loadu_si128((const __m128i *)(p + i));
			unsigned m = _mm_movemask_epi8(v) & low;
			// A high byte last may begin a sequence: it waits for the
			// next block, where what follows it is seen.
			if (len > 1 && (m >> (len - 1))) {
				len--;
				low >>= 1;
				m &= low;
			}
			if (!m || (utf8in && (m & m >> 1) && wholeutf8(v, m, low))) {
				_mm_storeu_si128((__m128i *)q, v);
				q += len;
			} else if (ssse3 && !(m & m >> 1) &&
			    !(_mm_movemask_epi8(_mm_cmpgt_epi8(_mm_set1_epi8(-96), v)) & low))
				q = latin1(v, m, q) - (16 - len);
			else
				break;
			i += len;
		}
#endif
		// Else a character at a time, through the next sixteen bytes.
		for (end = std::min(n, i + 16); i < end;) {
			if (p[i] < 0x80) {
				*q++ = p[i++];
				continue;
			}
			if (lk.charset == out_cp850) {
				*q++ = translatable[p[i++]];
				continue;
			}
			k = utf8in ? utf8dec(p + i, n - i, &c) : 0;
			if (k < 0 && more)
				goto cut;
			if (k > 0) {
				for (int j = 0; j < k; j++)
					q[j] = p[i + j];
				q += k;
				i += k;
			} else {
				const unsigned char *w = win8[p[i++] - 0x80];
				memcpy(q, w + 1, 4);
				q += w[0];
			}
		}
	}
cut:
	*o = (int)(q - out);
	return i;
}
