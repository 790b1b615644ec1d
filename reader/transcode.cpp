#include "transcode.h"

#include <string.h>

#include <algorithm>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "chars.h"

int presentvec = -1;

// The UTF-8 form of each Windows-1252 byte: its bytes, and its length last.
static unsigned char w8[256][4];
static int32_t winof[256];   // ...and the character itself

static int convert(const transcoder *t, int32_t c, unsigned char *out);
static void maketables();

void
transcodestart(transcoder *t, int charset, const char *codeset, bool tty)
{
	unsigned char b[8];

	t->charset = charset;
	t->tty = tty;
	if (t->cd != (iconv_t)-1)
		iconv_close(t->cd);
	t->cd = (iconv_t)-1;
	for (auto &e : t->cache)
		e.c = -1;
	if (charset == out_other)
		t->cd = iconv_open(codeset, "UTF-32LE");
	if (!w8[0][3])
		maketables();
#ifdef __SSE2__
	if (presentvec < 0)
		presentvec = !__builtin_cpu_supports("ssse3") || !__builtin_cpu_supports("sse4.1") ||
				!__builtin_cpu_supports("popcnt") ? 0 :
			__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") ? 32 : 16;
#else
	presentvec = 0;
#endif
	// A set that has no character of two bytes for these has none at all.
	t->single = charset == out_other && convert(t, 0x4e00, b) == 1 && convert(t, 0xac00, b) == 1;
	if (t->single)
		memset(t->one, 0, sizeof t->one);
}

// c in the locale's set through iconv, with the converter flushed, so that
// a stateful set gives each character in its turn; the DOS table's
// stand-in, or '?', for what the set lacks.
static int
convert(const transcoder *t, int32_t c, unsigned char *out)
{
	int w;

	if (t->cd != (iconv_t)-1) {
		uint32_t u = (uint32_t)c;
		char *ip = (char *)&u, *op = (char *)out;
		size_t il = 4, ol = 7;
		if (iconv(t->cd, &ip, &il, &op, &ol) != (size_t)-1 &&
		    iconv(t->cd, nullptr, nullptr, &op, &ol) != (size_t)-1 && op > (char *)out)
			return (int)(op - (char *)out);
		iconv(t->cd, nullptr, nullptr, nullptr, nullptr);
	}
	w = towin(c);
	out[0] = w >= 0 && translatable[w] < 0x80 ? translatable[w] : '?';
	return 1;
}

