#include "chars.h"

#include <limits.h>
#include <stdlib.h>
#include <wchar.h>
#include <wctype.h>
#include <string.h>

#include <algorithm>

#include "interp.h"

// Code page 850 as Unicode, made once with iconv -f CP850; the bytes below
// 0x80 are ASCII.
const uint16_t cp850[128] = {
	0x00c7, 0x00fc, 0x00e9, 0x00e2, 0x00e4, 0x00e0, 0x00e5, 0x00e7,   // 80
	0x00ea, 0x00eb, 0x00e8, 0x00ef, 0x00ee, 0x00ec, 0x00c4, 0x00c5,   // 88
	0x00c9, 0x00e6, 0x00c6, 0x00f4, 0x00f6, 0x00f2, 0x00fb, 0x00f9,   // 90
	0x00ff, 0x00d6, 0x00dc, 0x00f8, 0x00a3, 0x00d8, 0x00d7, 0x0192,   // 98
	0x00e1, 0x00ed, 0x00f3, 0x00fa, 0x00f1, 0x00d1, 0x00aa, 0x00ba,   // a0
	0x00bf, 0x00ae, 0x00ac, 0x00bd, 0x00bc, 0x00a1, 0x00ab, 0x00bb,   // a8
	0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00c1, 0x00c2, 0x00c0,   // b0
	0x00a9, 0x2563, 0x2551, 0x2557, 0x255d, 0x00a2, 0x00a5, 0x2510,   // b8
	0x2514, 0x2534, 0x252c, 0x251c, 0x2500, 0x253c, 0x00e3, 0x00c3,   // c0
	0x255a, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256c, 0x00a4,   // c8
	0x00f0, 0x00d0, 0x00ca, 0x00cb, 0x00c8, 0x0131, 0x00cd, 0x00ce,   // d0
	0x00cf, 0x2518, 0x250c, 0x2588, 0x2584, 0x00a6, 0x00cc, 0x2580,   // d8
	0x00d3, 0x00df, 0x00d4, 0x00d2, 0x00f5, 0x00d5, 0x00b5, 0x00fe,   // e0
	0x00de, 0x00da, 0x00db, 0x00d9, 0x00fd, 0x00dd, 0x00af, 0x00b4,   // e8
	0x00ad, 0x00b1, 0x2017, 0x00be, 0x00b6, 0x00a7, 0x00f7, 0x00b8,   // f0
	0x00b0, 0x00a8, 0x00b7, 0x00b9, 0x00b3, 0x00b2, 0x25a0, 0x00a0,   // f8
};

// What the DOS screen showed for the bytes below 0x20.
const uint16_t cp437low[32] = {
	0x0020, 0x263a, 0x263b, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,   // 00
	0x25d8, 0x25cb, 0x25d9, 0x2642, 0x2640, 0x266a, 0x266b, 0x263c,   // 08
	0x25ba, 0x25c4, 0x2195, 0x203c, 0x00b6, 0x00a7, 0x25ac, 0x21a8,   // 10
	0x2191, 0x2193, 0x2192, 0x2190, 0x221f, 0x2194, 0x25b2, 0x25bc,   // 18
};

// Windows-1252's 0x80 to 0x9f, made once with iconv -f CP1252; 0 where it
// has no character.
static const uint16_t win80[32] = {
	0x20ac, 0,      0x201a, 0x0192, 0x201e, 0x2026, 0x2020, 0x2021,   // 80
	0x02c6, 0x2030, 0x0160, 0x2039, 0x0152, 0,      0x017d, 0,        // 88
	0,      0x2018, 0x2019, 0x201c, 0x201d, 0x2022, 0x2013, 0x2014,   // 90
	0x02dc, 0x2122, 0x0161, 0x203a, 0x0153, 0,      0x017e, 0x0178,   // 98
};

int32_t
fromwin(unsigned char b)
{
	if (b < 0x80 || b >= 0xa0)
		return b;
	if (win80[b - 0x80])
		return win80[b - 0x80];
	return cp850[translatable[b] - 0x80];
}

