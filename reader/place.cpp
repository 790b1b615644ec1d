#include "place.h"

#include <stddef.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "chars.h"
#include "interp.h"
#include "keys.h"
#include "reading.h"
#include "search.h"
#include "sentence.h"
#include "pace.h"
#include "platform.h"
#include "source.h"
#include "typed.h"

enum { firstgap = 1 << 15 };   // source bytes between two places, doubled when full
enum { starts_never = starts_paragraph + 1 };   // a forward move that ends elsewhere

// A place kept, as a record in the arena: then the values its keys hold,
// and the word being typed.
struct stored {
	int64_t at, rows, chars;
	double straight;
	int32_t mode;
	int32_t col, wordlen, wordcols;
	sentences sents;       // the sentences there
	bool crypted, binary, fresh, whole;
	unsigned char keyx, keyd[8];
	struct {
		int32_t delay, index, count;
		unsigned char func;    // 0 none, 1 E, 2 R, 3 S
	} keys[nkeys];
};

static void (*const funcs[4])(reading *, keydef *) = { nullptr, env_func, rand_func, sin_func };

// Going over the text again, quietly and without waits: how it paced
// before, to go back to. A text the reader ended stays ended.
static int
replaying(reading *r)
{
	int was = r->pacing;

	if (was != pace_ended)
		r->pacing = pace_replay;
	return was;
}

// No move under way: the text paces as the reader sees it, unless ended.
static void
moved(reading *r)
{
	if (r->pacing == pace_hurry || r->pacing == pace_replay)
		r->pacing = pace_live;
}

void
placeget(reading *r, place *p)
{
	p->at = srcpos(r);
	p->crypted = r->crypted;
	p->binary = !r->stringmode && r->in->binary;
	p->keyx = r->keyx;
	memcpy(p->keyd, r->keyd, 8);
	p->fresh = r->fresh;
	p->chars = r->textchars;
	p->straight = r->straight;
	p->mode = r->mode;
	memcpy(p->keys, r->def, sizeof r->def);
	if (r->v)
		presentget(r->v, &p->spot);
	else {   // a run that shows nothing: no word held, the word's bytes unread
		p->spot.col = p->spot.wordlen = p->spot.wordcols = 0;
		p->spot.rows = 0;
		p->spot.whole = true;
		p->spot.sentlen = 0;
	}
}

bool
placeset(reading *r, const place *p, bool show)
{
	if (!srcseek(r, p->at))
		return false;
	r->crypted = p->crypted;
	if (!r->stringmode)
		r->in->binary = p->binary;
	r->keyx = p->keyx;
	memcpy(r->keyd, p->keyd, 8);
	r->fresh = p->fresh;
	r->textchars = p->chars;
	r->straight = r->straightrel = p->straight;
	r->mode = p->mode;
	memcpy(r->def, p->keys, sizeof r->def);
	if (show && r->v)
		presentset(r->v, &p->spot);
	return true;
}

// The place p as a record at the arena's end; false when it does not fit.
static bool
keepplace(places *pl, const place *p, sentences at)
{
	stored s = {};
	int n = (int)sizeof s, i, k;

	for (const keydef &d : p->keys)
		n += d.count * (int)sizeof(float);
	n += p->spot.wordlen;
	if (pl->used + n > arenasize || pl->kept == mostkept)
		return false;
	s.at = p->at;
	s.chars = p->chars;
	s.straight = p->straight;
	s.rows = p->spot.rows;
	s.mode = p->mode;
	s.col = p->spot.col;
	s.wordlen = p->spot.wordlen;
	s.wordcols = p->spot.wordcols;
	s.crypted = p->crypted;
	s.binary = p->binary;
	s.fresh = p->fresh;
	s.whole = p->spot.whole;
	s.keyx = p->keyx;
	memcpy(s.keyd, p->keyd, 8);
	s.sents = at;
	for (i = 0; i < nkeys; i++) {
		s.keys[i].delay = p->keys[i].delay;
		s.keys[i].index = p->keys[i].index;
		s.keys[i].count = p->keys[i].count;
		for (k = 0; k < 4 && funcs[k] != p->keys[i].func; k++)
			;
		s.keys[i].func = (unsigned char)(k & 3);
	}
	pl->offs[pl->kept] = pl->used;
	pl->ats[pl->kept++] = p->at;
	memcpy(pl->arena + pl->used, &s, sizeof s);
	pl->used += (int)sizeof s;
	for (i = 0; i < nkeys; i++) {
		memcpy(pl->arena + pl->used, p->keys[i].values, p->keys[i].count * sizeof(float));
		pl->used += p->keys[i].count * (int)sizeof(float);
	}
	memcpy(pl->arena + pl->used, p->spot.word, p->spot.wordlen);
	pl->used += p->spot.wordlen;
	return true;
}