int
transcodechar(transcoder *t, int32_t c, unsigned char *out)
{
	int w, n;

	switch (t->charset) {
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
	auto &e = t->cache[c & 4095];
	if (e.c != c) {
		n = convert(t, c, e.b);
		// A terminal takes the bytes 0x80 to 0x9f of a set of single
		// bytes as controls, whatever the set draws for them.
		if (t->tty && t->single && e.b[0] >= 0x80 && e.b[0] < 0xa0) {
			w = towin(c);
			e.b[0] = w >= 0 && translatable[w] < 0x80 ? translatable[w] : '?';
		}
		e.c = c;
		e.n = (unsigned char)n;
	}
	memcpy(out, e.b, e.n);
	return e.n;
}

// Each of the n bytes at p a character of its own, to UTF-8 at q from the
// table; returns where it ends. The length is read before the store, which
// could otherwise change what p points to.
static inline unsigned char *
bytewise(const unsigned char *p, int n, unsigned char *q)
{
#pragma GCC unroll 4
	for (int i = 0; i < n; i++) {
		int len = w8[p[i]][3];
		memcpy(q, w8[p[i]], 4);
		q += len;
	}
	return q;
}

// The lead at p, a sequence of d bytes as utf8dec found it: copied whole,
// or, when it is none, the byte alone. Returns where it ends.
static inline unsigned char *
leadout(const unsigned char *p, int d, unsigned char *q)
{
	if (d > 1) {
		memcpy(q, p, 4);
		return q + d;
	}
	return bytewise(p, 1, q);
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

// What a pair of bytes can tell of UTF-8: each bit an error, which the
// pair has when the high half of its first byte, the low half of its first
// byte and the high half of its second are all in that error's sets.
static const struct {
	const char *hi1, *lo1, *hi2;   // the halves of each set, in hex
} errs[8] = {
	// hi1        lo1                 hi2
	{ "cdef",     "0123456789abcdef", "01234567cdef" },   // a lead not followed
	{ "01234567", "0123456789abcdef", "89ab" },           // a stray continuation
	{ "e",        "0",                "89" },             // E0 80 to 9F: overlong
	{ "f",        "456789abcdef",     "9ab" },            // past U+10FFFF
	{ "e",        "d",                "ab" },             // a surrogate
	{ "c",        "01",               "89ab" },           // C0, C1: overlong
	{ "f",        "056789abcdef",     "8" },              // F0 80, or past U+10FFFF
	{ "89ab",     "0123456789abcdef", "89ab" },           // two continuations
};
static unsigned char ehi1[16], elo1[16], ehi2[16];
// For the Windows-1252 bytes: v shifted down by k bytes.
static unsigned char shift[17][16];
// For the expansion of Latin-1 letters: for each set of high bytes among
// eight, which bytes of the interleaved lead and trail bytes to keep.
static unsigned char pairkeep[256][16];
// For any Windows-1252 bytes: the three UTF-8 bytes and the length of
// each of 0x80 to 0x9f, the first sixteen and the next; and for each
// lengths of four characters, 1 to 3 each, which of their twelve bytes to
// keep, and how many.
static unsigned char c1[3][32], clen[32];
static unsigned char pick[81][16], picked[81];
#endif

static void
maketables()
{
	for (int i = 0; i < 256; i++)
		w8[i][3] = (unsigned char)utf8enc(winof[i] = fromwin((unsigned char)i), w8[i]);
#ifdef __SSE2__
	for (int m = 0; m < 256; m++) {
		int k = 0;
		for (int i = 0; i < 8; i++) {
			if (m & 1 << i)
				pairkeep[m][k++] = (unsigned char)(2 * i);
			pairkeep[m][k++] = (unsigned char)(2 * i + 1);
		}
		while (k < 16)
			pairkeep[m][k++] = 0x80;
	}
	for (int b = 0; b < 8; b++)
		for (int h = 0; h < 16; h++) {
			char x[2] = { "0123456789abcdef"[h], 0 };
			ehi1[h] |= strstr(errs[b].hi1, x) ? 1 << b : 0;
			elo1[h] |= strstr(errs[b].lo1, x) ? 1 << b : 0;
			ehi2[h] |= strstr(errs[b].hi2, x) ? 1 << b : 0;
		}
	for (int k = 0; k <= 16; k++)
		for (int j = 0; j < 16; j++)
			shift[k][j] = k + j < 16 ? (unsigned char)(k + j) : 0x80;
	for (int b = 0; b < 32; b++) {
		for (int k = 0; k < 3; k++)
			c1[k][b] = w8[0x80 + b][k];
		clen[b] = w8[0x80 + b][3];
	}
	for (int g = 0; g < 81; g++) {
		int k = 0;
		for (int c = 0, l = g; c < 4; c++, l /= 3)
			for (int j = 0; j <= l % 3; j++)
				pick[g][k++] = (unsigned char)(4 * c + j);
		picked[g] = (unsigned char)k;
		while (k < 16)
			pick[g][k++] = 0x80;
	}
#endif
}

#ifdef __SSE2__
// Whether the sequences that start in v, after a character's end, are
// well formed as far as v goes: no pair of bytes has an error, and each
// third and fourth byte is a continuation where its lead wants one, and
// only there. Two continuations in a row are an error unless the second
// is such a byte: the two cancel out.
__attribute__((target("ssse3"))) static inline bool
wellformed(__m128i v)
{
	const __m128i nib = _mm_set1_epi8(0x0f);
	__m128i p1 = _mm_slli_si128(v, 1), p2 = _mm_slli_si128(v, 2), p3 = _mm_slli_si128(v, 3);
	__m128i e = _mm_and_si128(_mm_and_si128(
		_mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)ehi1), _mm_and_si128(_mm_srli_epi16(p1, 4), nib)),
		_mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)elo1), _mm_and_si128(p1, nib))),
		_mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)ehi2), _mm_and_si128(_mm_srli_epi16(v, 4), nib)));
	__m128i late = _mm_or_si128(_mm_subs_epu8(p2, _mm_set1_epi8((char)(0xe0 - 0x80))),
		_mm_subs_epu8(p3, _mm_set1_epi8((char)(0xf0 - 0x80))));
	e = _mm_xor_si128(e, _mm_and_si128(late, _mm_set1_epi8((char)0x80)));
	return _mm_movemask_epi8(_mm_cmpeq_epi8(e, _mm_setzero_si128())) == 0xffff;
}

