#include "interp.h"

#include <limits.h>
#include <string.h>

#include <algorithm>
#include <initializer_list>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "chars.h"
#include "keys.h"
#include "reading.h"
#include "pace.h"
#include "platform.h"
#include "present.h"
#include "sentence.h"
#include "source.h"

static void
note(reading *r, int what, int c = 0)
{
	if (r->marknote)
		r->marknote(r, what, c);
}

static void
complete(reading *r)
{
	if (!r->digits || !r->sel)
		return;
	if (r->sel->count == 0)
		r->sel->delay = (int32_t)r->num;
	if (r->sel->count < maxvalues) {
		r->sel->values[r->sel->count++] = (float)r->num;
		note(r, note_value, r->sel->key);
	} else
		note(r, note_full, r->sel->key);
	r->num = 0;
	r->digits = false;
}

// getnext, for a file's plain byte already in its buffer: taken there,
// as the file and the source would take it.
static inline bool
nextbyte(reading *r, unsigned char *c)
{
	tfile *f = r->in;
	unsigned char b;

	if (r->stringmode || r->crypted || f->binary || f->eof || f->pos >= f->len ||
	    (b = f->buf[f->pos]) == 13 || b == 26 || b == '\n')
		return getnext(r, c);
	*c = b;
	f->pos++;
	f->back = true;
	r->srccol++;
	return true;
}

