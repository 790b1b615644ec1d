// What decides the markers of a recording: the look ahead over the text's
// bytes for a label, and the marker event it makes.
#include "markers.h"

#include <string.h>

#include "asciicast.h"
#include "chars.h"
#include "pacekit.h"
#include "platform.h"
#include "platform_virtual.h"
#include "present.h"
#include "reading.h"
#include "sentence.h"
#include "source.h"

enum {
	lookmost = 1024,   // bytes of the text looked at ahead for a label
};

// The bytes of the text ahead, for a label: those peekat gives, gathered
// one by one as they are needed. For each byte it looks at, peekat steps
// a scrambled text's key stream on from where the text stands, which made
// a label cost the square of its bytes in key steps; here the bytes are
// taken as stored and descrambled with a stream of their own.
static struct {
	reading *r;                    // the text
	unsigned char b[lookmost + 8];
	int n;                         // bytes gathered
	bool end;                      // ...and there are no more
	bool crypted;                  // the text is scrambled:
	unsigned char keyx, keyd[8];   // ...the key stream after the n
} ahead;

static void
lookahead(reading *r)
{
	ahead.r = r;
	ahead.n = 0;
	ahead.end = false;
	ahead.crypted = r->crypted;
	ahead.keyx = r->keyx;
	memcpy(ahead.keyd, r->keyd, 8);
}

static bool
byteat(int k, unsigned char *c)
{
	unsigned char b;

	while (ahead.n <= k && ahead.n < (int)sizeof ahead.b && !ahead.end) {
		if ((ahead.end = !peekstored(ahead.r, ahead.n, &b)))
			break;
		if (ahead.crypted)
			b = descrambled(&ahead.keyx, ahead.keyd, b);
		ahead.b[ahead.n++] = b;
	}
	if (k >= ahead.n)
		return false;
	*c = ahead.b[k];
	return true;
}

// The character of the text k bytes ahead, as a step would take it: its
// bytes' count, 0 at the end.
static bool
byteafter(void *k, int i, unsigned char *b)
{
	return byteat(*(int *)k + i, b);
}

static int
charat(int k, int32_t *c)
{
	unsigned char b[4];

	if (!byteat(k, &b[0]))
		return 0;
	if ((*c = b[0]) < 0x80)
		return 1;
	return charfrom(b, ahead.r->utf8, byteafter, &k, c);
}

int32_t
shownas(int32_t c)
{
	// Controls as the terminal shows them; a byte-order mark,
	// backspace and bell show nothing.
	if (c < 0 || c == 0xfeff || c == '\b' || c == '\a')
		return -1;
	if (c == ' ' || c == '\t' || c == '\n' || c == '\r')
		return ' ';
	if (c < 0x20 || c == 0x7f || (c >= 0x80 && c < 0xa0))
		c = c < 0x20 ? cp437low[c] : c == 0x7f ? 0x2302 : '?';
	return c;
}

int
label(reading *r, char *l, int kind)
{
	sentences s;
	int k = 0, n, len = 0, chars = 0, wordend = 0;
	bool gap = false, esc;
	unsigned char x;
	int32_t c;

	sentencesstart(&s);
	lookahead(r);
	for (;;) {
		if (k >= lookmost)
			return len;
		if ((n = charat(k, &c)) == 0)
			break;
		k += n;
		esc = c == '\\';
		if (esc && (n = charat(k, &c)) == 0)
			break;
		if (esc)
			k += n;
		else if (c == '[') {
			while (k < lookmost && byteat(k, &x) && x != ']')
				k++;
			if (k >= lookmost)
				return len;
			if (!byteat(k++, &x))
				break;
			c = -1;
		} else if (c == ']')
			c = -1;
		// The step that starts a unit of the kind marked ends this one.
		if (sentencestep(&s, c, esc) >= kind)
			break;
		if ((c = shownas(c)) < 0)
			continue;
		if (c == ' ') {
			gap = len > 0;
			continue;
		}
		if (chars + gap >= labelmost) {
			if (!gap && wordend > 0)   // in a word: to the end of the one before
				len = wordend;
			return len;
		}
		if (gap) {
			wordend = len;
			l[len++] = ' ';
			chars++;
			gap = false;
		}
		len += utf8enc(c, (unsigned char *)l + len);
		chars++;
	}
	return len > 0 ? len : -1;
}

void
marker(reading *r, int starts)
{
	char l[labelmost * 4];
	int64_t at = vnow;   // the look ahead may read on, once the waits are over
	int n;

	if (starts < copts.markers || (n = label(r, l, copts.markers)) < 0)
		return;
	castmarker(at, l, n);
}

// Released first: the look ahead settles, and a hold would not end.
void
holdmarker(reading *r)
{
	char l[labelmost * 4];
	int64_t at = vnow;

	clockunhold();
	int n = label(r, l, copts.holds & hold_sentence ? starts_sentence : starts_paragraph);
	castmarker(at, l, n > 0 ? n : 0);
}