// Sixteen bytes whose high bytes (bits of m) are all Windows-1252 letters
// of A0 to FF, none in a sequence: each becomes its two UTF-8 bytes, C2 or
// C3 and a trail, the others stay. Writes 32 bytes at q at most; returns
// where the output of the sixteen ends.
// Inline, so that in the 32-byte code it is in the same encoding: a
// change from one to the other costs dearly.
__attribute__((target("ssse3,popcnt"), always_inline)) static inline unsigned char *
latin1(__m128i v, unsigned m, unsigned char *q)
{
	__m128i high = _mm_cmpgt_epi8(_mm_setzero_si128(), v);
	__m128i trail = _mm_or_si128(_mm_and_si128(high, _mm_or_si128(_mm_and_si128(v, _mm_set1_epi8(0x3f)),
		_mm_set1_epi8((char)0x80))), _mm_andnot_si128(high, v));
	__m128i lead = _mm_sub_epi8(_mm_set1_epi8((char)0xc2),
		_mm_and_si128(high, _mm_cmpgt_epi8(v, _mm_set1_epi8(-65))));
	__m128i lo = _mm_unpacklo_epi8(lead, trail), hi = _mm_unpackhi_epi8(lead, trail);

	_mm_storeu_si128((__m128i *)q, _mm_shuffle_epi8(lo, _mm_loadu_si128((const __m128i *)pairkeep[m & 0xff])));
	q += 8 + __builtin_popcount(m & 0xff);
	_mm_storeu_si128((__m128i *)q, _mm_shuffle_epi8(hi, _mm_loadu_si128((const __m128i *)pairkeep[m >> 8])));
	return q + 8 + __builtin_popcount(m >> 8);
}

// Sixteen bytes, each a character of its own in Windows-1252, to UTF-8
// at q: the bytes of each character worked out side by side, then four
// characters at a time put together as their lengths say. Writes 48
// bytes at q at most; returns where the output of the sixteen ends.
__attribute__((target("ssse3,sse4.1"), always_inline)) static inline __m128i
lookup32(const unsigned char *tab, __m128i idx, __m128i up)
{
	return _mm_blendv_epi8(_mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)tab), idx),
		_mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(tab + 16)), idx), up);
}

__attribute__((target("ssse3,sse4.1"), always_inline)) static inline unsigned char *
put4(__m128i four, int g, unsigned char *q)
{
	_mm_storeu_si128((__m128i *)q, _mm_shuffle_epi8(four, _mm_loadu_si128((const __m128i *)pick[g])));
	return q + picked[g];
}

__attribute__((target("ssse3,sse4.1"), always_inline)) static inline unsigned char *
expand(__m128i v, unsigned char *q)
{
	const __m128i z = _mm_setzero_si128();
	__m128i high = _mm_cmpgt_epi8(z, v);
	__m128i ctl = _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(v, _mm_set1_epi8((char)0x80)), _mm_set1_epi8(0x1f)), z);
	__m128i idx = _mm_and_si128(v, _mm_set1_epi8(0x0f));
	__m128i up = _mm_cmpeq_epi8(_mm_and_si128(v, _mm_set1_epi8(0x10)), _mm_set1_epi8(0x10));
	__m128i lead = _mm_sub_epi8(_mm_set1_epi8((char)0xc2), _mm_and_si128(high, _mm_cmpgt_epi8(v, _mm_set1_epi8(-65))));
	__m128i trail = _mm_or_si128(_mm_and_si128(v, _mm_set1_epi8(0x3f)), _mm_set1_epi8((char)0x80));
	__m128i b1 = _mm_blendv_epi8(_mm_blendv_epi8(v, lead, high), lookup32(c1[0], idx, up), ctl);
	__m128i b2 = _mm_blendv_epi8(trail, lookup32(c1[1], idx, up), ctl);
	__m128i b3 = lookup32(c1[2], idx, up);
	__m128i len = _mm_blendv_epi8(_mm_sub_epi8(_mm_set1_epi8(1), high), lookup32(clen, idx, up), ctl);
	__m128i g = _mm_madd_epi16(_mm_maddubs_epi16(_mm_sub_epi8(len, _mm_set1_epi8(1)), _mm_set1_epi16(3 << 8 | 1)),
		_mm_set1_epi32(9 << 16 | 1));
	__m128i lo = _mm_unpacklo_epi8(b1, b2), hi = _mm_unpackhi_epi8(b1, b2);
	__m128i lo3 = _mm_unpacklo_epi8(b3, z), hi3 = _mm_unpackhi_epi8(b3, z);

	q = put4(_mm_unpacklo_epi16(lo, lo3), _mm_cvtsi128_si32(g), q);
	q = put4(_mm_unpackhi_epi16(lo, lo3), _mm_extract_epi32(g, 1), q);
	q = put4(_mm_unpacklo_epi16(hi, hi3), _mm_extract_epi32(g, 2), q);
	return put4(_mm_unpackhi_epi16(hi, hi3), _mm_extract_epi32(g, 3), q);
}