static keydef *
lookup(reading *r, int c)
{
	for (keydef *k = r->def; k < r->def + nkeys; k++)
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
 *	  0-9	  r->digits of the pending number. With no key selected they
 *		  stay pending and join the next r->digits: [12c5] gives 125.
 *	  /	  completes the number: the first is the delay, all go to
 *		  the key's value list.
 *	  A-Z	  completes the number and sets the selected key's
 *		  modulator: E cycles, R is random, S follows a sine; any
 *		  other capital clears it.
 *	  else	  r->ignored, so [c1 000] is 1000 and [c-5] is 5
 *
 * A bracket naming only p keeps the keys active before it.
 */
static bool
bracket(reading *r, unsigned char *q)
{
	keydef *k;
	unsigned char c;

	note(r, note_bracket);   // while the keys are still those before it
	r->mode = 0;
	r->sel = nullptr;
	r->num = 0;
	r->digits = false;
	r->ignored = 0;
	for (;;) {
		if (!nextbyte(r, &c)) {
			note(r, note_endbracket);
			return false;
		}
		if (c == ']') {
			complete(r);
			*q = c;
			note(r, note_bracketend);
			return true;
		}
		note(r, note_inside, c);
		if (c == '/')
			complete(r);
		else if (c >= 'a' && c <= 'z') {
			if (r->digits && r->sel) {
				complete(r);
				r->sel = nullptr;
			}
			if ((k = lookup(r, c))) {
				r->mode |= k->bit;
				r->sel = k;
				k->delay = 0;
				k->func = nullptr;
				k->index = 0;
				k->count = 0;
			} else
				note(r, note_nokey, c);
		} else if (c >= 'A' && c <= 'Z') {
			complete(r);
			if (!r->sel)
				note(r, note_nosel, c);
			else if (!(r->sel->func = getfunc(c)))
				note(r, note_capital, c);
		} else if (c >= '0' && c <= '9') {
			if (!r->sel && !r->digits)
				note(r, note_stray, c);
			else if (r->ignored)
				note(r, note_signed, r->ignored);
			r->num = r->num * 10 + (c - '0');
			if (r->num > INT32_MAX)
				r->num = INT32_MAX;
			r->digits = true;
		}
		r->ignored = (c == '-' || c == '+' || c == ' ' || c == '\t') && (r->sel || r->digits) ? c : 0;
	}
}

// One character of the text: a well-formed UTF-8 sequence when the text
// may be UTF-8, else one byte as Windows-1252. The bytes after a first one
// are looked at, and taken only when they make a sequence with it. A
// byte-order mark that opens the text is no character.
static bool
peekafter(void *r, int i, unsigned char *b)
{
	return peekat((reading *)r, i - 1, b);
}

static bool
getchr(reading *r, int32_t *c)
{
	unsigned char b[4];
	int d;

	if (!nextbyte(r, &b[0]))
		return false;
	*c = b[0];
	if (b[0] >= 0x80) {
		d = charfrom(b, r->utf8, peekafter, r, c);
		for (int i = 1; i < d; i++)
			getnext(r, &b[i]);
		r->srccol -= d - 1;   // a column a character
		if (d == 1 && towin(*c) != b[0])
			note(r, note_undefined, b[0]);
	}
	if (r->fresh && *c == 0xfeff && r->utf8) {
		r->fresh = false;
		return getchr(r, c);
	}
	r->fresh = false;
	return true;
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

// The text ahead of what is being shown, for the wrap to find where a
// word ends: through the bytes read, as the steps would take them, markup
// and escapes gone over, never reading or waiting for more.
struct lookon {
	reading *r;
	const unsigned char *p;   // the stored bytes held
	int n, i;                 // ...how many, and the next
	unsigned char x, d[8];    // the key stream there, for a scrambled text
	bool cut;                 // a character ran past the bytes held
	bool past;                // ...those after them in a file are read
	unsigned char *more;      // ...into here, morelen of them
	int morelen;
	bool short_;              // ...up to the file's end
	int left;                 // bytes it may take yet, then as if not at hand
};

// The next byte as getnext would give it: -1 past the bytes held, -2 at
// the text's end.
static int
lookbyte(lookon *k)
{
	reading *r = k->r;
	unsigned char c;

	if (k->left-- <= 0)
		return -1;
	for (;;) {
		// Past the buffer, a file read again from any place is read on
		// a little, never a pipe.
		if (k->i == k->n && !k->past && !r->stringmode) {
			int got = tpast(r->in, k->more, k->morelen);
			k->past = true;
			k->short_ = got < k->morelen;
			if (got > 0)
				k->p = k->more, k->n = got, k->i = 0;
		}
		if (k->i == k->n)
			return !r->stringmode && ((k->past && k->short_ && r->in->seekable) || tall(r->in)) ? -2 : -1;
		c = k->p[k->i++];
		if (r->stringmode && c == 0)
			return -2;
		if (!r->stringmode && !r->in->binary && c == 13)
			continue;
		if (!r->stringmode && !r->in->binary && c == 26)
			return -2;
		return r->crypted ? descrambled(&k->x, k->d, c) : c;
	}
}

static bool
lookmore(void *ctx, int i, unsigned char *b)
{
	lookon *k = (lookon *)ctx, t = *k;
	int c = 0;

	while (i-- > 0 && (c = lookbyte(&t)) >= 0)
		;
	k->cut |= c == -1;
	*b = (unsigned char)c;
	return c >= 0;
}

// The next step ahead as the steps would take it: 1 with its character c,
// escaped or not; 0 for markup, which shows nothing; or lookbyte's -1 or -2.
static int
lookchar(lookon *k, int32_t *c, bool *escaped)
{
	unsigned char u[4];
	int b, d;

	*escaped = false;
	if ((b = lookbyte(k)) == '[') {
		while ((b = lookbyte(k)) >= 0 && b != ']')
			;
		return b < 0 ? b : 0;
	}
	if (b == ']')
		return 0;   // a stray end of a bracket
	if (b == '\\') {
		*escaped = true;
		b = lookbyte(k);
	}
	if (b < 0)
		return b;
	*c = u[0] = (unsigned char)b;
	if (b >= 0x80) {
		d = charfrom(u, k->r->utf8, lookmore, k, c);
		if (k->cut)
			return -1;
		while (--d > 0)
			lookbyte(k);
	}
	return 1;
}

// A view of whole sentences lets each out at the step of its last
// character, before its waits: the steps ahead, looked at in the bytes at
// hand without taking them, begin the next sentence (or paragraph) before
// they show anything but blanks and line ends, or the text ends there.
// Where those bytes do not tell (a pipe that has not brought them yet, a
// long run of blanks), it goes out late, at the step that begins the next.
enum { lookmost = 4096 };   // bytes looked at ahead, at most

// 1 when the character the step just showed is the last of its sentence,
// 0 when it is not, -1 when the bytes at hand do not tell.
static int
lastofsentence(reading *r)
{
	unsigned char more[1024];
	lookon k = { r, nullptr, 0, 0, r->keyx, {}, false, false, more, sizeof more, false, lookmost };
	sentences s = r->v->sent.at;
	int32_t c;
	bool esc;
	int got;

	k.n = heldspan(r, &k.p);
	memcpy(k.d, r->keyd, 8);
	for (;;) {
		if ((got = lookchar(&k, &c, &esc)) < 0)
			return got == -2 ? 1 : -1;
		if (got == 0)
			c = -1;
		if (sentencestep(&s, c, esc))
			return 1;
		int kind = charkind(c, esc);
		if (kind != c_blank && kind != c_line && kind != c_markup)
			return 0;
	}
}

// At each step in a view of whole sentences, before it shows c (-1: the
// step shows nothing): the sentence before goes out here if it could not
// be told to end sooner.
static void
sentencebefore(reading *r, int32_t c, bool escaped)
{
	view *v = r->v;
	int k = charkind(c, escaped);

	if (sentencestep(&v->sent.at, c, escaped) && v->sent.pending)
		presentsentence(v);
	if (k != c_blank && k != c_line && k != c_markup)
		v->sent.pending = false;
}

// ...and after it showed c: out at once if it is the sentence's last.
static void
sentenceafter(reading *r, int32_t c, bool escaped)
{
	view *v = r->v;
	int k = charkind(c, escaped), last;

	if (k == c_blank || k == c_line)
		return;
	if ((last = lastofsentence(r)) > 0)
		presentsentence(v);
	v->sent.pending = last < 0;
}

// The columns from where the bytes shown end (back bytes before it, as
// shown, the drops between left out) to the end of their word, up to
// room + 1 of them; -1 when that end is not at hand.
static int
wordrest(void *ctx, int room, int back)
{
	reading *r = (reading *)ctx;
	unsigned char more[1024];
	lookon k = { r, nullptr, 0, r->aheadfrom, r->keyx, {}, false, false, more, sizeof more, false, INT_MAX };
	int32_t c;
	bool esc;
	int cols = 0, got, w;

	k.n = heldspan(r, &k.p);
	k.i = std::min(k.i, k.n);
	const unsigned char *what = r->stringmode ? stringclass : fileclass;
	while (back > 0 && k.i > 0)
		back -= what[k.p[--k.i]] != drop;
	memcpy(k.d, r->keyd, 8);
	// Printable ASCII other than markup is a column a byte, as
	// presentcols has it: no look at each through lookchar.
	for (; !r->crypted && cols <= room && k.i < k.n && k.p[k.i] > ' ' && k.p[k.i] < 0x7f &&
	       k.p[k.i] != '[' && k.p[k.i] != ']' && k.p[k.i] != '\\'; k.i++, k.left--)
		cols++;
	for (; cols <= room; cols += w) {
		w = 0;
		if ((got = lookchar(&k, &c, &esc)) == 0)
			continue;   // markup shows nothing
		if (got < 0)
			return got == -1 ? -1 : cols;
		if ((w = presentcols(r->v, c)) < 0)
			break;
	}
	return cols;
}

// A step's character shown, the wrap looking on to its word's end through
// the text after it.
static void
showstep(reading *r, int32_t c)
{
	r->aheadfrom = 0;
	r->v->ahead.rest = wordrest;
	r->v->ahead.ctx = r;
	present(r->v, c);
	r->v->ahead.rest = nullptr;
}

bool
step(reading *r)
{
	int32_t q, x = 0;
	int32_t saved;
	bool end = false;
	const char *s;
	unsigned char close;

	r->stepchar = -1;
	if (!getchr(r, &q))
		return false;
	r->stepescaped = q == '\\';
	if (q == '\\' && !getchr(r, &x)) {
		note(r, note_endescape);
		end = true;
	}
	saved = r->mode;
	if (q == '[' && !bracket(r, &close))
		end = true;
	else if (q == '[')
		q = close;
	if (r->mode == r->def[keyp].bit)
		r->mode = saved | r->def[keyp].bit;
	if (end)
		q = 0;   // no character: nothing printed, no w l b s
	else if (q != ']') {
		settle(r);
		if (r->pacing == pace_ended || pc.moves)
			return false;
		r->stepchar = q == '\\' ? x : q;
		r->textchars++;
		letgo(r);
		if (r->pacing != pace_silent) {
			if (r->v->lk.whole)
				sentencebefore(r, r->stepchar, r->stepescaped);
			showstep(r, r->stepchar);
			if (r->v->lk.whole)
				sentenceafter(r, r->stepchar, r->stepescaped);
			r->shown++;
			if (r->pacing == pace_live)
				stepped();
		}
	} else if (r->pacing != pace_silent && r->v->lk.whole)
		sentencebefore(r, -1, false);

	if (r->mode & r->def[keyc].bit)
		fire(r, &r->def[keyc]);
	if (r->mode & r->def[keyp].bit) {
		if (!(r->holds & hold_pause) || r->def[keyp].delay <= 0)
			wt(r, r->def[keyp].delay);
		else
			holdat(r);
		r->mode &= ~r->def[keyp].bit;
	}
	for (keydef *k = r->def + 2; k < r->def + nkeys; k++)
		if (r->mode & k->bit)
			for (s = k->chars; *s; s++)
				if ((unsigned char)*s == q)
					fire(r, k);
	note(r, note_step);
	return !end;
}

// The most a key can wait for a character, whatever its modulator draws.
static double
mostwait(const keydef *k)
{
	double w = k->delay < 0 ? -(double)k->delay : k->delay;

	for (int i = 0; k->func && i < k->count; i++)
		w += k->values[i] < 0 ? -k->values[i] : k->values[i];
	return w + (k->func != nullptr);
}

// The active keys: the most they wait for a character together, and in
// fires, by character, the bits of those that fire after it; *sways where
// one is a sine.
static double
activekeys(const reading *r, unsigned char fires[128], bool *sways)
{
	double each = 0;

	*sways = false;
	for (const keydef *d = r->def; d < r->def + nkeys; d++)
		if (r->mode & d->bit) {
			each += mostwait(d);
			*sways |= d->func == sin_func;
			for (const char *s = d->chars; *s; s++)
				fires[(unsigned char)*s] |= (unsigned char)(1 << (d - r->def));
		}
	return each;
}

int64_t
pacedsteps(reading *r, int64_t most, sentences *watched, bool *ended)
{
	tfile *f = r->in;
	int64_t n = 0;
	unsigned char c, fires[128] = {};   // bits of the keys after whose characters they fire
	sentences at = {};
	double each;
	bool sways;
	keyrun run;                         // the waits, added as fire() does

	*ended = false;
	if (!r->steprun || r->stringmode || r->crypted || r->fresh || r->pacing != pace_live || r->holds ||
	    !r->v || r->v->lk.whole || r->marknote || !r->mode || (r->mode & r->def[keyp].bit) || pc.moves || pc.steps)
		return 0;
	each = activekeys(r, fires, &sways);
	runbegin(r, &run, (double)std::min<int64_t>(most, f->len - f->pos) * each);
	// A sine reads the clock between the steps' sleeps: fire() reads it.
	run.fast = run.fast && !sways;
	for (; n < most && !f->eof && f->pos < f->len; n++) {
		c = f->buf[f->pos];
		if (c >= 0x80 || c == '[' || c == ']' || c == '\\' || c == 13 || c == 26)
			break;
		// The sentences as the step leaves them: the first's start is told.
		if (watched && (at = *watched, sentencestep(&at, c, false)) && n > 0)
			break;
		// The step, as step() and getnext take it.
		f->pos++;
		f->back = true;
		if (c == '\n') {
			r->srcline++;
			r->srccol = 0;
		} else
			r->srccol++;
		r->stepchar = -1;
		r->stepescaped = false;
		runstep(r, &run);
		if (r->pacing == pace_ended || pc.moves) {
			*ended = true;
			n++;
			break;
		}
		r->stepchar = c;
		r->textchars++;
		letgo(r);
		showstep(r, c);
		r->shown++;
		stepped();
		if (r->mode & r->def[keyc].bit)
			runfire(r, &run, &r->def[keyc]);
		for (int j = 2; fires[c] && j < nkeys; j++)
			if (fires[c] & 1 << j)
				runfire(r, &run, &r->def[j]);
		if (watched)
			*watched = at;
		// Whatever the waits heard is for the next step to take.
		if (pc.moves || pc.steps || r->pacing != pace_live) {
			n++;
			break;
		}
	}
	runend(r, &run);
	return n;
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
characters(const unsigned char *p, int n, bool utf8)
{
	int64_t c = n;
	int i = 0;

	if (!utf8)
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

// For a listener: how many of the n plain bytes at p come before the
// first that is a character of its own and no Windows-1252 one, which the
// steps take, so that it hears of it.
static int
heardlim(const reading *r, const unsigned char *p, int n)
{
	int j = 0, d, k;
	int32_t c;

	for (;; j++) {
#ifdef __SSE2__
		for (; j + 16 <= n; j += 16) {
			__m128i v = _mm_loadu_si128((const __m128i *)(p + j));
			__m128i m = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8((char)0x81)),
				_mm_cmpeq_epi8(v, _mm_set1_epi8((char)0x8d))), _mm_or_si128(_mm_cmpeq_epi8(v,
				_mm_set1_epi8((char)0x8f)), _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8((char)0x90)),
				_mm_cmpeq_epi8(v, _mm_set1_epi8((char)0x9d)))));
			if (_mm_movemask_epi8(m))
				break;
		}
#endif
		for (; j < n && (p[j] < 0x80 || towin(fromwin(p[j])) == p[j]); j++)
			;
		if (j == n || !r->utf8)
			return j;
		// One a sequence holds, from a lead before it, is none; a
		// sequence the bytes cut short is left whole.
		for (d = 1; d <= 3 && d <= j && (p[j - d] & 0xc0) == 0x80; d++)
			;
		if (d > 3 || d > j || p[j - d] < 0xc2 || (k = utf8dec(p + j - d, n - (j - d), &c)) == 0 || (k > 0 && k <= d))
			return j;
		if (k < 0)
			return j - d;
	}
}