// The place kept as record i; returns where the sentences stand there.
static sentences
unkeep(const places *pl, int i, place *p)
{
	stored s;
	const unsigned char *q = pl->arena + pl->offs[i];

	memcpy(&s, q, sizeof s);
	q += sizeof s;
	p->at = s.at;
	p->chars = s.chars;
	p->straight = s.straight;
	p->crypted = s.crypted;
	p->binary = s.binary;
	p->fresh = s.fresh;
	p->keyx = s.keyx;
	memcpy(p->keyd, s.keyd, 8);
	p->mode = s.mode;
	memcpy(p->keys, keytable, sizeof p->keys);
	for (int k = 0; k < nkeys; k++) {
		p->keys[k].delay = s.keys[k].delay;
		p->keys[k].index = s.keys[k].index;
		p->keys[k].count = s.keys[k].count;
		p->keys[k].func = funcs[s.keys[k].func];
		memset(p->keys[k].values, 0, sizeof p->keys[k].values);
		memcpy(p->keys[k].values, q, s.keys[k].count * sizeof(float));
		q += s.keys[k].count * sizeof(float);
	}
	p->spot.col = s.col;
	p->spot.rows = s.rows;
	p->spot.wordlen = s.wordlen;
	p->spot.wordcols = s.wordcols;
	p->spot.whole = s.whole;
	memcpy(p->spot.word, q, s.wordlen);
	p->spot.at = s.sents;
	p->spot.pending = false;
	p->spot.sentlen = 0;
	return s.sents;
}

// Every other place but the text's start goes; the arena is packed.
static void
thin(places *pl)
{
	int n = 1, at = pl->offs[1 < pl->kept ? 1 : 0];

	for (int i = 2; i < pl->kept; i += 2) {
		int len = (i + 1 < pl->kept ? pl->offs[i + 1] : pl->used) - pl->offs[i];
		memmove(pl->arena + at, pl->arena + pl->offs[i], len);
		pl->offs[n] = at;
		pl->ats[n++] = pl->ats[i];
		at += len;
	}
	if (pl->kept > 1) {
		pl->kept = n;
		pl->used = at;
	}
	pl->gap *= 2;
}

static bool goover(reading *r, int from, int64_t to, bool tofirst = false);
static bool there(reading *r, int64_t to);
static int64_t sentenceof(reading *r, int first, int64_t at);
static bool intext(reading *r, sentences *s);
static void redraw(reading *r, int first, int64_t at, int64_t rows);
static void regather(reading *r, int first, int64_t at);
static void unseek(reading *r);

// The share as the status line counts it of the characters before the
// place p, where r stands, of the whole text's: gone over to its end,
// quietly, while p stays kept; resume_unknown when it cannot be.
static int
shareof(reading *r, const place *p)
{
	int share = resume_unknown;

	presentquiet(r->v, true);
	int was = replaying(r);
	while (r->in->seekable || (srccan(r, p->at) && r->in->to + (int64_t)sizeof r->in->buf - p->at <= keptmost))
		if (!step(r)) {
			if (!pc.moves && was != pace_ended)
				share = (int)std::min<int64_t>(100, p->chars * 100 / std::max<int64_t>(r->textchars, 1));
			break;
		}
	r->pacing = was;
	return share;
}

// Into the text quietly, to the start of the sentence before the one
// that starts at at, drawing nothing: the share
// of the text's characters before it, in per cent, or resume_unknown;
// resume_noplace, at the text's start, when no step begins at at.
static int
resume(reading *r, int64_t at)
{
	places *pl = r->pl;
	place p;
	sentences st;
	int share = resume_unknown;

	if (at < pl->ats[0])
		return resume_noplace;
	presentquiet(r->v, true);
	int64_t to = sentenceof(r, 0, at);
	if (srcpos(r) > at || !there(r, at)) {
		unkeep(pl, 0, &p);
		placeset(r, &p);
		presentquiet(r->v, false);
		return resume_noplace;
	}
	goover(r, 0, to);   // else from at, past what is kept of a text read once
	presentquiet(r->v, false);
	placeget(r, &p);
	if (intext(r, &st) && p.at > pl->ats[pl->kept - 1])
		keepplace(pl, &p, st);
	pl->stepat = p.at;
	share = shareof(r, &p);
	placeset(r, &p);
	presentquiet(r->v, false);
	return share;
}

static void
placestart(reading *r)
{
	places *pl = r->pl;
	place p;

	pl->kept = pl->used = 0;
	pl->gap = firstgap;
	pl->width = conwidth();
	r->textchars = 0;
	pl->afresh = true;
	pl->wentback = false;
	moved(r);
	pl->hurryto = starts_none;
	pl->holdnext = false;
	// Moves asked before it began, as the text before ended or in the
	// gap after it, were for that one: only '<' (to it again), Q, a
	// search and a redraw are made here.
	int k = 0;
	for (int i = 0; i < pc.moves; i++)
		if (pc.asked[i] == move_text || pc.asked[i] == move_keep || pc.asked[i] == move_search ||
		    pc.asked[i] == move_redraw)
			pc.asked[k++] = pc.asked[i];
	pc.moves = k;
	r->heldgone = r->heldchars = -1;
	pl->onmore = 0;
	pl->hurryuntil = -1;
	pl->foundat = -1;
	pl->shownat = r->shown;
	placeget(r, &p);
	sentences none;
	sentencesstart(&none);
	keepplace(pl, &p, none);
	pl->stepat = p.at;
	pl->keepat = -1;
	pl->movedto = pl->backinto ? p.at : -1;
	pl->backinto = false;
	pl->topstart = presenttop(r->v);
	sentencesstart(&pl->watched);
	if (pl->resumeat > 0) {
		int share = resume(r, pl->resumeat);
		int64_t rows = r->v->rows;   // a message may take the cursor on
		if (pl->resumed)
			pl->resumed(r, share);
		// On a terminal the screen as a move back draws it there.
		if (share != resume_noplace && presentcan(r->v, can_back))
			redraw(r, 0, pl->stepat, rows);
	}
	pl->resumeat = -1;
	if (pl->starts)
		pl->starts(r, starts_paragraph);
}

