#include "interp.h"

#include <string.h>

#include <initializer_list>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "chars.h"
#include "keys.h"
#include "pace.h"
#include "place.h"
#include "platform.h"
#include "present.h"
#include "source.h"

void (*marknote)(int what, int c);
int64_t textchars;
int64_t shown;
bool utf8in = true;
bool stepwise;
void (*onhash)();
void (*onopen)();

bool fresh;
int32_t stepchar;
bool stepescaped;

static keydef *sel;      // the key that numbers go to, inside a bracket
static int64_t num;      // the pending number, clamped to 32 bits
static bool digits;      // a digit came since the last completed number
static int ignored;      // an ignored sign or blank just before, for pacekit

static void
note(int what, int c = 0)
{
	if (marknote)
		marknote(what, c);
}

static void
complete()
{
	if (!digits || !sel)
		return;
	if (sel->count == 0)
		sel->delay = (int32_t)num;
	if (sel->count < maxvalues) {
		sel->values[sel->count++] = (float)num;
		note(note_value, sel->key);
	} else
		note(note_full, sel->key);
	num = 0;
	digits = false;
}

static keydef *
lookup(int c)
{
	for (keydef *k = def; k < def + nkeys; k++)
		if (k->key == c)
			return k;
	return nullptr;
}

/*
 * Markup, read one byte at a time:
 *
 *	\x	prints x as it is; only c and p fire after it
 *	]	outside a bracket prints nothing; c still fires
 *	[ ... ]	a bracket, one character step that prints nothing:
 *	  a-z	  names a key (c p w l b s) and makes it the only one active
 *		  with the others named here, its delay, list and modulator
 *		  cleared; a letter naming no key selects nothing. A number
 *		  pending for a selected key first completes and the key is
 *		  deselected.
 *	  0-9	  digits of the pending number. With no key selected they
 *		  stay pending and join the next digits: [12c5] gives 125.
 *	  /	  completes the number: the first is the delay, all go to
 *		  the key's value list.
 *	  A-Z	  completes the number and sets the selected key's
 *		  modulator: E cycles, R is random, S follows a sine; any
 *		  other capital clears it.
 *	  else	  ignored, so [c1 000] is 1000 and [c-5] is 5
 *
 * A bracket naming only p keeps the keys active before it.
 */
static bool
bracket(unsigned char *q)
{
	keydef *k;
	unsigned char c;

	note(note_bracket);   // while the keys are still those before it
	mode = 0;
	sel = nullptr;
	num = 0;
	digits = false;
	ignored = 0;
	for (;;) {
		if (!getnext(&c)) {
			note(note_endbracket);
			return false;
		}
		if (c == ']') {
			complete();
			*q = c;
			note(note_bracketend);
			return true;
		}
		note(note_inside, c);
		if (c == '/')
			complete();
		else if (c >= 'a' && c <= 'z') {
			if (digits && sel) {
				complete();
				sel = nullptr;
			}
			if ((k = lookup(c))) {
				mode |= k->bit;
				sel = k;
				k->delay = 0;
				k->func = nullptr;
				k->index = 0;
				k->count = 0;
			} else
				note(note_nokey, c);
		} else if (c >= 'A' && c <= 'Z') {
			complete();
			if (!sel)
				note(note_nosel, c);
			else if (!(sel->func = getfunc(c)))
				note(note_capital, c);
		} else if (c >= '0' && c <= '9') {
			if (!sel && !digits)
				note(note_stray, c);
			else if (ignored)
				note(note_signed, ignored);
			num = num * 10 + (c - '0');
			if (num > INT32_MAX)
				num = INT32_MAX;
			digits = true;
		}
		ignored = (c == '-' || c == '+' || c == ' ' || c == '\t') && (sel || digits) ? c : 0;
	}
}

// One character of the text: a well-formed UTF-8 sequence when the text
// may be UTF-8, else one byte as Windows-1252. The bytes after a first one
// are looked at, and taken only when they make a sequence with it. A
// byte-order mark that opens the text is no character.
static bool
peeked(void *, int i, unsigned char *b)
{
	return peekat(i - 1, b);
}

