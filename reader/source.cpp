#include "source.h"

#include "chars.h"
#include "keys.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

bool stringmode = true;
const char *stringnow;
tfile F;
tfile *infile = &F;

bool crypted;
bool hashplain;
unsigned char keyx;
unsigned char keyd[8];

int64_t srcline, srccol;

// At the end, c keeps its old value for a file, and is NUL for the
// built-in text, whose position never passes its final NUL.
bool
getnextraw(unsigned char *c)
{
	int b;

	if (stringmode) {
		*c = (unsigned char)*stringnow;
		if (stringnow < mainend)
			stringnow++;
		return *c != 0;
	}
	// A file may still be growing: read on only once the waits so far
	// are over, as a byte-by-byte reader would.
	if (infile->pos == infile->len && !infile->eof)
		settle();
	if ((b = tgetc(infile)) < 0)
		return false;
	*c = (unsigned char)b;
	return true;
}

int
getspan(const unsigned char **p, int *avail)
{
	if (stringmode) {
		*p = (const unsigned char *)stringnow;
		*avail = (int)std::min<ptrdiff_t>(mainend + 1 - stringnow, 1 << 16);
		return *avail;
	}
	*p = infile->buf + infile->pos;
	*avail = (int)sizeof infile->buf - infile->pos;
	return infile->eof ? 0 : infile->len - infile->pos;
}

// Positions are not kept here: the full-speed path that skips is not taken
// while someone listens to the markup.
void
skipspan(int n)
{
	if (stringmode)
		stringnow += n;
	else {
		infile->pos += n;
		infile->back = false;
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

void
nextkey()
{
	keystep(&keyx, keyd);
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
getnext(unsigned char *c)
{
	bool r = getnextraw(c);

	if (crypted)
		*c = descrambled(&keyx, keyd, *c);
	if (r) {
		if (*c == '\n') {
			srcline++;
			srccol = 0;
		} else
			srccol++;
	}
	return r;
}

bool
peekat(int k, unsigned char *c)
{
	const unsigned char *p;
	int i, j, n, want = k + 1;

	if (stringmode) {
		for (i = 0; i <= k; i++)
			if (stringnow + i >= mainend || stringnow[i] == 0)
				return false;
		*c = (unsigned char)stringnow[k];
	} else
		for (;;) {
			// Read on only once the waits so far are over, as for
			// a file that grows.
			if (infile->len - infile->pos < want && !infile->eof)
				settle();
			n = tpeek(infile, &p, want);
			for (i = j = 0; i < n; i++) {
				if (!infile->binary && p[i] == 26)
					return false;
				if ((infile->binary || p[i] != 13) && j++ == k)
					break;
			}
			if (i < n) {
				*c = p[i];
				// A 26 last of all is the mark that pads the end.
				if (infile->binary && *c == 26 && tpeek(infile, &p, i + 2) == i + 1)
					return false;
				break;
			}
			if (n < want)
				return false;
			want = n + k + 1 - j;
		}
	if (crypted) {
		unsigned char x = keyx, d[8];
		memcpy(d, keyd, 8);
		for (i = 0; i < k; i++)
			keystep(&x, d);
		*c = descrambled(&x, d, *c);
	}
	return true;
}

int64_t
srcpos()
{
	return stringmode ? stringnow - mainstring : ttell(infile);
}

bool
srccan(int64_t at)
{
	return stringmode ? at >= 0 && at <= mainend - mainstring : infile->seekable || (at >= infile->from && at <= infile->to);
}

bool
srcseek(int64_t at)
{
	if (stringmode) {
		if (at < 0 || at > mainend - mainstring)
			return false;
		stringnow = mainstring + at;
		return true;
	}
	return tseek(infile, at);
}

const char hashadvice[] = "starts with '#', so it plays as a scrambled text; write '\\#' for a '#' in a plain text";

bool
looksplain(const unsigned char *p, int n)
{
	int32_t c;
	int i, k;

	for (i = 0; i < n; i += k) {
		k = 1;
		if (p[i] < 0x80) {
			if ((p[i] < 0x20 || p[i] == 0x7f) && p[i] != '\t' && p[i] != '\n' && p[i] != '\r')
				return false;
		} else if ((k = utf8dec(p + i, n - i, &c)) < 0)
			return true;   // cut by the end of what is looked at
		else if (k == 0 && towin(fromwin(p[i])) != p[i])
			return false;  // no Windows-1252 character either
		else if (k == 0)
			k = 1;
	}
	return true;
}

// The first character tells a scrambled text, whose nine-byte key follows
// the mark as stored; any other text is restarted from its first byte. A
// UTF-16 text is never scrambled. Stored bytes after the '#' that are all
// text are most likely a plain text's: worth a word to its author.
void
textstart()
{
	const unsigned char *p;
	unsigned char c = 0;
	int i, n;

	crypted = hashplain = false;
	if (getnext(&c) && c == '#' && (stringmode || !infile->utf16)) {
		if (stringmode)
			hashplain = looksplain((const unsigned char *)stringnow,
				(int)std::min<ptrdiff_t>(mainend - stringnow, plaintest));
		else {
			tunget(infile);
			n = tpeek(infile, &p, plaintest + 1);
			hashplain = looksplain(p + 1, n - 1);
			getnext(&c);
			// Stored bytes of a scrambled file are all body; only
			// the text-mode rules would lose some.
			infile->binary = true;
		}
		getnext(&keyx);
		for (i = 0; i < 8; i++)
			getnext(&keyd[i]);
		crypted = true;
	} else if (stringmode)
		stringnow = mainstring;
	else
		tunget(infile);
	srcline = 1;
	srccol = 0;
}
