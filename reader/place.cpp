#include "place.h"

#include <stddef.h>
#include <string.h>

#include <algorithm>

#include "chars.h"
#include "interp.h"
#include "pace.h"
#include "platform.h"
#include "source.h"

enum {
	arenasize = 1 << 19,   // bytes for the places kept, whatever the text
	mostkept = 4096,       // places kept at most
	firstgap = 1 << 15,    // source bytes between two, doubled when full
};

bool wentback;
bool quitting;
int64_t keepat = -1;
int64_t resumeat = -1;
static int64_t topstart;         // the row on the screen's top row where the
                                 // text began, as far as it is known
void (*placestarts)(int starts);
void (*placefrom)(bool playing);
void (*placeresumed)(int share);
static bool afresh;              // the schedule begins again at the next step
static int64_t movedto;          // where the last move in the text went; -1
static bool backinto;            // the text began for '<' in the one after
static sentences watched;        // the text's sentences, for placestarts

// The places kept of the text being played, each as a record in the arena
// with the values its keys hold and the word being typed: a place a few
// hundred bytes. When either is full every other place goes, and the gap
// between two doubles.
struct stored {
	int64_t at, rows, chars;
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

static unsigned char arena[arenasize];
static int used;                 // bytes of the arena used
static int kept;                 // places kept
static int offs[mostkept];       // where each starts in the arena
static int64_t ats[mostkept];    // ...and where it stands in the source
static int64_t gap;

static int64_t stepat;           // where the step being made began
static int64_t shownat;          // what was shown when the text began
static int hurryto;              // a forward move: starts_sentence or
                                 // starts_paragraph, where it ends
static int hurries;              // ...once so many of those are passed
static int64_t hurryfrom;        // ...after the one it begins at
static sentences live;           // the text's sentences, while hurrying

static void (*const funcs[4])(keydef *) = { nullptr, env_func, rand_func, sin_func };

void
placeget(place *p)
{
	p->at = srcpos();
	p->crypted = crypted;
	p->binary = !stringmode && infile->binary;
	p->keyx = keyx;
	memcpy(p->keyd, keyd, 8);
	p->fresh = fresh;
	p->chars = textchars;
	p->mode = mode;
	memcpy(p->keys, def, sizeof def);
	presentget(tv, &p->spot);
}

bool
placeset(const place *p, bool show)
{
	if (!srcseek(p->at))
		return false;
	crypted = p->crypted;
	if (!stringmode)
		infile->binary = p->binary;
	keyx = p->keyx;
	memcpy(keyd, p->keyd, 8);
	fresh = p->fresh;
	textchars = p->chars;
	mode = p->mode;
	memcpy(def, p->keys, sizeof def);
	if (show)
		presentset(tv, &p->spot);
	return true;
}

// The place p as a record at the arena's end; false when it does not fit.
static bool
keep(const place *p, sentences at)
{
	stored s = {};
	int n = (int)sizeof s, i, k;

	for (const keydef &d : def)
		n += d.count * (int)sizeof(float);
	n += p->spot.wordlen;
	if (used + n > arenasize || kept == mostkept)
		return false;
	s.at = p->at;
	s.chars = p->chars;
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
	offs[kept] = used;
	ats[kept++] = p->at;
	memcpy(arena + used, &s, sizeof s);
	used += (int)sizeof s;
	for (i = 0; i < nkeys; i++) {
		memcpy(arena + used, p->keys[i].values, p->keys[i].count * sizeof(float));
		used += p->keys[i].count * (int)sizeof(float);
	}
	memcpy(arena + used, p->spot.word, p->spot.wordlen);
	used += p->spot.wordlen;
	return true;
}

// The place kept as record i; returns where the sentences stand there.
static sentences
unkeep(int i, place *p)
{
	stored s;
	const unsigned char *q = arena + offs[i];

	memcpy(&s, q, sizeof s);
	q += sizeof s;
	p->at = s.at;
	p->chars = s.chars;
	p->crypted = s.crypted;
	p->binary = s.binary;
	p->fresh = s.fresh;
	p->keyx = s.keyx;
	memcpy(p->keyd, s.keyd, 8);
	p->mode = s.mode;
	memcpy(p->keys, def, sizeof def);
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
	return s.sents;
}

// Every other place but the text's start goes; the arena is packed.
static void
thin()
{
	int n = 1, at = offs[1 < kept ? 1 : 0];

	for (int i = 2; i < kept; i += 2) {
		int len = (i + 1 < kept ? offs[i + 1] : used) - offs[i];
		memmove(arena + at, arena + offs[i], len);
		offs[n] = at;
		ats[n++] = ats[i];
		at += len;
	}
	if (kept > 1) {
		kept = n;
		used = at;
	}
	gap *= 2;
}

static bool goover(int from, int64_t to, bool tofirst = false);
static bool there(int64_t to);
static int64_t sentenceof(int first, int64_t at);
static bool intext(sentences *s);
static void redraw(int first, int64_t at, int64_t rows);

// Into the text quietly, to the start of the sentence before the one
// that starts at at, drawing nothing: the share
// of the text's characters before it, in per cent, or resume_unknown;
// resume_noplace, at the text's start, when no step begins at at.
static int
resume(int64_t at)
{
	place p;
	sentences st;
	int share = resume_unknown;

	if (at < ats[0])
		return resume_noplace;
	presentquiet(tv, true);
	int64_t to = sentenceof(0, at);
	if (srcpos() > at || !there(at)) {
		unkeep(0, &p);
		placeset(&p);
		presentquiet(tv, false);
		return resume_noplace;
	}
	goover(0, to);   // else from at, past what is kept of a text read once
	presentquiet(tv, false);
	placeget(&p);
	if (intext(&st) && p.at > ats[kept - 1])
		keep(&p, st);
	stepat = p.at;
	// The share as the status line counts it, of the whole text's
	// characters: gone over to its end while the place stays kept.
	presentquiet(tv, true);
	replay = true;
	while (infile->seekable || (srccan(p.at) && infile->to + (int64_t)sizeof infile->buf - p.at <= keptmost))
		if (!step()) {
			if (!pc.moves && !skipping)
				share = (int)std::min<int64_t>(100, p.chars * 100 / std::max<int64_t>(textchars, 1));
			break;
		}
	replay = false;
	placeset(&p);
	presentquiet(tv, false);
	return share;
}

void
placestart()
{
	place p;

	kept = used = 0;
	gap = firstgap;
	textchars = 0;
	afresh = true;
	hurry = replay = wentback = false;
	hurryto = starts_none;
	shownat = shown;
	placeget(&p);
	sentences none;
	sentencesstart(&none);
	keep(&p, none);
	stepat = p.at;
	keepat = -1;
	movedto = backinto ? p.at : -1;
	backinto = false;
	topstart = presenttop(tv);
	sentencesstart(&watched);
	if (resumeat > 0) {
		int share = resume(resumeat);
		int64_t rows = tv->rows;   // a message may take the cursor on
		if (placeresumed)
			placeresumed(share);
		// On a terminal the screen as a move back draws it there.
		if (share != resume_noplace && canback)
			redraw(0, stepat, rows);
	}
	resumeat = -1;
	if (placestarts)
		placestarts(starts_paragraph);
}

// Where the sentences stand at the place, read back from the bytes before
// it: in a sentence, after a character of text (no blank nor mark nor
// quote nor markup), or after one's end, a mark and a blank or line end;
// then the blanks and line ends that follow, which s counts. False when
// the bytes do not tell (or are scrambled, when only the last step's
// character can).
static int kind(int32_t c, bool escaped);
enum { in_text, after_marks, ended };
// What each character is: a blank, a line end, a mark that ends a
// sentence, a closing quote or bracket that may follow one, else text;
// and markup, which is no character.
enum { c_text, c_blank, c_line, c_mark, c_close, c_markup };

static bool
intext(sentences *s)
{
	const unsigned char *p;
	int n, i = 1, k;
	int32_t c;

	sentencesstart(s);
	int *lines = &s->lines;
	if (crypted)
		return stepchar >= 0 && kind(stepchar, false) == 0;
	if (stringmode) {
		p = (const unsigned char *)stringnow;
		n = (int)std::min<ptrdiff_t>(stringnow - mainstring, 64);
	} else {
		p = infile->buf + infile->pos;
		n = std::min(infile->pos, 64);
	}
	for (; i <= n && (p[-i] == ' ' || p[-i] == '\t' || p[-i] == '\n' || (p[-i] == 13 && !stringmode)); i++)
		*lines += p[-i] == '\n';
	if (i > n || p[-i] == ']')
		return false;
	for (k = i; p[-i] >= 0x80 && k < n && (p[-k] & 0xc0) == 0x80; k++)
		;
	if (chardec(p - k, k - i + 1, utf8in, true, &c) != k - i + 1)
		chardec(p - (k = i), 1, utf8in, true, &c);
	// A line of text written at a time ends with its sentence: a place
	// there too, unless the mark is escaped.
	if (kind(c, false) == c_mark && i > 1 && k < n && p[-k - 1] != '\\') {
		s->state = ended;
		return true;
	}
	return kind(c, false) == c_text;
}

// The character the next step begins with, looked at without taking it;
// -1 for markup, or none.
static bool
peeked(void *escaped, int i, unsigned char *b)
{
	return peekat(i + *(bool *)escaped, b);
}

static int32_t
ahead(bool *escaped)
{
	unsigned char b[4];
	int32_t c;

	*escaped = false;
	if (!peekat(0, &b[0]))
		return -1;
	if (b[0] == '\\' && peekat(1, &b[0]))
		*escaped = true;
	if (b[0] == '[' || (b[0] == ']' && !*escaped))
		return -1;
	charfrom(b, utf8in, peeked, escaped, &c);
	return c;
}

void
placeat()
{
	place p;

	stepat = srcpos();
	if (placestarts && !replay && !fresh) {
		sentences s = watched;
		bool esc = false;
		int k = sentencestep(&s, ahead(&esc), esc);
		if (k)
			placestarts(k);
	}
	if (hurry) {
		// A forward move ends where the next sentence or paragraph
		// starts: that step plays at the text's pace again.
		sentences s = live;
		bool esc = false;
		if (sentencestep(&s, ahead(&esc), esc) >= hurryto && stepat != hurryfrom && --hurries == 0) {
			hurry = false, afresh = true;
			movedto = stepat;
			rebase();
		}
	}
	if (afresh && !hurry && placefrom)
		placefrom(true);
	afresh = false;
	sentences st;
	if (replay || kept == 0 || stepat - ats[kept - 1] < gap || !intext(&st))
		return;
	placeget(&p);
	while (!keep(&p, st))
		thin();
}

void
placestepped()
{
	if (hurry)
		sentencestep(&live, stepchar, stepescaped);
	if (placestarts)
		sentencestep(&watched, stepchar, stepescaped);
}

void
placeend()
{
	if (placefrom)
		placefrom(false);
	hurry = replay = false;
	presentquiet(tv, false);
}

// What going over the text finds on the way: the last two starts of
// sentences and paragraphs (latest first), each with the rows begun by
// then and the characters shown since; and where the last character
// shown began.
struct mark {
	int64_t at, rows;
	long shown;
};
static struct {
	mark sent[2], para[2];
	mark last;          // the step of the last character shown
	mark first;         // the first start of a sentence
	long shown;         // characters shown from where it began
	sentences s;
} way;

static void
found(mark *m, int64_t at, int64_t rows)
{
	m[1] = m[0];
	m[0] = { at, rows, 0 };
}

// Whether the source stands at to, or only bytes the file drops lie
// between: a run at full speed may have ended after them.
static bool
there(int64_t to)
{
	const unsigned char *p;
	int64_t at = srcpos();
	int n;

	if (at >= to)
		return true;
	if (stringmode || infile->binary || to - at > 64)
		return false;
	n = (int)(to - at);
	if (tpeek(infile, &p, n) < n)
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
goover(int from, int64_t to, bool tofirst)
{
	place p;
	int64_t at, rows;
	int k;

	sentences st = unkeep(from, &p);
	if (!placeset(&p))
		return false;
	replay = true;
	way.s = st;
	way.sent[0] = way.sent[1] = way.para[0] = way.para[1] = { -1, 0, 0 };
	way.last = way.first = { -1, 0, 0 };
	way.shown = 0;
	if (from == 0) {   // the text's start starts both
		found(way.sent, p.at, p.spot.rows);
		found(way.para, p.at, p.spot.rows);
		way.first = way.sent[0];
	}
	while (!there(to)) {
		at = srcpos();
		rows = tv->rows;
		if (!step())
			break;
		k = sentencestep(&way.s, stepchar, stepescaped);
		if (k >= starts_sentence)
			found(way.sent, at, rows);
		if (k >= starts_sentence && way.first.at < 0)
			way.first = way.sent[0];
		if (tofirst && way.first.at >= 0)
			break;
		if (k == starts_paragraph)
			found(way.para, at, rows);
		if (stepchar >= 0) {
			way.last = { at, rows, 0 };
			way.shown++;
			way.sent[0].shown++;
			way.sent[1].shown++;
			way.para[0].shown++;
			way.para[1].shown++;
		}
	}
	replay = false;
	return true;
}

// The latest place kept at or before at; -1 when the source cannot go
// back to any of those.
static int
before(int64_t at)
{
	int i = (int)(std::upper_bound(ats, ats + kept, at) - ats) - 1;

	return i >= 0 && srccan(ats[i]) ? i : -1;
}

// The first place kept that the source can still go back to.
static int
oldest()
{
	int i = 0;

	while (i < kept && !srccan(ats[i]))
		i++;
	return i < kept ? i : -1;
}

// Where going back stops, before the place at: the text's start; or,
// once the source has let that go, the first sentence that starts after
// the oldest place kept, first (that place itself when none does before
// at or the next place kept). Its rows begun before it in *rows.
static int64_t
startof(int first, int64_t at, int64_t *rows)
{
	place p;

	unkeep(first, &p);
	*rows = p.spot.rows;
	if (first + 1 < kept)
		at = std::min(at, ats[first + 1]);
	if (first == 0 || !goover(first, at, true) || way.first.at < 0)
		return ats[first];
	*rows = way.first.rows;
	return way.first.at;
}

// A back move m from the place at *at, which *rows begun before it: the
// place it goes to, in the same. From the start of the sentence being
// typed, or of the one before when at most two of its characters are
// shown; from further back when they are not among those gone over.
// Going back stops at the start startof() gives.
static void
backfrom(int m, int first, int64_t *at, int64_t *rows)
{
	const mark *t;

	if (m == move_home || m == move_text) {
		*at = startof(first, *at, rows);
		return;
	}
	// Further back, only the stretch before the one gone over: what is
	// found there is before all that it shows.
	for (int from = before(*at), end = -1;; end = from--) {
		goover(from, end < 0 ? *at : ats[end]);
		const mark *ms = m == move_paragraph ? way.para : way.sent;
		t = m == move_char ? &way.last : end < 0 && ms[0].at >= 0 && ms[0].shown <= 2 ? &ms[1] : &ms[0];
		if (t->at >= 0 || from <= first)
			break;
	}
	if (t->at < 0) {
		*at = startof(first, *at, rows);
	} else {
		*at = t->at;
		*rows = t->rows;
	}
}

// The start of the sentence the step at at is in, or of the one before
// when it starts one; going back stops at first.
static int64_t
sentenceof(int first, int64_t at)
{
	for (int from = before(at), end = -1;; end = from--) {
		goover(from, end < 0 ? at : ats[end]);
		if (way.sent[0].at >= 0 || from <= first)
			break;
	}
	return way.sent[0].at >= 0 ? way.sent[0].at : ats[first];
}

bool
placemove()
{
	int n = pc.moves, asked[sizeof pc.asked / sizeof pc.asked[0]], first, i;
	int64_t at = stepat, rows = 0;
	presentspot was;

	memcpy(asked, pc.asked, sizeof asked);
	pc.moves = 0;
	for (i = 0; i < n; i++)
		quitting |= asked[i] == move_keep;
	if ((first = oldest()) < 0 || before(at) < 0) {
		skipping |= quitting;
		return !quitting;
	}
	presentget(tv, &was);
	presentquiet(tv, true);
	// Q: where it was, and no other move; none when nothing of the
	// text has shown, as in the gap before it, so that a place kept
	// before stays as it was.
	if (quitting) {
		keepat = shown > shownat ? sentenceof(first, at) : -1;
		presentquiet(tv, false);
		presentset(tv, &was);
		skipping = true;
		return false;
	}
	// Back moves one after another, each from where the last left; the
	// first from where the last move went, when it came soon after.
	bool again = pc.again && movedto >= 0 && before(movedto) >= first && asked[0] != move_sentenceon &&
		     asked[0] != move_paragraphon;
	if (again)
		at = movedto;
	for (i = 0; i < n && asked[i] != move_sentenceon && asked[i] != move_paragraphon; i++) {
		int64_t r;
		if (asked[i] == move_text && (i == 0 && !again ? shown - shownat <= 2 : at == startof(first, at, &r))) {
			presentquiet(tv, false);
			presentset(tv, &was);
			// The text before starts as Home starts this one.
			presentclear(tv);
			wentback = skipping = backinto = true;
			return false;
		}
		backfrom(asked[i], first, &at, &rows);
	}
	if (i > 0) {
		movedto = at;
		// The screen as straight playback leaves it there: what was
		// typed since erased, when the screen has not scrolled since
		// (or it is all on the place's row); else drawn again.
		int64_t top = presenttop(tv), up = was.rows - rows;
		bool still = !presentdisturbed(tv);
		if (!still || top == notop)
			topstart = notop;
		bool same = topstart != notop && std::max(topstart, rows - (presentheight(tv) - 1)) == top;
		if (still && (up == 0 || (up > 0 && same))) {
			goover(before(at), at);
			presentquiet(tv, false);
			presenterase(tv, (int)up, tv->col);
		} else
			redraw(first, at, rows);
		presentquiet(tv, false);
		rebase();
		afresh = true;
		presentget(tv, &was);
	}
	if (i < n) {
		// On, without waiting, past as many starts of sentences or
		// paragraphs as asked; the sentences where it begins first.
		int sents = 0, paras = 0;
		for (; i < n && (asked[i] == move_sentenceon || asked[i] == move_paragraphon); i++)
			asked[i] == move_sentenceon ? sents++ : paras++;
		hurryto = paras ? starts_paragraph : starts_sentence;
		hurries = paras ? paras : sents;
		hurryfrom = at;
		presentquiet(tv, true);
		goover(before(at), at);
		presentset(tv, &was);
		live = way.s;
		hurry = true;
		// What it skips leaves no wait behind, a pause under way
		// included.
		rebase();
	}
	presentquiet(tv, false);
	return true;
}

// The screen cleared and drawn as straight playback shows it at the
// place at, rows begun before it: the rows above it that the screen
// has, those above the text's start (or the oldest place kept, first)
// blank. Where that start was on the screen is not known, it is on its
// top row, as after a clear.
static void
redraw(int first, int64_t at, int64_t rows)
{
	place p;

	unkeep(0, &p);
	if (topstart == notop)
		topstart = p.spot.rows;
	int64_t show = std::max(topstart, rows - (presentheight(tv) - 1));
	int c = before(at);
	for (; c > first; c--) {
		unkeep(c, &p);
		if (p.spot.rows < show)
			break;
	}
	unkeep(c, &p);
	presentquiet(tv, false);
	presentclear(tv);
	if (p.spot.rows < show)
		presentquiet(tv, true, show);
	else {
		for (int64_t r = show; r < p.spot.rows; r++)
			present(tv, '\n');
		for (int k = 0; k < p.spot.col; k++)
			present(tv, ' ');
	}
	goover(c, at);
	presentquiet(tv, false);
	presenttopat(tv, show);
}

static int
kind(int32_t c, bool escaped)
{
	if (c < 0)
		return c_markup;
	if (escaped)
		return c_text;
	switch (c) {
	case ' ': case '\t': case '\r': case 0xa0: case 0x202f:
		return c_blank;
	case '\n':
		return c_line;
	case '.': case '?': case '!': case ':': case 0x2026:
		return c_mark;
	case '"': case '\'': case ')': case ']': case 0xbb: case 0x201d: case 0x2019:
		return c_close;
	}
	return c_text;
}

void
sentencesstart(sentences *s)
{
	s->state = in_text;
	s->lines = 0;
}

int
sentencestep(sentences *s, int32_t c, bool escaped)
{
	int k = kind(c, escaped), starts = starts_none;

	if (k == c_blank || k == c_line) {
		s->lines += k == c_line;
		if (s->state == after_marks)
			s->state = ended;
		return starts_none;
	}
	// After an empty line a step begins a paragraph; after a sentence's
	// end it begins the next, unless it is more of that end: a mark after
	// a blank (Quoi ? !), or a closing guillemet (« Oui ! »).
	if (s->lines >= 2)
		starts = starts_paragraph;
	else if (s->state == ended && k != c_mark && !(k == c_close && c == 0xbb))
		starts = starts_sentence;
	if (starts)
		s->state = in_text;
	// Markup on a line of its own leaves the line empty: it may begin a
	// sentence, but the paragraph begins after the empty line.
	if (k != c_markup || starts == starts_paragraph)
		s->lines = 0;
	if (k == c_mark)
		s->state = after_marks;
	else if (k == c_close && s->state == ended)
		s->state = after_marks;
	else if (k == c_text)
		s->state = in_text;
	return starts;
}