// The lim bytes of v, whose high bytes (bits of m) are each a character
// of its own, in Windows-1252, to UTF-8 at q; returns where it ends. Many
// letters of A0 to FF go at once; else the ASCII between the high bytes is
// copied and each high byte takes its form from the table. Writes 32
// bytes past q at most.
__attribute__((target("ssse3,sse4.1,popcnt"))) static unsigned char *
lone(__m128i v, int lim, unsigned m, unsigned char *q)
{
	unsigned char b[16];
	int pos = 0, j;

	// What is past lim, NUL here, takes a byte each, taken back after.
	if (__builtin_popcount(m) > 3 && (between(v, 0x80, 0x9f) & m))
		return expand(_mm_and_si128(v, _mm_cmpgt_epi8(_mm_set1_epi8((char)lim),
			_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15))), q) - (16 - lim);
	if (__builtin_popcount(m) > 3)
		return latin1(v, m, q) - (16 - lim);
	_mm_storeu_si128((__m128i *)b, v);
	for (; m; m &= m - 1) {
		j = __builtin_ctz(m);
		_mm_storeu_si128((__m128i *)q, _mm_shuffle_epi8(v, _mm_loadu_si128((const __m128i *)shift[pos])));
		q = bytewise(b + j, 1, q + j - pos);
		pos = j + 1;
	}
	_mm_storeu_si128((__m128i *)q, _mm_shuffle_epi8(v, _mm_loadu_si128((const __m128i *)shift[pos])));
	return q + lim - pos;
}

// Blocks of sixteen bytes from p, while sixteen may be read and the
// first most are not taken, to UTF-8 at *q: as they stand where they are ASCII or well-formed sequences, each
// high byte apart where none is in a sequence. A block that holds both,
// and a character that a block's end may cut, are left to the caller.
// Returns the bytes taken.
__attribute__((target("ssse3,sse4.1,popcnt"))) static int
blocks(const unsigned char *p, int n, int avail, bool final, bool utf8, int most, unsigned char **out)
{
	unsigned char *q = *out;
	int i = 0, lim, t;
	unsigned m, cont, lead;
	__m128i v;

	for (; i < n && i < most && i + 16 <= avail; i += lim) {
		lim = std::min(16, n - i);
		v = _mm_loadu_si128((const __m128i *)(p + i));
		if (lim < 16)   // past the run: NUL, which ends any sequence
			v = _mm_and_si128(v, _mm_cmpgt_epi8(_mm_set1_epi8((char)lim),
				_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)));
		m = (unsigned)_mm_movemask_epi8(v);
		if (!m) {
			_mm_storeu_si128((__m128i *)q, v);
			q += lim;
			continue;
		}
		if (utf8 && (m & m >> 1) && wellformed(v)) {
			// A sequence cut by the block's end waits for the next.
			t = lim < 16 ? 0 : p[i + 15] >= 0xc0 ? 1 : p[i + 14] >= 0xe0 ? 2 : p[i + 13] >= 0xf0 ? 3 : 0;
			_mm_storeu_si128((__m128i *)q, v);
			q += lim - t;
			lim -= t;
			continue;
		}
		if (utf8 && (m & m >> 1)) {
			cont = between(v, 0x80, 0xbf);
			lead = between(v, 0xc2, 0xf4) & (cont >> 1 | 1u << (lim - 1)) & 0xffffu >> (16 - lim);
			if (lead & ~(1u << (lim - 1))) {
				// Both forms: the high bytes before the first lead with
				// a continuation after it are each a character of their
				// own; then that lead, alone or a sequence, which may go
				// on past the block; the next block begins after it.
				int j = __builtin_ctz(lead), d;
				int32_t c;
				if (j > 0)
					q = lone(v, j, m & ((1u << j) - 1), q);
				if ((d = utf8dec(p + i + j, n - i - j, &c)) < 0 && !final) {
					i += j;
					break;
				}
				q = leadout(p + i + j, d, q);
				lim = j + std::max(d, 1);
				continue;
			}
		}
		// A high byte last may be a lead whose sequence goes on.
		if (utf8 && m >> (lim - 1) && (lim == 16 || !final)) {
			if (lim == 1)
				break;
			m &= ~(1u << --lim);
		}
		q = lone(v, lim, m, q);
	}
	*out = q;
	return i;
}