static bool
getchr(int32_t *c)
{
	unsigned char b[4];
	int d;

	if (!getnext(&b[0]))
		return false;
	*c = b[0];
	if (b[0] >= 0x80) {
		d = charfrom(b, utf8in, peeked, nullptr, c);
		for (int i = 1; i < d; i++)
			getnext(&b[i]);
		srccol -= d - 1;   // a column a character
		if (d == 1 && towin(*c) != b[0])
			note(note_undefined, b[0]);
	}
	if (fresh && *c == 0xfeff && utf8in) {
		fresh = false;
		return getchr(c);
	}
	fresh = false;
	return true;
}

bool
step()
{
	int32_t q, x = 0;
	int32_t saved;
	bool end = false;
	const char *s;
	unsigned char close;

	stepchar = -1;
	if (!getchr(&q))
		return false;
	stepescaped = q == '\\';
	if (q == '\\' && !getchr(&x)) {
		note(note_endescape);
		end = true;
	}
	saved = mode;
	if (q == '[' && !bracket(&close))
		end = true;
	else if (q == '[')
		q = close;
	if (mode == def[keyp].bit)
		mode = saved | def[keyp].bit;
	if (end)
		q = 0;   // no character: nothing printed, no w l b s
	else if (q != ']') {
		settle(true);
		if (skipping || pc.moves)
			return false;
		stepchar = q == '\\' ? x : q;
		textchars++;
		if (!silent) {
			present(tv, stepchar);
			shown++;
			if (!replay && !hurry)
				stepped();
		}
	}

	if (mode & def[keyc].bit)
		fire(&def[keyc]);
	if (mode & def[keyp].bit) {
		wt(def[keyp].delay);
		mode &= ~def[keyp].bit;
	}
	for (keydef *k = def + 2; k < def + nkeys; k++)
		if (mode & k->bit)
			for (s = k->chars; *s; s++)
				if ((unsigned char)*s == q)
					fire(k);
	note(note_step);
	return !end;
}

// What the full-speed path does with a byte of a plain text: pass it on,
// drop it (13 in a file, as the file reads it), or stop and leave it to a
// whole character step (markup; 26 ends a file, NUL the built-in text).
enum { plain, drop, stop };

static unsigned char fileclass[256], stringclass[256];

static void
classify()
{
	for (unsigned char c : { '[', ']', '\\' })
		fileclass[c] = stringclass[c] = stop;
	fileclass[26] = stringclass[0] = stop;
	fileclass[13] = drop;
}

// How many bytes from p on are plain, 32 or 16 at a time while it can:
// none of the markup bytes, nor a or b, the two the source treats apart.
#ifdef __SSE2__
__attribute__((target("avx2"))) static int
plainrun32(const unsigned char *p, int n, unsigned char a, unsigned char b)
{
	const __m256i open = _mm256_set1_epi8('['), back = _mm256_set1_epi8('\\');
	const __m256i close = _mm256_set1_epi8(']');
	const __m256i va = _mm256_set1_epi8((char)a), vb = _mm256_set1_epi8((char)b);
	int i = 0;

	for (; i + 32 <= n; i += 32) {
		__m256i v = _mm256_loadu_si256((const __m256i *)(p + i));
		__m256i m = _mm256_or_si256(
			_mm256_or_si256(_mm256_cmpeq_epi8(v, open), _mm256_cmpeq_epi8(v, back)),
			_mm256_or_si256(_mm256_cmpeq_epi8(v, close), _mm256_cmpeq_epi8(v, va)));
		unsigned hit = (unsigned)_mm256_movemask_epi8(_mm256_or_si256(m, _mm256_cmpeq_epi8(v, vb)));
		if (hit)
			return i + __builtin_ctz(hit);
	}
	return i;
}
#endif

static int
plainrun(const unsigned char *p, int n, const unsigned char *what, unsigned char a, unsigned char b)
{
	int i = 0;

#ifdef __SSE2__
	const __m128i open = _mm_set1_epi8('['), back = _mm_set1_epi8('\\');
	const __m128i close = _mm_set1_epi8(']');
	const __m128i va = _mm_set1_epi8((char)a), vb = _mm_set1_epi8((char)b);

	if (presentvec >= 32 && (i = plainrun32(p, n, a, b)) + 32 <= n)
		return i;
	for (; i + 16 <= n; i += 16) {
		__m128i v = _mm_loadu_si128((const __m128i *)(p + i));
		__m128i m = _mm_or_si128(
			_mm_or_si128(_mm_cmpeq_epi8(v, open), _mm_cmpeq_epi8(v, back)),
			_mm_or_si128(_mm_cmpeq_epi8(v, close), _mm_cmpeq_epi8(v, va)));
		unsigned hit = _mm_movemask_epi8(_mm_or_si128(m, _mm_cmpeq_epi8(v, vb)));
		if (hit)
			return i + __builtin_ctz(hit);
	}
#endif
	while (i < n && what[p[i]] == plain)
		i++;
	return i;
}