// Where the source stands after the n plain bytes at p, as their steps
// would leave it for a listener: the line, and the characters on it.
static void
passed(reading *r, const unsigned char *p, int n)
{
	int i = 0, k, after = -1;   // after the last line end
	int64_t lines = 0, col;
	int32_t c;

	// In locals, that the bytes' stores cannot alias.
#ifdef __SSE2__
	for (; i + 16 <= n; i += 16) {
		unsigned m = (unsigned)_mm_movemask_epi8(_mm_cmpeq_epi8(_mm_loadu_si128((const __m128i *)(p + i)),
			_mm_set1_epi8('\n')));
		if (m)
			after = i + 32 - __builtin_clz(m);
		for (; m; m &= m - 1)
			lines++;
	}
#endif
	for (; i < n; i++)
		if (p[i] == '\n') {
			lines++;
			after = i + 1;
		}
	if (after >= 0) {
		r->srcline += lines;
		col = 0;
		i = after;
	} else {
		col = r->srccol;
		i = 0;
	}
	for (; i < n; i += k, col++)
		k = p[i] < 0x80 ? 1 : chardec(p + i, n - i, r->utf8, true, &c);
	r->srccol = col;
}

// The sentence rule's kinds of characters as quietlim() looks for them,
// worked out once from the rule.
static struct {
	bool known;
	// The characters below U+10000 that are anything but text to the
	// rule, by a bit each.
	unsigned char noted[0x10000 / 8];
#ifdef __SSE2__
	// The ASCII that is a mark or a line end and the blanks, for sixteen
	// bytes at a time (six and four at most; the unused the first again);
	// each byte alone, as a character of its own, a mark or line end (2),
	// a blank (1), or text (0).
	unsigned char stops[6], blanks[4], lone[256];
	bool many;                  // ...more than six or four: none at a time
	// What makes a high byte more than text: the last two bytes of a
	// sequence that is, or a byte that is alone, unless the lead of two
	// bytes before it takes it. Where a block and the bytes after it have
	// none, its high bytes are text, however they make characters.
	unsigned char marked[4][2], alone[2];
	bool unmarked;              // ...four and two at most: blocks looked at so
	// Each of those bytes in every lane.
	__m128i vstops[6], vblanks[4], vmarked[4][2], valone[2];
#endif
} rule;