// The same in vectors of 32 bytes, two at a time.

__attribute__((target("avx2"))) static inline uint64_t
between64(__m256i v0, __m256i v1, int lo, int hi)
{
	__m256i l = _mm256_set1_epi8((char)lo), d = _mm256_set1_epi8((char)(hi - lo));
	__m256i a = _mm256_cmpeq_epi8(_mm256_subs_epu8(_mm256_sub_epi8(v0, l), d), _mm256_setzero_si256());
	__m256i b = _mm256_cmpeq_epi8(_mm256_subs_epu8(_mm256_sub_epi8(v1, l), d), _mm256_setzero_si256());
	return (uint32_t)_mm256_movemask_epi8(a) | (uint64_t)(uint32_t)_mm256_movemask_epi8(b) << 32;
}

// The errors of wellformed(), for v after the bytes of prev.
__attribute__((target("avx2"))) static inline __m256i
errors(__m256i v, __m256i prev)
{
	const __m256i nib = _mm256_set1_epi8(0x0f);
	__m256i before = _mm256_permute2x128_si256(prev, v, 0x21);
	__m256i p1 = _mm256_alignr_epi8(v, before, 15), p2 = _mm256_alignr_epi8(v, before, 14);
	__m256i p3 = _mm256_alignr_epi8(v, before, 13);
	__m256i e = _mm256_and_si256(_mm256_and_si256(
		_mm256_shuffle_epi8(_mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)ehi1)),
			_mm256_and_si256(_mm256_srli_epi16(p1, 4), nib)),
		_mm256_shuffle_epi8(_mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)elo1)),
			_mm256_and_si256(p1, nib))),
		_mm256_shuffle_epi8(_mm256_broadcastsi128_si256(_mm_loadu_si128((const __m128i *)ehi2)),
			_mm256_and_si256(_mm256_srli_epi16(v, 4), nib)));
	__m256i late = _mm256_or_si256(_mm256_subs_epu8(p2, _mm256_set1_epi8((char)(0xe0 - 0x80))),
		_mm256_subs_epu8(p3, _mm256_set1_epi8((char)(0xf0 - 0x80))));
	return _mm256_xor_si256(e, _mm256_and_si256(late, _mm256_set1_epi8((char)0x80)));
}

// The lim bytes at p, lim 64 at most, in v0 and v1 as read, whose high
// bytes (bits of m) are each a character of its own: to UTF-8 at q, many
// letters at once sixteen at a time, or the ASCII between them copied.
// Writes 32 bytes past the output at most; returns where it ends.
__attribute__((target("avx2,sse4.1,popcnt,bmi"), always_inline)) static inline unsigned char *
lone64(const unsigned char *p, int lim, uint64_t m, __m256i v0, __m256i v1, unsigned char *q)
{
	int pos, j;

	if (__builtin_popcountll(m) > 12) {
		bool ctl = between64(v0, v1, 0x80, 0x9f) & m;
		for (int k = 0; k < lim; k += 16) {
			int l = std::min(16, lim - k);
			__m128i v = _mm_loadu_si128((const __m128i *)(p + k));
			if (l < 16)   // past lim: NUL, a byte each, taken back
				v = _mm_and_si128(v, _mm_cmpgt_epi8(_mm_set1_epi8((char)l),
					_mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15)));
			q = (ctl ? expand(v, q) : latin1(v, (unsigned)(m >> k & 0xffff), q)) - (16 - l);
		}
		return q;
	}
	for (pos = 0; m; m &= m - 1) {
		j = __builtin_ctzll(m);
		_mm256_storeu_si256((__m256i *)q, _mm256_loadu_si256((const __m256i *)(p + pos)));
		if (j - pos > 32)
			_mm256_storeu_si256((__m256i *)(q + 32), _mm256_loadu_si256((const __m256i *)(p + pos + 32)));
		q = bytewise(p + j, 1, q + j - pos);
		pos = j + 1;
	}
	for (int k = pos; k < lim; k += 32)
		_mm256_storeu_si256((__m256i *)(q + k - pos), _mm256_loadu_si256((const __m256i *)(p + k)));
	return q + lim - pos;
}