// Where the sentences stand at the place, read back from the bytes before
// it: in a sentence, after a character of text (no blank nor mark nor
// quote nor markup), or after one's end, a mark and a blank or line end;
// then the blanks and line ends that follow, which s counts. False when
// the bytes do not tell (or are scrambled, when only the last step's
// character can).

static bool
intext(reading *r, sentences *s)
{
	const unsigned char *p;
	int n, i = 1, k;
	int32_t c;

	sentencesstart(s);
	int *lines = &s->lines;
	if (r->crypted)
		return r->stepchar >= 0 && charkind(r->stepchar, false) == 0;
	if (r->stringmode) {
		p = (const unsigned char *)r->stringnow;
		n = (int)std::min<ptrdiff_t>(r->stringnow - r->mainstring, 64);
	} else {
		p = r->in->buf + r->in->pos;
		n = std::min(r->in->pos, 64);
	}
	for (; i <= n && (p[-i] == ' ' || p[-i] == '\t' || p[-i] == '\n' || (p[-i] == 13 && !r->stringmode)); i++)
		*lines += p[-i] == '\n';
	if (i > n || p[-i] == ']')
		return false;
	for (k = i; p[-i] >= 0x80 && k < n && (p[-k] & 0xc0) == 0x80; k++)
		;
	if (chardec(p - k, k - i + 1, r->utf8, true, &c) != k - i + 1)
		chardec(p - (k = i), 1, r->utf8, true, &c);
	// A line of text written at a time ends with its sentence: a place
	// there too, unless the mark is escaped.
	if (charkind(c, false) == c_mark && i > 1 && k < n && p[-k - 1] != '\\') {
		s->state = s_ended;
		return true;
	}
	return charkind(c, false) == c_text;
}

struct peeking {
	reading *r;
	bool escaped;
};

static bool
peekahead(void *ctx, int i, unsigned char *b)
{
	peeking *k = (peeking *)ctx;

	return peekat(k->r, i + k->escaped, b);
}

// The character the next step begins with, looked at without taking it;
// -1 for markup, or none.
static int32_t
upcoming(reading *r, bool *escaped)
{
	peeking k = { r, false };
	unsigned char b[4];
	int32_t c;

	*escaped = false;
	// A file's plain byte in its buffer is as peekat would give it.
	if (!r->stringmode && !r->crypted && r->in->pos < r->in->len && (c = r->in->buf[r->in->pos]) < 0x80 &&
	    c != 13 && c != 26 && c != '\\')
		return c == '[' || c == ']' ? -1 : c;
	if (!peekat(r, 0, &b[0]))
		return -1;
	if (b[0] == '\\' && peekat(r, 1, &b[0]))
		*escaped = true;
	if (b[0] == '[' || (b[0] == ']' && !*escaped))
		return -1;
	if (b[0] < 0x80)
		return b[0];
	k.escaped = *escaped;
	charfrom(b, r->utf8, peekahead, &k, &c);
	return c;
}

// A hold where the step about to play begins a sentence or a paragraph
// after the text's first, as r->holds asks, or where a paragraph move
// ended.
static void
placehold(reading *r)
{
	places *pl = r->pl;

	if (!r->holds || r->pacing != pace_live)
		return;
	if (!r->fresh && r->holds & (hold_sentence | hold_paragraph) && holdstart(r, startsahead(r, &pl->watched)))
		holdat(r);
	else if (pl->holdnext)
		holdhere(r);
	pl->holdnext = false;
}

enum { lookmost = 1024 };   // bytes looked at ahead for what shows

// Whether something shows from i bytes ahead, s standing there, before
// the next sentence starts or the text ends. What lies past lookmost
// bytes is taken to show.
static bool
showsahead(reading *r, int i, sentences s)
{
	unsigned char b;

	for (; i < lookmost && peekat(r, i, &b); i++) {
		if (b == ' ' || b == '\t' || b == '\n' || b == '\r') {
			sentencestep(&s, b, false);
			continue;
		}
		if (b != '[' && b != ']')   // the next may start here, as it shows
			return !sentencestep(&s, b < 0x80 ? b : 'x', b == '\\');
		while (b == '[' && ++i < lookmost && peekat(r, i, &b) && b != ']')
			;
		if (i < lookmost && b != ']')
			return false;   // the text ends in the bracket
		if (sentencestep(&s, -1, false))
			return false;
	}
	return i >= lookmost;
}