static void
rulemaps()
{
	int32_t c;
	int k;

	for (c = 0; c < 0x10000; c++)
		if ((k = charkind(c, false)) == c_mark || k == c_line || k == c_blank)
			rule.noted[c >> 3] |= (unsigned char)(1 << (c & 7));
#ifdef __SSE2__
	int ns = 0, nb = 0, nm = 0, na = 0;
	for (c = 0; c < 0x80; c++) {
		k = charkind(c, false);
		if (k == c_mark || k == c_line)
			ns < 6 ? (void)(rule.stops[ns++] = (unsigned char)c) : (void)(ns = 7);
		else if (k == c_blank)
			nb < 4 ? (void)(rule.blanks[nb++] = (unsigned char)c) : (void)(nb = 5);
	}
	for (k = 0x80; k < 0x100; k++) {
		int kind = charkind(fromwin((unsigned char)k), false);
		rule.lone[k] = kind == c_mark || kind == c_line ? 2 : kind == c_blank;
		if (rule.lone[k])
			na < 2 ? (void)(rule.alone[na++] = (unsigned char)k) : (void)(na = 3);
	}
	for (c = 0x80; c < 0x10000; c++) {
		unsigned char e[4];
		if (!(rule.noted[c >> 3] >> (c & 7) & 1))
			continue;
		k = utf8enc(c, e);
		nm < 4 ? (void)(rule.marked[nm][0] = e[k - 2], rule.marked[nm++][1] = e[k - 1]) : (void)(nm = 5);
	}
	rule.unmarked = nm <= 4 && na <= 2;
	for (k = nm; k < 4; k++)
		memcpy(rule.marked[k], nm ? rule.marked[0] : (const unsigned char *)"\x80\x80", 2);
	for (k = na; k < 2; k++)
		rule.alone[k] = na ? rule.alone[0] : 0x80;
	for (k = ns; k < 6; k++)
		rule.stops[k] = rule.stops[0];
	for (k = nb; k < 4; k++)
		rule.blanks[k] = rule.blanks[0];
	rule.many = ns > 6 || nb > 4 || !ns || !nb;
	for (k = 0; k < 6; k++)
		rule.vstops[k] = _mm_set1_epi8((char)rule.stops[k]);
	for (k = 0; k < 4; k++) {
		rule.vblanks[k] = _mm_set1_epi8((char)rule.blanks[k]);
		rule.vmarked[k][0] = _mm_set1_epi8((char)rule.marked[k][0]);
		rule.vmarked[k][1] = _mm_set1_epi8((char)rule.marked[k][1]);
	}
	for (k = 0; k < 2; k++)
		rule.valone[k] = _mm_set1_epi8((char)rule.alone[k]);
#endif
	rule.known = true;
}