// How many characters n plain bytes hold: in UTF-8 all but the bytes
// that go on a sequence. (A stray one of those is a character of its own,
// left out: a figure for the status line, not for the screen.)
int64_t
characters(const unsigned char *p, int n)
{
	int64_t c = n;
	int i = 0;

	if (!utf8in)
		return n;
#ifdef __SSE2__
	// Continuation bytes counted in each lane, 255 blocks at most before
	// a lane could wrap, then summed: no popcount, which without a flag
	// for it is a call.
	const __m128i cont = _mm_set1_epi8(-64);   // 0x80 to 0xbf lie below, as signed bytes
	while (i + 16 <= n) {
		__m128i lanes = _mm_setzero_si128();
		for (int b = 0; b < 255 && i + 16 <= n; b++, i += 16) {
			__m128i v = _mm_loadu_si128((const __m128i *)(p + i));
			lanes = _mm_sub_epi8(lanes, _mm_cmpgt_epi8(cont, v));
		}
		__m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
		c -= _mm_cvtsi128_si64(sums) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums));
	}
#endif
	for (; i < n; i++)
		c -= (p[i] & 0xc0) == 0x80;
	return c;
}

// With no key active a plain text waits for nothing: show the ordinary
// bytes ahead in one go, as their character steps would. The bytes a file
// drops are left out of the run, which a UTF-8 sequence goes on across, as
// it does in the steps. A stray ']' and an empty bracket are steps that
// show and wait for nothing: they are passed over, and end a sequence.
static bool
fullspeed()
{
	static unsigned char run[sizeof F.buf + 96];
	const unsigned char *p, *from;
	const unsigned char *what = stringmode ? stringclass : fileclass;
	unsigned char a = stringmode ? 0 : 13, b = stringmode ? 0 : 26;
	int n, avail, i, k, t, m;
	bool took = false;

	for (;;) {
		settle(true);
		// '.' lets one character go: the steps take it.
		if (skipping || pc.moves || pc.steps || (n = getspan(&p, &avail)) == 0)
			return took;
		i = t = plainrun(p, n, what, a, b);
		from = p;
		while (i < n && what[p[i]] == drop) {
			while (i < n && what[p[i]] == drop)
				i++;
			if (from == p) {
				memcpy(run, p, t);
				from = run;
			}
			k = plainrun(p + i, n - i, what, a, b);
			memcpy(run + t, p + i, k);
			t += k;
			i += k;
		}
		m = presentrun(tv, from, t, from == p ? avail : t + 96, i < n);
		shown += m;
		if (pc.canbar)   // only the status row asks
			textchars += characters(from, m);
		// A sequence cut short by the end of the bytes at hand waits
		// for more, as the bytes it was gathered from.
		for (k = t - m; k > 0; k -= what[p[i]] != drop)
			i--;
		skipspan(i);
		took |= i > 0;
		if (m < t || i == n)
			return took;
		if (p[i] == ']')
			skipspan(1);
		else if (p[i] == '[' && i + 1 < n && p[i + 1] == ']')
			skipspan(2);
		else
			return took;
		took = true;
	}
}

int
readfile(const char *path)
{
	if (!stringmode && !topen(&F, path))
		return 1;
	if (!stringmode && onopen)
		onopen();
	if (!fileclass[(unsigned char)'['])
		classify();
	textstart();
	if (hashplain && onhash)
		onhash();
	fresh = true;
	placestart();
	// Steps, and runs at full speed where nothing waits; a move is made
	// between steps, or from the start of one it cut short.
	for (;;) {
		placeat();
		if (pc.moves && !placemove())
			break;
		if (skipping)
			break;
		// A move asked while the run waited is made before the next step.
		if (mode == 0 && !crypted && !marknote && !fresh && !stepwise && !hurry && !pc.steps && (fullspeed() || pc.moves))
			continue;
		if (step())
			placestepped();
		else if (!pc.moves)
			break;
		else if (!placemove())
			break;
	}
	placeend();
	if (!stringmode)
		tclose(&F);
	settle(true);
	conflush();
	return 0;
}