// Strides of 64 bytes from p, while 96 may be read, as blocks() takes
// blocks: ASCII and well-formed sequences as they stand, a sequence the
// stride's end cuts left for the next; lone high bytes apart, each between
// the ASCII around it. Where both forms are, the lone bytes before the
// first lead with a continuation after it, then that lead, alone or a
// sequence, and the next stride after it. Stops before the run's last 64
// bytes, and at a sequence the run's end may cut. Returns the bytes taken.
__attribute__((target("avx2,sse4.1,popcnt,bmi"))) static int
strides(const unsigned char *p, int n, int avail, bool utf8, unsigned char **out)
{
	unsigned char *q = *out;   // a local: a byte stored could be *out, read again after each
	int i = 0, lim, j, t;
	int32_t c;
	uint64_t m, lead;
	__m256i v0, v1;

	for (; i + 64 <= n && i + 96 <= avail; i += lim) {
		v0 = _mm256_loadu_si256((const __m256i *)(p + i));
		v1 = _mm256_loadu_si256((const __m256i *)(p + i + 32));
		m = (uint32_t)_mm256_movemask_epi8(v0) | (uint64_t)(uint32_t)_mm256_movemask_epi8(v1) << 32;
		lim = 64;
		if (!m) {
			_mm256_storeu_si256((__m256i *)q, v0);
			_mm256_storeu_si256((__m256i *)(q + 32), v1);
			q += 64;
			continue;
		}
		lead = utf8 && (m & m >> 1) ? between64(v0, v1, 0xc2, 0xf4) & between64(v0, v1, 0x80, 0xbf) >> 1 : 0;
		if (lead) {
			if (_mm256_testz_si256(_mm256_or_si256(errors(v0, _mm256_setzero_si256()), errors(v1, v0)),
				_mm256_set1_epi8(-1))) {
				t = p[i + 63] >= 0xc0 ? 1 : p[i + 62] >= 0xe0 ? 2 : p[i + 61] >= 0xf0 ? 3 : 0;
				_mm256_storeu_si256((__m256i *)q, v0);
				_mm256_storeu_si256((__m256i *)(q + 32), v1);
				q += 64 - t;
				lim -= t;
				continue;
			}
			j = __builtin_ctzll(lead);
			q = lone64(p + i, j, m & ((1ull << j) - 1), v0, v1, q);
			if ((t = utf8dec(p + i + j, n - i - j, &c)) < 0) {
				i += j;
				break;
			}
			q = leadout(p + i + j, t, q);
			lim = j + std::max(t, 1);
			continue;
		}
		// A high byte last may begin a sequence: it is for the next
		// stride. (Without a branch, as it is a toss-up in dense text.)
		t = utf8 && m >> 63;
		lim -= t;
		q = lone64(p + i, lim, m & ~((uint64_t)t << 63), v0, v1, q);
	}
	*out = q;
	return i;
}
#endif

// UTF-8 out: in strides and blocks where it can, else a
// character at a time up to the next block. After the strides the blocks
// see at most a stride, so that the strides soon come back.
static int
runutf8(const unsigned char *p, int n, int avail, bool final, bool utf8, unsigned char **out)
{
	unsigned char *q = *out;
	int i = 0, k, w, end;
	int32_t c;

	while (i < n) {
#ifdef __SSE2__
		if (presentvec >= 32)
			i += strides(p + i, n - i, avail - i, utf8, &q);
		if (presentvec >= 16) {
			w = presentvec >= 32 ? 64 : n;
			i += k = blocks(p + i, n - i, avail - i, final, utf8, w, &q);
			if (k >= w || i == n)
				continue;
		}
#endif
		for (end = std::min(n, i + 16); i < end; i += k) {
			if (!(k = chardec(p + i, n - i, utf8, final, &c)))
				goto cut;
			if (k > 1)
				memcpy(q, p + i, k);
			else
				memcpy(q, w8[p[i]], 4);
			q += k > 1 ? k : w8[p[i]][3];
		}
	}
cut:
	*out = q;
	return i;
}

