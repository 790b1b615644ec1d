#include "search.h"

#include <string.h>
#include <wchar.h>
#include <wctype.h>

#include "interp.h"
#include "pace.h"
#include "platform.h"
#include "source.h"
#include "typed.h"

enum {
	listenevery = 4096,   // steps between two looks at the keys
	pastto = 8192,        // bytes gone past to, for a word begun before it
};

// A character as the search compares it: letters folded, every blank
// and line end one blank.
static int32_t
folded(int32_t c)
{
	int k = charkind(c, false);

	if (k == c_blank || k == c_line)
		return ' ';
	return (int32_t)towlower((wint_t)c);
}

bool
wantedof(wanted *w, const char *s)
{
	mbstate_t ms = {};
	size_t len = strlen(s), k;
	wchar_t wc;
	bool any = false;

	w->n = 0;
	for (size_t i = 0; i < len && w->n < longestword; i += k) {
		k = mbrtowc(&wc, s + i, len - i, &ms);
		if (k == 0 || k > len - i) {   // no character of the set: the byte as it is
			ms = {};
			k = 1;
			wc = (unsigned char)s[i];
		}
		int32_t c = folded(wc);
		if (c == ' ' && w->n > 0 && w->c[w->n - 1] == ' ')
			continue;
		w->c[w->n++] = c;
		any |= c != ' ';
	}
	return any;
}

// A step of the search's own reading, the keys heard now and then: false
// where the reading ends, with how set if a key or a move stopped it.
static bool
searchstep(reading *r, int *steps, int *how)
{
	if (++*steps % listenevery == 0 && (!hearkeys() || sq.stop)) {
		*how = look_stopped;
		return false;
	}
	if (!step(r)) {
		if (pc.moves || sq.stop)
			*how = look_stopped;
		return false;
	}
	return true;
}

int
lookfor(reading *r, sentences s, const wanted *w, int nth, int64_t from, int64_t to, finding *f)
{
	// The last characters seen, as a ring: each with where its step
	// began and the sentence it is in.
	int32_t c[longestword];
	int64_t at[longestword], sent[longestword], sentence = -1;
	int n = 0, head = 0, steps = 0, how = look_none;

	sq.stop = false;
	sq.busy = true;
	for (;;) {
		int64_t pos = srcpos(r);
		if (pos >= to && (pos - to > pastto || n == 0 || at[(head - n + longestword) % longestword] >= to))
			break;
		if (!searchstep(r, &steps, &how))
			break;
		if (sentencestep(&s, r->stepchar, r->stepescaped) >= starts_sentence)
			sentence = pos;
		if (r->stepchar < 0)
			continue;
		int32_t k = folded(r->stepchar);
		if (k == ' ' && n > 0 && c[(head - 1 + longestword) % longestword] == ' ')
			continue;
		c[head] = k;
		at[head] = pos;
		sent[head] = sentence;
		head = (head + 1) % longestword;
		n += n < longestword;
		if (n < w->n)
			continue;
		int first = (head - w->n + longestword) % longestword, i;
		for (i = 0; i < w->n && c[(first + i) % longestword] == w->c[i]; i++)
			;
		if (i == w->n && at[first] >= from && at[first] < to && --nth <= 0) {
			f->at = at[first];
			f->sent = sent[first];
			how = look_found;
			break;
		}
	}
	sq.busy = false;
	return how;
}

int
lookshare(reading *r, sentences s, int64_t chars, finding *f)
{
	int steps = 0, how = look_found;

	f->at = f->sent = -1;
	sq.stop = false;
	sq.busy = true;
	while (r->textchars <= chars) {
		int64_t pos = srcpos(r);
		if (!searchstep(r, &steps, &how))
			break;
		if (sentencestep(&s, r->stepchar, r->stepescaped) >= starts_sentence)
			f->sent = pos;
	}
	sq.busy = false;
	return how;
}