int
startsahead(reading *r, const sentences *at)
{
	sentences s = *at;
	bool esc = false;
	unsigned char b;
	int k, n;

	if (!peekat(r, 0, &b))
		return starts_none;   // the text's end
	k = sentencestep(&s, upcoming(r, &esc), esc);
	if (k == starts_none)
		return k;
	// Past the step that starts it: a bracket, an escape or a character.
	if (b == '[') {
		for (n = 1; n < lookmost && peekat(r, n, &b) && b != ']'; n++)
			;
		n++;
	} else if (b == ']')
		n = 1;
	else
		return k;   // it shows
	return showsahead(r, n, s) ? k : starts_none;
}

static void
placeat(reading *r)
{
	places *pl = r->pl;
	place p;

	pl->stepat = srcpos(r);
	if (r->pacing == pace_hurry) {
		// A forward move ends where the next sentence or paragraph
		// starts: that step plays at the text's pace again. One that
		// finds none ends with the text.
		sentences s = pl->live;
		bool esc = false;
		unsigned char b;
		if ((pl->hurryuntil >= 0 && pl->stepat >= pl->hurryuntil) ||
		    (peekat(r, 0, &b) && sentencestep(&s, upcoming(r, &esc), esc) >= pl->hurryto &&
		     pl->stepat != pl->hurryfrom && --pl->hurries == 0)) {
			r->pacing = pace_live, pl->afresh = true;
			pl->hurryuntil = -1;
			pl->movedto = pl->stepat;
			restartclock(r);
		}
	}
	// After a forward move's end, so that where it lands is told as played.
	if (pl->starts && r->pacing != pace_replay && !r->fresh) {
		sentences s = pl->watched;
		bool esc = false;
		int k = sentencestep(&s, upcoming(r, &esc), esc);
		if (k)
			pl->starts(r, k);
	}
	if (pl->afresh && r->pacing != pace_hurry && pl->restarted)
		pl->restarted(r, true);
	pl->afresh = false;
	placehold(r);
	sentences st;
	if (r->pacing == pace_replay || pl->kept == 0 || pl->stepat - pl->ats[pl->kept - 1] < pl->gap || !intext(r, &st))
		return;
	placeget(r, &p);
	while (!keepplace(pl, &p, st))
		thin(pl);
}

static void
placestepped(reading *r)
{
	places *pl = r->pl;
	if (r->pacing == pace_hurry)
		sentencestep(&pl->live, r->stepchar, r->stepescaped);
	if (pl->starts || r->holds)
		sentencestep(&pl->watched, r->stepchar, r->stepescaped);
}

static void
placeend(reading *r)
{
	places *pl = r->pl;
	if (pl->restarted)
		pl->restarted(r, false);
	moved(r);
	presentquiet(r->v, false);
	// Sentences shown whole: the blanks and line ends after the last go
	// out; a sentence the reader cut short, never let out, does not.
	if (r->v->lk.whole && r->pacing == pace_ended)
		presentafresh(r->v);
	else if (r->v->lk.whole)
		presentsentence(r->v);
}

static void
found(mark *m, int64_t at, int64_t rows)
{
	m[1] = m[0];
	m[0] = { at, rows, 0 };
}

// Whether the source stands at to, or only bytes the file drops lie
// between: a run at full speed may have ended after them.
static bool
there(reading *r, int64_t to)
{
	const unsigned char *p;
	int64_t at = srcpos(r);
	int n;

	if (at >= to)
		return true;
	if (r->stringmode || r->in->binary || to - at > 64)
		return false;
	n = (int)(to - at);
	if (tpeek(r->in, &p, n) < n)
		return false;
	for (int i = 0; i < n; i++)
		if (p[i] != 13)
			return false;
	return true;
}

// Goes over the text from the place kept as record from to the step that
// begins at to, watching its sentences, quietly unless presentquiet says
// from which row on it shows; or, tofirst, only to the first start of a
// sentence. False when the source cannot go there.
static bool
goover(reading *r, int from, int64_t to, bool tofirst)
{
	places *pl = r->pl;
	place p;
	int64_t at, rows;
	int k;

	sentences st = unkeep(pl, from, &p);
	if (!placeset(r, &p))
		return false;
	int was = replaying(r);
	pl->way.s = st;
	pl->way.sent[0] = pl->way.sent[1] = pl->way.para[0] = pl->way.para[1] = { -1, 0, 0 };
	pl->way.last = pl->way.first = { -1, 0, 0 };
	pl->way.shown = 0;
	if (from == 0) {   // the text's start starts both
		found(pl->way.sent, p.at, p.spot.rows);
		found(pl->way.para, p.at, p.spot.rows);
		pl->way.first = pl->way.sent[0];
	}
	while (!there(r, to)) {
		at = srcpos(r);
		rows = r->v->rows;
		if (!step(r))
			break;
		k = sentencestep(&pl->way.s, r->stepchar, r->stepescaped);
		if (k >= starts_sentence)
			found(pl->way.sent, at, rows);
		if (k >= starts_sentence && pl->way.first.at < 0)
			pl->way.first = pl->way.sent[0];
		if (tofirst && pl->way.first.at >= 0)
			break;
		if (k == starts_paragraph)
			found(pl->way.para, at, rows);
		if (r->stepchar >= 0) {
			pl->way.last = { at, rows, 0 };
			pl->way.shown++;
			pl->way.sent[0].shown++;
			pl->way.sent[1].shown++;
			pl->way.para[0].shown++;
			pl->way.para[1].shown++;
		}
	}
	r->pacing = was;
	return true;
}