// Into another set, or code page 850 of UTF-8: ASCII sixteen at a time,
// the rest a character at a time.
static int
runother(transcoder *t, const unsigned char *p, int n, bool final, bool utf8, unsigned char **out)
{
	unsigned char *q = *out;
	int i = 0, k;
	int32_t c;

	while (i < n) {
#ifdef __SSE2__
		for (__m128i v; i + 16 <= n && !_mm_movemask_epi8(v = _mm_loadu_si128((const __m128i *)(p + i)));
		     i += 16, q += 16)
			_mm_storeu_si128((__m128i *)q, v);
#endif
		if (i == n || !(k = chardec(p + i, n - i, utf8, final, &c)))
			break;
		q += transcodechar(t, c, q);
		i += k;
	}
	*out = q;
	return i;
}

// The byte of c in a set of single bytes, from what was learnt.
static inline unsigned char
singleof(transcoder *t, int32_t c)
{
	unsigned char b[8];

	if (c >= 0x10000)
		return transcodechar(t, c, b), b[0];
	if (!t->one[c]) {
		transcodechar(t, c, b);
		t->one[c] = b[0];
	}
	return t->one[c];
}

// Into a set of single bytes: ASCII sixteen at a time, each other
// character its byte from a table, the sequences of two bytes and the
// Windows-1252 bytes decoded here, the rest by chardec.
static int
runsingle(transcoder *t, const unsigned char *p, int n, bool final, bool utf8, unsigned char **out)
{
	unsigned char *q = *out;
	int i = 0, k;
	int32_t c;
	unsigned b;

	while (i < n) {
#ifdef __SSE2__
		while (i + 16 <= n) {
			__m128i v = _mm_loadu_si128((const __m128i *)(p + i));
			unsigned m = (unsigned)_mm_movemask_epi8(v);
			_mm_storeu_si128((__m128i *)q, v);
			k = m ? __builtin_ctz(m) : 16;
			i += k;
			q += k;
			if (m)
				break;
		}
		if (i == n)
			break;
#endif
		b = p[i];
		if (b < 0x80) {
			*q++ = (unsigned char)b;
			i++;
			continue;
		}
		if (!utf8 || b < 0xc2 || b > 0xf4) {
			*q++ = singleof(t, winof[b]);
			i++;
			continue;
		}
		if (b < 0xe0 && i + 1 < n && (p[i + 1] & 0xc0) == 0x80) {
			*q++ = singleof(t, (int32_t)(b & 0x1f) << 6 | (p[i + 1] & 0x3f));
			i += 2;
			continue;
		}
		if (b < 0xf0 && i + 2 < n && (p[i + 1] & 0xc0) == 0x80 && (p[i + 2] & 0xc0) == 0x80 &&
		    (b != 0xe0 || p[i + 1] >= 0xa0) && (b != 0xed || p[i + 1] < 0xa0)) {
			*q++ = singleof(t, (int32_t)(b & 0x0f) << 12 | (p[i + 1] & 0x3f) << 6 | (p[i + 2] & 0x3f));
			i += 3;
			continue;
		}
		if (!(k = chardec(p + i, n - i, utf8, final, &c)))
			break;
		*q++ = singleof(t, c);
		i += k;
	}
	*out = q;
	return i;
}

// The DOS console's bytes, a byte a character.
static int
runcp850(const unsigned char *p, int n, unsigned char **out)
{
	for (int i = 0; i < n; i++)
		(*out)[i] = translatable[p[i]];
	*out += n;
	return n;
}

int
transcoderoom(const transcoder *t, int n)
{
	return t->charset == out_utf8 ? 3 * n + 64 : t->charset == out_cp850 ? n : 7 * n + 16;
}

int
transcode(transcoder *t, const unsigned char *p, int n, int avail, bool final, bool utf8, unsigned char *out,
	int *made)
{
	unsigned char *q = out;
	int m;

	switch (t->charset) {
	case out_utf8:
		m = runutf8(p, n, avail, final, utf8, &q);
		break;
	case out_cp850:
		m = utf8 ? runother(t, p, n, final, utf8, &q) : runcp850(p, n, &q);
		break;
	default:
		m = t->single ? runsingle(t, p, n, final, utf8, &q) : runother(t, p, n, final, utf8, &q);
		break;
	}
	*made = (int)(q - out);
	return m;
}