int
towin(int32_t c)
{
	if (c < 0x80 || (c >= 0xa0 && c <= 0xff))
		return c;
	for (int i = 0; i < 32; i++)
		if (fromwin((unsigned char)(0x80 + i)) == c)
			return 0x80 + i;
	return -1;
}

int
utf8enc(int32_t c, unsigned char out[4])
{
	if (c < 0x80) {
		out[0] = (unsigned char)c;
		return 1;
	}
	if (c < 0x800) {
		out[0] = (unsigned char)(0xc0 | c >> 6);
		out[1] = (unsigned char)(0x80 | (c & 0x3f));
		return 2;
	}
	if (c < 0x10000) {
		out[0] = (unsigned char)(0xe0 | c >> 12);
		out[1] = (unsigned char)(0x80 | (c >> 6 & 0x3f));
		out[2] = (unsigned char)(0x80 | (c & 0x3f));
		return 3;
	}
	out[0] = (unsigned char)(0xf0 | c >> 18);
	out[1] = (unsigned char)(0x80 | (c >> 12 & 0x3f));
	out[2] = (unsigned char)(0x80 | (c >> 6 & 0x3f));
	out[3] = (unsigned char)(0x80 | (c & 0x3f));
	return 4;
}

int
utf8dec(const unsigned char *p, int n, int32_t *c)
{
	static const int32_t least[5] = { 0, 0, 0x80, 0x800, 0x10000 };
	int len, i;
	int32_t v;

	if (p[0] >= 0xc2 && p[0] <= 0xdf)
		len = 2, v = p[0] & 0x1f;
	else if (p[0] >= 0xe0 && p[0] <= 0xef)
		len = 3, v = p[0] & 0x0f;
	else if (p[0] >= 0xf0 && p[0] <= 0xf4)
		len = 4, v = p[0] & 0x07;
	else
		return 0;
	for (i = 1; i < len; i++) {
		if (i == n)
			break;
		if ((p[i] & 0xc0) != 0x80)
			return 0;
		v = v << 6 | (p[i] & 0x3f);
		// The second byte alone tells an overlong form, a surrogate
		// or a character past U+10FFFF.
		if (i == 1 && len > 2 && (v << (6 * (len - 2))) < least[len])
			return 0;
		if (i == 1 && len == 3 && v >= 0x360 && v < 0x380)
			return 0;
		if (i == 1 && len == 4 && v >= 0x110)
			return 0;
	}
	if (i < len)
		return -1;
	*c = v;
	return len;
}

// Characters that change how a terminal lays out the ones around them,
// unseen: the byte-order mark, the bidirectional marks, embeddings,
// overrides and isolates, and the other invisible formats.
static const struct {
	int32_t lo, hi;
} formats[] = {
	// first, last
	{ 0x061c, 0x061c },
	{ 0x200e, 0x200f },
	{ 0x202a, 0x202e },
	{ 0x2060, 0x2064 },
	{ 0x2066, 0x206f },
	{ 0xfeff, 0xfeff },
	{ 0xfff9, 0xfffb },
	{ 0xe0001, 0xe0001 },
};

static bool
isformat(wchar_t w)
{
	for (const auto &r : formats)
		if (w >= r.lo && w <= r.hi)
			return true;
	return false;
}

size_t
nameform(const char *s, char *out, size_t size)
{
	mbstate_t st = {};
	wchar_t w;
	size_t n, o = 0, end = 0;   // end: what is written, whole characters

	while (*s) {
		n = mbrtowc(&w, s, MB_LEN_MAX, &st);
		bool bad = n == (size_t)-1 || n == (size_t)-2;
		if (bad) {
			st = {};
			n = 1;
		}
		const char *put = s;
		size_t k = n;
		if (bad || iswcntrl((wint_t)w) || isformat(w) ||
		    (MB_CUR_MAX == 1 && (unsigned char)*s >= 0x80 && (unsigned char)*s < 0xa0))
			put = "?", k = 1;
		if (end == o && o + k < size) {
			memcpy(out + o, put, k);
			end = o + k;
		}
		o += k;
		s += n;
	}
	if (size)
		out[end] = 0;
	return o;
}

void
putname(FILE *f, const char *s)
{
	char buf[8192];

	nameform(s, buf, sizeof buf);
	fputs(buf, f);
}