#ifdef __SSE2__
// Whether any of the sixteen bytes at p, the one before them there, may
// be more than text to the rule.
static inline bool
moremarked(const unsigned char *p, bool utf8)
{
	__m128i x = _mm_loadu_si128((const __m128i *)p), before = _mm_loadu_si128((const __m128i *)(p - 1));
	__m128i m = _mm_setzero_si128();

	for (int k = 0; k < 4; k++)
		m = _mm_or_si128(m, _mm_and_si128(_mm_cmpeq_epi8(x, rule.vmarked[k][1]),
			_mm_cmpeq_epi8(before, rule.vmarked[k][0])));
	__m128i taken = utf8 ? _mm_cmpeq_epi8(_mm_subs_epu8(_mm_sub_epi8(before, _mm_set1_epi8((char)0xc2)),
		_mm_set1_epi8(0xdf - 0xc2)), _mm_setzero_si128()) : _mm_setzero_si128();
	m = _mm_or_si128(m, _mm_andnot_si128(taken, _mm_or_si128(_mm_cmpeq_epi8(x, rule.valone[0]),
		_mm_cmpeq_epi8(x, rule.valone[1]))));
	return _mm_movemask_epi8(m) != 0;
}
#endif

// For a listener of where sentences start: how many of the n plain bytes
// at p its steps take in a sentence's text, none starting one, s then as
// they leave it: up to a mark or a second line end, for the steps to
// take; or, through, on across the sentence's end to the next start
// after the first byte (whose own, if it makes one, is told already), its
// kind in *starts (none where the bytes end first). A sequence the bytes
// cut short ends it, unless final, as whatever it turns out to be is no
// part of it.
static int
quietlim(sentences *s, const unsigned char *p, int n, bool utf8, bool final, bool through, int *starts)
{
	int i = 0, k;
	int32_t c;

	*starts = starts_none;
	if (!through && (s->state != s_text || s->lines >= 2))
		return 0;
	if (!rule.known)
		rulemaps();
	const unsigned char *noted = rule.noted;
#ifdef __SSE2__
	const unsigned char *lone = rule.lone;
	const __m128i *sv = rule.vstops, *bv = rule.vblanks;
	bool many = rule.many;
#endif
	for (; i < n; i += k) {
		bool text = s->state == s_text && s->lines < 2;   // where the blocks hold
#ifdef __SSE2__
		// Up to the first that is a mark, a line end, or may be in a
		// sequence: the rest are blanks, which change nothing, or text.
		for (; text && !many && i + 16 <= n; i += 16) {
			__m128i x = _mm_loadu_si128((const __m128i *)(p + i));
			unsigned st = (unsigned)_mm_movemask_epi8(_mm_or_si128(
				_mm_or_si128(_mm_cmpeq_epi8(x, sv[0]), _mm_cmpeq_epi8(x, sv[1])),
				_mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(x, sv[2]), _mm_cmpeq_epi8(x, sv[3])),
				_mm_or_si128(_mm_cmpeq_epi8(x, sv[4]), _mm_cmpeq_epi8(x, sv[5])))));
			unsigned bl = (unsigned)_mm_movemask_epi8(_mm_or_si128(
				_mm_or_si128(_mm_cmpeq_epi8(x, bv[0]), _mm_cmpeq_epi8(x, bv[1])),
				_mm_or_si128(_mm_cmpeq_epi8(x, bv[2]), _mm_cmpeq_epi8(x, bv[3]))));
			int over = 0;   // bytes of the last sequence in the next block
			unsigned h = (unsigned)_mm_movemask_epi8(x);
			if (h && rule.unmarked && i > 0 && i + 20 <= n && !moremarked(p + i, utf8) && !moremarked(p + i + 4, utf8)) {
				// Text: what a sequence leaves for the next block, too.
				for (h = 0; utf8 && over < 3 && p[i + 16 + over] >= 0x80 && p[i + 16 + over] < 0xc0; over++)
					;
			}
			for (; h; h &= h - 1) {
				int j = __builtin_ctz(h), b = p[i + j], len = 0;
				if (utf8 && b >= 0xc2 && b <= 0xf4 && (i + j + 1 >= n || (p[i + j + 1] & 0xc0) == 0x80)) {
					// Sequences of two and three bytes here; the rest, and
					// one the bytes cut short, their steps.
					const unsigned char *q = p + i + j;
					if (b < 0xe0 && i + j + 2 <= n) {
						len = 2;
						c = (b & 0x1f) << 6 | (q[1] & 0x3f);
					} else if (b < 0xf0 && i + j + 3 <= n && (q[2] & 0xc0) == 0x80 && (b != 0xe0 || q[1] >= 0xa0) &&
						   (b != 0xed || q[1] < 0xa0)) {
						len = 3;
						c = (b & 0x0f) << 12 | (q[1] & 0x3f) << 6 | (q[2] & 0x3f);
					}
					if (!len || (noted[c >> 3] >> (c & 7) & 1 && charkind(c, false) != c_blank)) {
						st |= 1u << j;
						break;
					}
					if (noted[c >> 3] >> (c & 7) & 1)
						bl |= ((1u << len) - 1) << j;
					h &= ~(((1u << len) - 2) << j);
					over = std::max(0, j + len - 16);
					continue;
				}
				st |= (lone[b] == 2) << j;
				bl |= (lone[b] == 1) << j;
			}
			int j = st ? __builtin_ctz(st) : 16;
			if (~bl & ((1u << j) - 1))
				s->lines = 0;
			if (st) {
				i += j;
				break;
			}
			i += over;
		}
		if (i == n)
			break;
