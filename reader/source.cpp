#include "source.h"

#include "chars.h"
#include "keys.h"
#include "reading.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>


// At the end, c keeps its old value for a file, and is NUL for the
// built-in text, whose position never passes its final NUL.
bool
getnextraw(reading *r, unsigned char *c)
{
	int b;

	if (r->stringmode) {
		*c = (unsigned char)*r->stringnow;
		if (r->stringnow < r->mainend)
			r->stringnow++;
		return *c != 0;
	}
	// A file may still be growing: read on only once the waits so far
	// are over, as a byte-by-byte reader would.
	if (r->in->pos == r->in->len && !r->in->eof)
		settle(r);
	if ((b = tgetc(r->in)) < 0)
		return false;
	*c = (unsigned char)b;
	return true;
}

int
getspan(reading *r, const unsigned char **p, int *avail)
{
	if (r->stringmode) {
		*p = (const unsigned char *)r->stringnow;
		*avail = (int)std::min<ptrdiff_t>(r->mainend + 1 - r->stringnow, 1 << 16);
		return *avail;
	}
	*p = r->in->buf + r->in->pos;
	*avail = (int)sizeof r->in->buf - r->in->pos;
	return r->in->eof ? 0 : r->in->len - r->in->pos;
}

int
heldspan(reading *r, const unsigned char **p)
{
	if (r->stringmode) {
		*p = (const unsigned char *)r->stringnow;
		return (int)std::min<ptrdiff_t>(r->mainend + 1 - r->stringnow, 1 << 16);
	}
	*p = r->in->buf + r->in->pos;
	return r->in->len - r->in->pos;
}

// Positions are not kept here: the full-speed path that skips is not taken
// while someone listens to the markup.
void
skipspan(reading *r, int n)
{
	if (r->stringmode)
		r->stringnow += n;
	else {
		r->in->pos += n;
		r->in->back = false;
	}
}

unsigned char
getbit(unsigned char x, int from, int to)
{
	from = (from % 8 + 8) % 8;
	to = (to % 8 + 8) % 8;
	return (unsigned char)(((x >> from) & 1) << to);
}

// One step of the cellular automaton: each cell looks at its ring
// neighbourhood, takes its next value from its rule, and flips the rule's
// entry it has just used.
void
keystep(unsigned char *x, unsigned char d[8])
{
	unsigned char next = 0;
	int i, n;

	for (i = 0; i < 8; i++) {
		n = getbit(*x, i - 1, 0) | getbit(*x, i, 1) | getbit(*x, i + 1, 2);
		next |= getbit(d[i], n, i);
		d[i] ^= (unsigned char)(1 << n);
	}
	*x = next;
}

unsigned char
descrambled(unsigned char *x, unsigned char d[8], unsigned char c)
{
	keystep(x, d);
	return (unsigned char)((c - 1) ^ (*x & 0x7f));
}

// The end of a scrambled text is decided by the stored bytes, yet the
// automaton advances on that last read too.
bool
getnext(reading *r, unsigned char *c)
{
	bool got = getnextraw(r, c);

	if (r->crypted)
		*c = descrambled(&r->keyx, r->keyd, *c);
	if (got) {
		if (*c == '\n') {
			r->srcline++;
			r->srccol = 0;
		} else
			r->srccol++;
	}
	return got;
}

static inline bool
peekraw(reading *r, int k, unsigned char *c)
{
	const unsigned char *p;
	int i, j, n, want = k + 1;

	if (r->stringmode) {
		for (i = 0; i <= k; i++)
			if (r->stringnow + i >= r->mainend || r->stringnow[i] == 0)
				return false;
		*c = (unsigned char)r->stringnow[k];
	} else
		for (;;) {
			// Read on only once the waits so far are over, as for
			// a file that grows.
			if (r->in->len - r->in->pos < want && !r->in->eof)
				settle(r);
			n = tpeek(r->in, &p, want);
			for (i = j = 0; i < n; i++) {
				if (!r->in->binary && p[i] == 26)
					return false;
				if ((r->in->binary || p[i] != 13) && j++ == k)
					break;
			}
			if (i < n) {
				*c = p[i];
				// A 26 last of all is the mark that pads the end.
				if (r->in->binary && *c == 26 && tpeek(r->in, &p, i + 2) == i + 1)
					return false;
				break;
			}
			if (n < want)
				return false;
			want = n + k + 1 - j;
		}
	return true;
}

bool
peekstored(reading *r, int k, unsigned char *c)
{
	return peekraw(r, k, c);
}

bool
peekat(reading *r, int k, unsigned char *c)
{
	if (!peekraw(r, k, c))
		return false;
	if (r->crypted) {
		unsigned char x = r->keyx, d[8];
		memcpy(d, r->keyd, 8);
		for (int i = 0; i < k; i++)
			keystep(&x, d);
		*c = descrambled(&x, d, *c);
	}
	return true;
}

int64_t
srcpos(reading *r)
{
	return r->stringmode ? r->stringnow - r->mainstring : ttell(r->in);
}

bool
srccan(reading *r, int64_t at)
{
	return r->stringmode ? at >= 0 && at <= r->mainend - r->mainstring : r->in->seekable || (at >= r->in->from && at <= r->in->to);
}

bool
srcseek(reading *r, int64_t at)
{
	if (r->stringmode) {
		if (at < 0 || at > r->mainend - r->mainstring)
			return false;
		r->stringnow = r->mainstring + at;
		return true;
	}
	return tseek(r->in, at);
}

const char hashadvice[] = "starts with '#', so it plays as a scrambled text; write '\\#' for a '#' in a plain text";

bool
looksplain(const unsigned char *p, int n)
{
	int32_t c;
	int i, k;

	for (i = 0; i < n; i += k) {
		if ((k = chardec(p + i, n - i, true, false, &c)) == 0)
			return true;   // cut by the end of what is looked at
		if (c < 0x80 && (c < 0x20 || c == 0x7f) && c != '\t' && c != '\n' && c != '\r')
			return false;
		if (k == 1 && p[i] >= 0x80 && towin(c) != p[i])
			return false;  // no Windows-1252 character either
	}
	return true;
}

// The first character tells a scrambled text, whose nine-byte key follows
// the mark as stored; any other text is restarted from its first byte. A
// UTF-16 text is never scrambled. Stored bytes after the '#' that are all
// text are most likely a plain text's: worth a word to its author.
void
textstart(reading *r)
{
	const unsigned char *p;
	unsigned char c = 0;
	int i, n;

	r->crypted = r->hashplain = false;
	if (getnext(r, &c) && c == '#' && (r->stringmode || !r->in->utf16)) {
		if (r->stringmode)
			r->hashplain = looksplain((const unsigned char *)r->stringnow,
				(int)std::min<ptrdiff_t>(r->mainend - r->stringnow, plaintest));
		else {
			tunget(r->in);
			n = tpeek(r->in, &p, plaintest + 1);
			r->hashplain = looksplain(p + 1, n - 1);
			getnext(r, &c);
			// Stored bytes of a scrambled file are all body; only
			// the text-mode rules would lose some.
			r->in->binary = true;
		}
		getnext(r, &r->keyx);
		for (i = 0; i < 8; i++)
			getnext(r, &r->keyd[i]);
		r->crypted = true;
	} else if (r->stringmode)
		r->stringnow = r->mainstring;
	else
		tunget(r->in);
	r->srcline = 1;
	r->srccol = 0;
}