// The latest place kept at or before at; -1 when the source cannot go
// back to any of those.
static int
before(reading *r, int64_t at)
{
	places *pl = r->pl;
	int i = (int)(std::upper_bound(pl->ats, pl->ats + pl->kept, at) - pl->ats) - 1;

	return i >= 0 && srccan(r, pl->ats[i]) ? i : -1;
}

// The first place kept that the source can still go back to.
static int
oldest(reading *r)
{
	places *pl = r->pl;
	int i = 0;

	while (i < pl->kept && !srccan(r, pl->ats[i]))
		i++;
	return i < pl->kept ? i : -1;
}

// Where going back stops, before the place at: the text's start; or,
// once the source has let that go, the first sentence that starts after
// the oldest place kept, first (that place itself when none does before
// at or the next place kept). Its rows begun before it in *rows.
static int64_t
startof(reading *r, int first, int64_t at, int64_t *rows)
{
	places *pl = r->pl;
	place p;

	unkeep(pl, first, &p);
	*rows = p.spot.rows;
	if (first + 1 < pl->kept)
		at = std::min(at, pl->ats[first + 1]);
	if (first == 0 || !goover(r, first, at, true) || pl->way.first.at < 0)
		return pl->ats[first];
	*rows = pl->way.first.rows;
	return pl->way.first.at;
}

// A back move m from the place at *at, which *rows begun before it: the
// place it goes to, in the same. From the start of the sentence being
// typed, or of the one before when at most two of its characters are
// shown; from further back when they are not among those gone over.
// Going back stops at the start startof(r, ) gives.
static void
backfrom(reading *r, int m, int first, int64_t *at, int64_t *rows)
{
	places *pl = r->pl;
	const mark *t;

	if (m == move_home || m == move_text) {
		*at = startof(r, first, *at, rows);
		return;
	}
	// Further back, only the stretch before the one gone over: what is
	// found there is before all that it shows.
	for (int from = before(r, *at), end = -1;; end = from--) {
		goover(r, from, end < 0 ? *at : pl->ats[end]);
		const mark *ms = m == move_paragraph ? pl->way.para : pl->way.sent;
		t = m == move_char ? &pl->way.last : end < 0 && ms[0].at >= 0 && ms[0].shown <= 2 ? &ms[1] : &ms[0];
		if (t->at >= 0 || from <= first)
			break;
	}
	if (t->at < 0) {
		*at = startof(r, first, *at, rows);
	} else {
		*at = t->at;
		*rows = t->rows;
	}
}

// The start of the sentence the step at at is in, or of the one before
// when it starts one; going back stops at first.
static int64_t
sentenceof(reading *r, int first, int64_t at)
{
	places *pl = r->pl;
	for (int from = before(r, at), end = -1;; end = from--) {
		goover(r, from, end < 0 ? at : pl->ats[end]);
		if (pl->way.sent[0].at >= 0 || from <= first)
			break;
	}
	return pl->way.sent[0].at >= 0 ? pl->way.sent[0].at : pl->ats[first];
}

// The places kept hold rows of the width the terminal had: those from the
// oldest the source can go back to are kept again, at the width it has
// now, as the playing keeps them, up to the step at at.
static void
refit(reading *r, int64_t at)
{
	places *pl = r->pl;
	place p;
	sentences st;
	int first = oldest(r);

	pl->width = conwidth();
	if (first < 0)
		return;
	unkeep(pl, first, &p);
	if (!placeset(r, &p))
		return;
	if (first + 1 < pl->kept)
		pl->used = pl->offs[first + 1];
	pl->kept = first + 1;
	int was = replaying(r);
	while (!there(r, at)) {
		if (srcpos(r) - pl->ats[pl->kept - 1] >= pl->gap && intext(r, &st)) {
			placeget(r, &p);
			while (!keepplace(pl, &p, st))
				thin(pl);
		}
		if (!step(r))
			break;
	}
	r->pacing = was;
}

static bool
onward(int m)
{
	return m == move_sentenceon || m == move_paragraphon || m == move_end;
}

// On from at without waiting, showing the text at once: past so many
// starts of sentences or paragraphs (to: starts_never, to the text's
// end), or to the step that begins at until; the sentences where it
// begins first. The presentation is left as was.
static void
hurry(reading *r, int64_t at, int to, int count, int64_t until, const presentspot *was)
{
	places *pl = r->pl;

	pl->hurryto = to;
	pl->hurries = count + pl->onmore;
	pl->onmore = 0;
	pl->hurryfrom = at;
	pl->hurryuntil = until;
	presentquiet(r->v, true);
	goover(r, before(r, at), at);
	presentset(r->v, was);
	pl->live = pl->watched = pl->way.s;
	if (r->pacing != pace_ended)
		r->pacing = pace_hurry;
	// What it skips leaves no wait behind, a pause under way included.
	restartclock(r);
}