#endif
		if ((c = p[i]) < 0x80)
			k = 1;
		else if ((k = chardec(p + i, n - i, utf8, final, &c)) <= 0) {
			if (!text)
				return i;   // it may start the next
			s->lines = 0;   // a letter, if it shows alone
			return n;
		}
		if (text && c >= 0 && c < 0x10000 && !(noted[c >> 3] >> (c & 7) & 1)) {
			s->lines = 0;
			continue;
		}
		if (through) {
			sentences after = *s;
			if ((*starts = sentencestep(&after, c, false)) != starts_none && i > 0)
				return i;
			*starts = starts_none;
			*s = after;
			continue;
		}
		switch (charkind(c, false)) {
		case c_mark:
			return i;
		case c_line:
			if (s->lines == 1)
				return i;
			s->lines = 1;
			break;
		case c_blank:
			break;
		default:
			s->lines = 0;
		}
	}
	return i;
}

// With no key active a plain text waits for nothing: show the ordinary
// bytes ahead in one go, as their character steps would. The bytes a file
// drops are left out of the run, which a UTF-8 sequence goes on across, as
// it does in the steps. A stray ']' and an empty bracket are steps that
// show and wait for nothing: they are passed over, and end a sequence.
// Where the kept byte k of the first i bytes of p is, those a file drops
// before it counted in; i when all are.
static int
keptat(const unsigned char *p, int i, const unsigned char *what, int k)
{
	int j = 0;

	for (; j < i && k > 0; j++)
		k -= what[p[j]] != drop;
	while (j < i && what[p[j]] == drop)
		j++;
	return j;
}

