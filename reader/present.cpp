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

#ifdef __SSE2__
// Bytes below 0x80 from p on, sixteen at a time.
static int
asciirun(const unsigned char *p, int n, unsigned char *out)
{
	int i;

	for (i = 0; i + 16 <= n; i += 16) {
		__m128i v = _mm_loadu_si128((const __m128i *)(p + i));
		if (_mm_movemask_epi8(v))
			break;
		_mm_storeu_si128((__m128i *)(out + i), v);
	}
	return i;
}
#else
static int
asciirun(const unsigned char *, int, unsigned char *)
{
	return 0;
}
#endif

int
presentrun(const unsigned char *p, int n, bool utf8in, bool more, unsigned char *out, int *o)
{
	unsigned char *q = out + *o;
	int i = 0, k;
	int32_t c;

	if (lk.tty || lk.charset == out_other)
		return 0;
	while (i < n) {
		k = asciirun(p + i, n - i, q);
		i += k;
		q += k;
		for (; i < n && p[i] < 0x80; i++)
			*q++ = p[i];
		if (i == n)
			break;
		if (lk.charset == out_cp850) {
			*q++ = translatable[p[i++]];
			continue;
		}
		k = utf8in ? utf8dec(p + i, n - i, &c) : 0;
		if (k < 0 && more)
			break;
		if (k > 0) {
			memcpy(q, p + i, k);
			q += k;
			i += k;
		} else
			q += utf8enc(fromwin(p[i++]), q);
	}
	*o = (int)(q - out);
	return i;
}