// The place at, rows begun before it, drawn as straight playback shows
// it there, as after a move back.
static void
drawnat(reading *r, int first, int64_t at)
{
	places *pl = r->pl;

	presentquiet(r->v, true);
	goover(r, before(r, at), at);
	redraw(r, first, at, r->v->rows);
	presentquiet(r->v, false);
	pl->movedto = at;
	restartclock(r);
	pl->afresh = true;
}

// The seeker's own reading of r's text, at the place p; null when it
// cannot be had. Done with, it is given back with unseek.
static reading *
seekat(reading *r, const place *p)
{
	seeker *k = r->pl->sk;
	reading *s = &k->r;

	readingstart(s, 0, r->mainstring, r->mainend, &k->g, nullptr);
	s->stringmode = r->stringmode;
	s->utf8 = r->utf8;
	s->pacing = pace_silent;
	if (!r->stringmode && !tagain(&k->g, r->in))
		return nullptr;
	if (placeset(s, p, false))
		return s;
	unseek(r);
	return nullptr;
}

static void
unseek(reading *r)
{
	seeker *k = r->pl->sk;

	if (!r->stringmode) {
		if (!k->g.seekable)
			k->g.kept = nullptr;   // the playing's, not ours
		tclose(&k->g);
	}
}

// A look for w on the seeker's own reading of r's text, from the place
// p, where the sentences stand as st: lookfor's answer.
static int
seek(reading *r, const place *p, sentences st, const wanted *w, int n, int64_t from, int64_t to, finding *f)
{
	reading *s = seekat(r, p);
	int how = look_none;

	if (s) {
		how = lookfor(s, st, w, n, from, to, f);
		unseek(r);
	}
	return how;
}

// A search for sq.word from the step at at, the presentation as was
// there, asked n times over: on to the start of the sentence that holds
// the word's next occurrence after what is shown, drawn as straight
// playback shows it; the text up to the word at once when the sentence
// is the one being typed. Found only before, where the screen can be
// taken back: back to its sentence, as a move back goes. What it found
// is told.
static void
searchmove(reading *r, int first, int64_t at, int n, const presentspot *was)
{
	places *pl = r->pl;
	wanted w;
	finding f = { -1, -1 };
	place p, q;
	int how = look_none;

	goover(r, before(r, at), at);
	sentences st = pl->way.s;
	placeget(r, &p);
	presentset(r->v, was);
	// Found again, the same word goes on from after where it was.
	int64_t from = sq.again && pl->foundat >= at ? pl->foundat + 1 : at;
	bool back = presentcan(r->v, can_back);
	bool wrapped = false;
	if (pl->sk && wantedof(&w, sq.word)) {
		how = seek(r, &p, st, &w, n, from, INT64_MAX, &f);
		if (how == look_none && back) {
			sentences s0 = unkeep(pl, first, &q);
			if ((how = seek(r, &q, s0, &w, 1, q.at, from, &f)) == look_found) {
				wrapped = true;
				if (f.sent < 0)
					f.sent = q.at;
			}
		}
	}
	if (how == look_found) {
		pl->foundat = f.at;
		// Ahead within a screenful, the text up to there is given at
		// once, as a move on gives it; further, the screen is drawn.
		bool near = f.sent > at;
		if (near && back && !wrapped) {
			goover(r, before(r, at), f.sent);
			near = r->v->rows - was->rows < presentheight(r->v) - 1;
		}
		if (wrapped || (f.sent > at && !near))
			drawnat(r, first, f.sent);
		else if (f.sent > at)
			hurry(r, at, starts_never, 1, f.sent, was);
		else
			hurry(r, at, starts_never, 1, f.at, was);
	} else {
		restartclock(r);
		pl->afresh = true;
	}
	if (pl->searched)
		pl->searched(r, how == look_found ? wrapped ? search_fromstart : search_found
			: how == look_stopped ? search_stopped
			: !r->stringmode && !r->in->seekable && !tall(r->in) ? search_sofar : search_none);
}

// To the start of the sentence that holds the character with
// pl->shareto characters of the text before it, from the step at at, the
// presentation as was there: looked for on the seeker's own reading from
// the latest place kept before that character, or from further back while
// no sentence starts on the way. On to it as a move on goes; back to it
// where the screen can be taken back, else it stays.
static void
sharemove(reading *r, int first, int64_t at, const presentspot *was)
{
	places *pl = r->pl;
	finding f = { -1, -1 };
	place p;
	int i = first, how = look_none;

	while (i + 1 < pl->kept && (unkeep(pl, i + 1, &p), p.chars <= pl->shareto))
		i++;
	for (; pl->sk; i--) {
		sentences st = unkeep(pl, i, &p);
		reading *s = seekat(r, &p);
		if (!s)
			break;
		how = lookshare(s, st, pl->shareto, &f);
		unseek(r);
		if (how != look_found || f.sent >= 0 || i <= first)
			break;
	}
	int64_t to = how != look_found ? -1 : f.sent >= 0 ? f.sent : pl->ats[i];
	if (to >= at) {
		hurry(r, at, starts_never, 1, to, was);
		return;
	}
	if (to >= 0 && r->v->lk.whole)
		regather(r, first, to);   // as a move back gathers it again
	else if (to >= 0 && presentcan(r->v, can_back))
		drawnat(r, first, to);
	pl->watched = pl->way.s;
	restartclock(r);
	pl->afresh = true;
}