bool
fullspeed(reading *r, sentences *told, void (*tell)(reading *r, int starts))
{
	static unsigned char run[sizeof(tfile::buf) + 96];
	const unsigned char *p, *from;
	const unsigned char *what = r->stringmode ? stringclass : fileclass;
	unsigned char a = r->stringmode ? 0 : 13, b = r->stringmode ? 0 : 26;
	int n, avail, i, k, t, m, lim, most = std::max(r->runlook, 64);
	int starts = starts_none;
	bool took = false;
	sentences quiet;

	// A view of whole sentences looks ahead at each character's step.
	if (r->v && r->v->lk.whole)
		return false;
	for (;;) {
		settle(r);
		// '.' lets one character go: the steps take it.
		if (r->pacing == pace_ended || pc.moves || pc.steps || (n = getspan(r, &p, &avail)) == 0)
			return took;
		// At a mark, after one, and at a paragraph's end, the steps tell
		// the start, unless the run may tell it.
		if (told && !tell && (told->state != s_text || told->lines >= 2 || (p[0] < 0x80 &&
		    ((k = charkind(p[0], false)) == c_mark || (k == c_line && told->lines == 1)))))
			return took;
		// Where starts are told a mark may cut the run: what is looked
		// at for it is a few times the run before, and grows while none
		// is found, or each sentence would look through the rest of the
		// span for markup again; it ends after a blank where one is
		// near, so that words go whole to the line they fit.
		if (told && n > most) {
			for (k = most; k > most / 2 && p[k - 1] != ' ' && p[k - 1] != '\n'; k--)
				;
			n = k > most / 2 ? k : most;
		}
		i = t = plainrun(p, n, what, a, b);
		if (r->marknote && (k = heardlim(r, p, t)) < t)
			n = i = t = k;
		from = p;
		while (i < n && what[p[i]] == drop) {
			while (i < n && what[p[i]] == drop)
				i++;
			if (from == p) {
				memcpy(run, p, t);
				from = run;
			}
			k = plainrun(p + i, n - i, what, a, b);
			if (r->marknote && (m = heardlim(r, p + i, k)) < k)
				n = i + (k = m);
			memcpy(run + t, p + i, k);
			t += k;
			i += k;
		}
		// ...and where sentences start, to a listener, the steps: the
		// word's look-ahead goes on from where they do. Or the run goes
		// on across them to the next start, which it tells; one where it
		// begins was told, by the step before or the run.
		quiet = told ? *told : sentences{};
		lim = told ? quietlim(&quiet, from, t, r->utf8, false, tell != nullptr, &starts) : t;
		if (lim < t) {
			r->runlook = most = std::max({ 64, 4 * std::min(r->runpart + lim, 1 << 14), most / 2 });
			r->runpart = 0;
		} else {
			r->runlook = most = std::min(2 * most, 1 << 16);
			r->runpart = std::min(r->runpart + lim, 1 << 16);
		}
		r->aheadfrom = from == p ? lim : keptat(p, i, what, lim);
		r->v->ahead.rest = wordrest;
		r->v->ahead.ctx = r;
		m = presentrun(r->v, from, lim, from == p ? avail : t + 96, i < n || lim < t);
		r->v->ahead.rest = nullptr;
		r->shown += m;
		if (r->counting)
			r->textchars += characters(from, m, r->utf8);
		if (r->marknote && m > 0) {
			passed(r, from, m);
			note(r, note_step);
		}
		// (A run cut short of lim tells no start: the steps do.)
		if (told && m == lim)
			*told = quiet;
		else if (told)
			quietlim(told, from, m, r->utf8, true, tell != nullptr, &starts);
		// A sequence cut short by the end of the bytes at hand waits
		// for more, as the bytes it was gathered from.
		if (m < t)
			i = from == p ? m : keptat(p, i, what, m);
		// Where starts are told at each step's place, the bytes a file
		// drops before a step are that step's, as when the steps take them.
		while (told && i > 0 && what[p[i - 1]] == drop)
			i--;
		skipspan(r, i);
		took |= i > 0;
		// The start the run came to, told where its step would tell it;
		// the telling may read on, so the span is taken again.
		if (tell && m == lim && m > 0 && starts) {
			tell(r, starts);
			continue;
		}
		// Markup starts nothing in a sentence's text, but may after it.
		if (m < t || i == n || (told && (told->state != s_text || told->lines >= 2)))
			return took;
		if (p[i] == ']')
			skipspan(r, 1);
		else if (p[i] == '[' && i + 1 < n && p[i + 1] == ']')
			skipspan(r, 2);
		else
			return took;
		took = true;
	}
}

bool
textopen(reading *r, const char *path)
{
	if (!r->stringmode && !topen(r->in, path))
		return false;
	if (!r->stringmode && r->onopen)
		r->onopen(r);
	if (!fileclass[(unsigned char)'['])
		classify();
	textstart(r);
	if (r->hashplain && r->onhash)
		r->onhash(r);
	r->fresh = true;
	if (r->v && r->v->lk.whole) {
		sentencesstart(&r->v->sent.at);
		r->v->sent.pending = false;
	}
	return true;
}

// Whether a key's waits only add: a fixed delay, or values it cycles
// through, none of them below 0.
static bool
adds(const keydef *k)
{
	if (k->func && k->func != env_func)
		return false;
	if (!k->func || k->count <= 1)
		return k->delay >= 0;
	for (int i = 0; i < k->count; i++)
		if (ftoi(k->values[i]) < 0)
			return false;
	return true;
}

// Such a key fired so many times, as fire() would leave it.
static void
addfires(reading *r, keydef *k, int64_t times)
{
	int64_t sum = 0;

	if (times <= 0)
		return;
	if (k->func && k->count > 1) {
		int64_t cycle = 0;
		for (int i = 0; i < k->count; i++)
			cycle += ftoi(k->values[i]);
		sum = times / k->count * cycle;
		for (int64_t i = 0; i < times % k->count; i++)
			sum += ftoi(k->values[(k->index + i) % k->count]);
		k->delay = ftoi(k->values[(k->index + times - 1) % k->count]);
		k->index = (int32_t)((k->index + times) % k->count);
	} else
		sum = times * k->delay;
	for (; sum > 0; sum -= INT32_MAX)
		wt(r, (int32_t)std::min<int64_t>(sum, INT32_MAX));
}

