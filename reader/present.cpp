#include "present.h"

#include <iconv.h>
#include <string.h>
#include <wchar.h>

#ifdef __SSE2__
#include <emmintrin.h>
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

int
presentrun(const unsigned char *p, int n, bool utf8in, bool more, unsigned char *out, int *o)
{
	unsigned char *q = out + *o;
	int i = 0, k;
	int32_t c;

	if (lk.tty || lk.charset == out_other)
		return 0;
	if (!win8[0][0])
		makewin8();
	while (i < n) {
		// ASCII as it stands: sixteen bytes stored at a time, of which
		// those before the first high one count.
#ifdef __SSE2__
		while (i + 16 <= n) {
			__m128i v = _mm_loadu_si128((const __m128i *)(p + i));
			unsigned high = _mm_movemask_epi8(v);
			_mm_storeu_si128((__m128i *)q, v);
			k = high ? __builtin_ctz(high) : 16;
			i += k;
			q += k;
			if (high)
				break;
		}
#endif
		for (; i < n && p[i] < 0x80; i++)
			*q++ = p[i];
		if (i == n)
			break;
		if (lk.charset == out_cp850) {
			*q++ = translatable[p[i++]];
			continue;
		}
		// A byte that no continuation byte follows starts no sequence,
		// as in most Windows-1252 text; a two-byte sequence is told
		// here, the longer ones by the decoder.
		if (!utf8in || p[i] < 0xc2 || p[i] > 0xf4 || (i + 1 < n && (p[i + 1] & 0xc0) != 0x80))
			k = 0;
		else if (p[i] <= 0xdf && i + 1 < n)
			k = 2;
		else
			k = utf8dec(p + i, n - i, &c);
		if (k < 0 && more)
			break;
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
	*o = (int)(q - out);
	return i;
}