static bool
placemove(reading *r)
{
	places *pl = r->pl;
	int n = 0, asked[sizeof pc.asked / sizeof pc.asked[0]], first, i;
	int64_t at = pl->stepat, rows = 0;
	presentspot was;
	bool again = pc.again, fresh = false;

	// A redraw among the moves is made before them.
	for (i = 0; i < pc.moves; i++)
		if (pc.asked[i] == move_redraw)
			fresh = true;
		else
			asked[n++] = pc.asked[i];
	pc.moves = 0;
	// With holds a paragraph's move, a clicker's, holds where it ends.
	if (r->holds && n > 0)
		pl->holdnext = asked[n - 1] == move_paragraph || asked[n - 1] == move_paragraphon;
	for (i = 0; i < n; i++)
		pl->quitting |= asked[i] == move_keep;
	if ((first = oldest(r)) < 0 || before(r, at) < 0) {
		if (pl->quitting)
			r->pacing = pace_ended;
		return !pl->quitting;
	}
	presentquiet(r->v, true);
	if (r->v->lk.wrap && pl->width != conwidth() && !pl->quitting) {
		refit(r, at);
		pl->topstart = notop;
		first = std::max(oldest(r), 0);
	}
	if (fresh && !pl->quitting) {
		if (!sr.bar && !sr.help && presentbar(r->v))
			presentstatus(r->v, nullptr);   // a row the keys no longer want
		if (presentdisturbed(r->v) || presenttop(r->v) == notop)
			pl->topstart = notop;
		redraw(r, first, at, r->v->rows);
	}
	presentget(r->v, &was);
	presentquiet(r->v, true);
	// Q: where it was, and no other move; none when nothing of the
	// text has shown, as in the gap before it, so that a place kept
	// before stays as it was.
	if (pl->quitting) {
		pl->keepat = r->shown > pl->shownat ? sentenceof(r, first, at) : -1;
		// Where it was kept, said once the run ends: the text is over.
		pl->keptshare = resume_unknown;
		int from = pl->keepat >= 0 && !r->stringmode ? before(r, pl->keepat) : -1;
		if (from >= 0 && goover(r, from, pl->keepat)) {
			place p;
			placeget(r, &p);
			pl->keptshare = shareof(r, &p);
		}
		presentquiet(r->v, false);
		presentset(r->v, &was);
		r->pacing = pace_ended;
		return false;
	}
	// Searches are made alone, the moves asked with them dropped.
	int searches = 0;
	for (i = 0; i < n; i++)
		searches += asked[i] == move_search;
	if (searches) {
		searchmove(r, first, at, searches, &was);
		presentquiet(r->v, false);
		return true;
	}
	// So is a goto by share, the last asked.
	for (i = n - 1; i >= 0 && asked[i] != move_share; i--)
		;
	if (i >= 0) {
		sharemove(r, first, at, &was);
		presentquiet(r->v, false);
		if (r->fresh && r->pacing == pace_live && pl->starts)
			pl->starts(r, starts_paragraph);
		return true;
	}
	// Back moves one after another, each from where the last left; the
	// first from where the last move went, when it came soon after.
	again = again && pl->movedto >= 0 && before(r, pl->movedto) >= first && !onward(asked[0]);
	if (again)
		at = pl->movedto;
	for (i = 0; i < n && !onward(asked[i]); i++) {
		int64_t rs;
		if (asked[i] == move_text && (i == 0 && !again ? r->shown - pl->shownat <= 2 : at == startof(r, first, at, &rs))) {
			presentquiet(r->v, false);
			presentset(r->v, &was);
			// The text before starts as Home starts this one.
			presentclear(r->v);
			pl->wentback = pl->backinto = true;
			r->pacing = pace_ended;
			return false;
		}
		backfrom(r, asked[i], first, &at, &rows);
	}
	if (i > 0) {
		pl->movedto = at;
		// The screen as straight playback leaves it there: what was
		// typed since erased, when the screen has not scrolled since
		// (or it is all on the place's row); else drawn again.
		int64_t top = presenttop(r->v), up = was.rows - rows;
		bool still = !presentdisturbed(r->v);
		if (!still || top == notop)
			pl->topstart = notop;
		bool same = pl->topstart != notop && std::max(pl->topstart, rows - (presentheight(r->v) - 1)) == top;
		if (r->v->lk.whole)
			regather(r, first, at);
		else if (still && (up == 0 || (up > 0 && same))) {
			goover(r, before(r, at), at);
			presentquiet(r->v, false);
			presenterase(r->v, (int)up, r->v->col);
		} else
			redraw(r, first, at, rows);
		pl->watched = pl->way.s;
		presentquiet(r->v, false);
		restartclock(r);
		pl->afresh = true;
		pl->watched = pl->way.s;
		presentget(r->v, &was);
	}
	if (i < n) {
		// On past as many starts of sentences or paragraphs as asked,
		// or to the text's end.
		int sents = 0, paras = 0, ends = 0;
		for (; i < n && onward(asked[i]); i++)
			asked[i] == move_sentenceon ? sents++ : asked[i] == move_paragraphon ? paras++ : ends++;
		int to = ends ? (int)starts_never : paras ? (int)starts_paragraph : (int)starts_sentence;
		// On to the end, there is no hold left to wait at.
		if (ends && holding())
			clockunhold();
		hurry(r, at, to, ends ? 1 : paras ? paras : sents, -1, &was);
	}
	presentquiet(r->v, false);
	// Back at the text's start, which no step tells.
	if (r->fresh && r->pacing == pace_live && pl->starts)
		pl->starts(r, starts_paragraph);
	return true;
}