// For a run of keys that only add: how many of the n bytes at p, avail
// of them readable, are ASCII, up to most, sixteen at a time, the last
// block cut to n; the characters each key fires after counted into keyed
// in lanes, 255 blocks at most before one could wrap.
static int
keyedrun(const reading *r, const unsigned char *p, int n, int avail, int64_t most, int64_t *keyed)
{
	int i = 0;

#ifdef __SSE2__
	const __m128i index = _mm_setr_epi8(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
	__m128i want[32], lanes[nkeys];
	int from[nkeys + 1] = {}, nw = 0;
	bool on = true;

	for (int j = 2; j < nkeys; j++) {
		from[j] = nw;
		for (const char *x = r->def[j].chars; (r->mode & r->def[j].bit) && *x && nw < 32; x++)
			want[nw++] = _mm_set1_epi8(*x);
	}
	from[nkeys] = nw;
	while (on && i < n) {
		for (int j = 2; j < nkeys; j++)
			lanes[j] = _mm_setzero_si128();
		for (int b = 0; b < 255 && i < n; b++) {
			int w = std::min(16, n - i);
			if (i + 16 > avail || w > most) {
				on = false;
				break;
			}
			__m128i v = _mm_loadu_si128((const __m128i *)(p + i));
			if ((unsigned)_mm_movemask_epi8(v) & (0xffffu >> (16 - w))) {
				on = false;
				break;
			}
			__m128i in = _mm_cmplt_epi8(index, _mm_set1_epi8((char)w));
			for (int j = 2; j < nkeys; j++) {
				__m128i m = _mm_setzero_si128();
				for (int q = from[j]; q < from[j + 1]; q++)
					m = _mm_or_si128(m, _mm_cmpeq_epi8(v, want[q]));
				lanes[j] = _mm_sub_epi8(lanes[j], _mm_and_si128(m, in));
			}
			i += w;
			most -= w;
		}
		for (int j = 2; j < nkeys; j++) {
			__m128i sum = _mm_sad_epu8(lanes[j], _mm_setzero_si128());
			keyed[j] += _mm_cvtsi128_si64(sum) + _mm_cvtsi128_si64(_mm_unpackhi_epi64(sum, sum));
		}
	}
#else
	(void)r, (void)p, (void)n, (void)avail, (void)most, (void)keyed;
#endif
	return i;
}

// As a step would, but for a run: settled once, the keys fired for each
// character in the order of their steps, the characters shown at the end.
bool
pacedrun(reading *r)
{
	const unsigned char *p;
	const unsigned char *what = r->stringmode ? stringclass : fileclass;
	unsigned char a = r->stringmode ? 0 : 13, b = r->stringmode ? 0 : 26;
	unsigned char fires[128] = {};   // bits of the keys after whose characters they fire
	int64_t keyed[nkeys] = {};       // ...how often each key's were met
	bool sums = true;
	int n, avail, t, i, k;
	int64_t chars = 0, most;
	double each;
	bool sways;
	int32_t c;
	keyrun run;                      // the keys' waits, when they do not only add

	if (pc.moves || pc.steps || (r->mode & r->def[keyp].bit))
		return false;
	each = activekeys(r, fires, &sways);
	// Only so many that the schedule cannot pass the limit.
	most = r->runlimit ? (int64_t)std::min<double>((double)(r->runlimit - r->ttime) / std::max(each, 1.0), 1 << 30) : INT64_MAX;
	if (most <= 0 || (n = getspan(r, &p, &avail)) == 0)
		return false;
	t = plainrun(p, n, what, a, b);
	if (r->marknote)
		t = heardlim(r, p, t);
	settle(r);
	if (r->pacing != pace_live || pc.moves)
		return false;
	// Keys that only add, fixed or cycling, add the same in any order:
	// the characters counted, then each key's waits in one.
	for (keydef *d = r->def; d < r->def + nkeys && sums; d++)
		sums = !(r->mode & d->bit) || adds(d);
	if (!sums)
		runbegin(r, &run, (double)std::min<int64_t>(most, t) * each);
	for (i = 0; i < t && chars < most; i += k, chars++) {
		// ASCII in blocks, the last cut to the run.
		if (sums && (k = keyedrun(r, p + i, t - i, avail - i, most - chars, keyed)) > 0) {
			chars += k - 1;
			continue;
		}
		// A sequence the run may cut is left to the steps.
		if ((c = p[i]) >= 0x80 && !(k = chardec(p + i, t - i, r->utf8, false, &c)))
			break;
		if (c < 0x80)
			k = 1;
		if (sums) {
			for (int j = 2; c < 0x80 && fires[c] && j < nkeys; j++)
				keyed[j] += (fires[c] >> j) & 1;
			continue;
		}
		if (r->mode & r->def[keyc].bit)
			runfire(r, &run, &r->def[keyc]);
		if (c < 0x80 && fires[c])
			for (int j = 2; j < nkeys; j++)
				if (fires[c] & 1 << j)
					runfire(r, &run, &r->def[j]);
	}
	if (!sums)
		runend(r, &run);
	for (int j = 0; sums && j < nkeys; j++)
		if (r->mode & r->def[j].bit) {
			addfires(r, &r->def[j], j == keyc ? chars : keyed[j]);
		}
	if (i == 0)
		return false;
	presentrun(r->v, p, i, avail, true);
	r->shown += chars;
	r->textchars += chars;
	skipspan(r, i);
	if (r->marknote) {
		passed(r, p, i);
		note(r, note_step);
	}
	return true;
}