// Sentences shown whole take nothing back: what was gathered of the
// sentence that at is in is gathered again from its start, quietly, to go
// out on a line of its own when its last character plays.
static void
regather(reading *r, int first, int64_t at)
{
	int64_t from = sentenceof(r, first, at);
	int b = before(r, from);

	goover(r, b < 0 ? first : b, from);
	presentafresh(r->v);
	int was = replaying(r);
	while (!there(r, at) && step(r))
		;
	r->pacing = was;
}

// The screen cleared and drawn as straight playback shows it at the
// place at, rows begun before it: the rows above it that the screen
// has, those above the text's start (or the oldest place kept, first)
// blank. Where that start was on the screen is not known, it is on its
// top row, as after a clear.
static void
redraw(reading *r, int first, int64_t at, int64_t rows)
{
	places *pl = r->pl;
	place p;

	unkeep(pl, 0, &p);
	if (pl->topstart == notop)
		pl->topstart = p.spot.rows;
	int64_t show = std::max(pl->topstart, rows - (presentheight(r->v) - 1));
	int c = before(r, at);
	for (; c > first; c--) {
		unkeep(pl, c, &p);
		if (p.spot.rows < show)
			break;
	}
	unkeep(pl, c, &p);
	presentquiet(r->v, false);
	presentclear(r->v);
	if (p.spot.rows < show)
		presentquiet(r->v, true, show);
	else {
		for (int64_t k = show; k < p.spot.rows; k++)
			present(r->v, '\n');
		for (int k = 0; k < p.spot.col; k++)
			present(r->v, ' ');
	}
	goover(r, c, at);
	presentquiet(r->v, false);
	presenttopat(r->v, show);
}

void
placesinit(places *pl)
{
	pl->kept = 0;
	pl->quitting = pl->wentback = pl->backinto = false;
	pl->keepat = pl->resumeat = -1;
	pl->resumed = nullptr;
	pl->restarted = nullptr;
	pl->starts = nullptr;
	pl->searched = nullptr;
	pl->sk = nullptr;
}

bool
playstart(reading *r, const char *path)
{
	if (!r->pl || !r->v)
		abort();   // a caller's fault: see reading.h
	if (!textopen(r, path))
		return false;
	placestart(r);
	return true;
}

// A step, or a run at full speed where nothing waits; a move is made
// between steps, or from the start of one it cut short.
// How many steps a paced run may take before one whose place is to be
// kept, the first counted.
static int64_t
runmost(reading *r)
{
	places *pl = r->pl;

	if (pl->kept == 0)
		return INT64_MAX;
	return std::max<int64_t>(1, pl->ats[pl->kept - 1] + pl->gap - pl->stepat);
}

// A start that a run at full speed went on to, told as the step there
// tells it: with nothing done between the steps, no place is kept there.
static void
toldinrun(reading *r, int k)
{
	r->pl->stepat = srcpos(r);
	r->pl->starts(r, k);
}

bool
playstep(reading *r)
{
	places *pl = r->pl;
	int64_t n;
	bool ended;

	placeat(r);
	if (pc.moves) {
		if (!placemove(r))
			return false;
		placehold(r);
	}
	if (r->pacing == pace_ended)
		return false;
	// A move asked while the run waited is made before the next step.
	if (r->mode == 0 && !r->crypted && (!r->marknote || r->runsheard) && !r->fresh && !r->stepwise &&
	    r->pacing != pace_hurry && !pc.steps &&
	    (fullspeed(r, pl->starts ? &pl->watched : nullptr, pl->starts && r->steprun && r->pacing != pace_replay ? toldinrun : nullptr) ||
	     pc.moves))
		return true;
	if (r->untimed && r->mode && !r->crypted && (!r->marknote || r->runsheard) && !r->fresh && !r->stepwise &&
	    r->pacing == pace_live && !pc.steps && (pacedrun(r) || pc.moves))
		return true;
	if (r->steprun && r->mode && r->pacing == pace_live && (n = pacedsteps(r, runmost(r), pl->starts ? &pl->watched : nullptr, &ended)) > 0) {
		// Where the last one's place would have stood.
		if (n > 1 || ended)
			pl->stepat = srcpos(r) - 1;
		return !ended || (pc.moves && placemove(r));
	}
	if (step(r))
		placestepped(r);
	else if (!pc.moves || !placemove(r))
		return false;
	return true;
}

void
playend(reading *r)
{
	placeend(r);
	if (!r->stringmode)
		tclose(r->in);
	settle(r);
	conflush();
}

int
readfile(reading *r, const char *path)
{
	if (!playstart(r, path))
		return 1;
	while (playstep(r))
		;
	playend(r);
	return 0;
}
