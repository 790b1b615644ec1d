#include "control.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <string>

// No exceptions here: a throw the library meant would abort instead.
#define JSON_NOEXCEPTION
#include <nlohmann/json.hpp>

#include "ahead.h"
#include "chars.h"
#include "pace.h"
#include "place.h"
#include "platform.h"
#include "sentence.h"
#include "source.h"
#include "status.h"
#include "typed.h"

using json = nlohmann::ordered_json;

enum {
	wordsmost = 48,     // bytes of a sentence's first words in its event
	peekmost = 256,     // ...looked at for them
	aheadslices = 25,   // slices of the run ahead between two looks at the keys
};

// Where the text's sentences and paragraphs start, in order, as far as it
// has played: the numbers events and status give.
struct starts {
	int64_t *at;
	int n, cap;
};

static struct {
	reading *r;             // the player's
	const char *name;       // the text playing
	int number, count;      // ...among the run's
	double origin;          // ms straight playback takes to where its
	int64_t from;           // ...schedule began, and the clock there
	bool paused, held;      // as the last events told
	double speed;
	starts sents, paras;
	bool ahead;             // it runs the time left itself: there is no status row
	bool ended;             // the text's end was told, where a move landed
	void (*rowrestarted)(reading *, bool);   // the status row's listener, or none
	int (*keptwait)(reading *, int64_t *);   // ...without one, the waits' listener
} ct;

// A line of JSON to a client, or to each (-1): invalid UTF-8 of a text's
// name or words is replaced, not thrown at.
static void
say(int client, const json &j)
{
	std::string s = j.dump(-1, ' ', false, json::error_handler_t::replace);
	s += '\n';
	ctlsend(client, s.data(), (int)s.size());
}

// The number of the start at or before at, from 1; 0 for none.
static int
numberof(const starts *s, int64_t at)
{
	return (int)(std::upper_bound(s->at, s->at + s->n, at) - s->at);
}

// A start at at, kept in order: its number.
static int
keep(starts *s, int64_t at)
{
	int i = numberof(s, at);

	if (i > 0 && s->at[i - 1] == at)
		return i;
	if (s->n == s->cap) {
		int cap = s->cap ? 2 * s->cap : 1024;
		int64_t *more = (int64_t *)realloc(s->at, cap * sizeof *more);
		if (!more)
			return i;
		s->at = more;
		s->cap = cap;
	}
	memmove(s->at + i + 1, s->at + i, (s->n - i) * sizeof *s->at);
	s->at[i] = at;
	s->n++;
	return i + 1;
}

// The first words of the sentence that starts where r stands, markup left
// out, blanks and line ends as one space, cut after a whole word. Only
// what the source holds now is looked at: a look further would wait.
static std::string
firstwords(reading *r)
{
	unsigned char b[peekmost];
	int n = 0, room = peekmost, depth = 0;
	std::string w;
	sentences st;

	if (!r->stringmode) {
		const unsigned char *q = r->in->buf + r->in->pos;
		int held = r->in->len - r->in->pos;
		room = std::min(room, held);
		for (int i = 0; i < std::min(held, 2 * peekmost); i++)
			room -= q[i] == 13;
	}
	auto have = [&](int upto) {
		while (n < upto && n < room && peekat(r, n, &b[n]))
			n++;
		return n;
	};
	sentencesstart(&st);
	for (int i = 0; have(i + 1) > i && (int)w.size() < wordsmost;) {
		int32_t c;
		bool escaped = b[i] == '\\' && have(i + 2) > i + 1;
		if (!escaped && (b[i] == '[' || (depth && b[i] == ']'))) {
			depth = b[i++] == '[';
			continue;
		}
		i += escaped;
		int k = chardec(b + i, have(i + 4) - i, r->utf8, true, &c);
		i += std::max(k, 1);
		if (depth)
			continue;
		if (sentencestep(&st, c, escaped) && !w.empty())
			break;
		if (charkind(c, escaped) == c_blank || charkind(c, escaped) == c_line) {
			if (!w.empty() && w.back() != ' ')
				w += ' ';
			continue;
		}
		unsigned char u[4];
		w.append((const char *)u, utf8enc(c < 0x20 ? '?' : c, u));
	}
	if ((int)w.size() >= wordsmost && w.find(' ') != std::string::npos)
		w.erase(w.rfind(' '));
	while (!w.empty() && w.back() == ' ')
		w.pop_back();
	return w;
}

// Told where sentences and paragraphs start as the text plays; a forward
// move passes them untold, but for the one it ends at.
static void
started(reading *r, int k)
{
	int64_t at = srcpos(r);
	// One that only ends the text starts nothing to tell of.
	std::string words = firstwords(r);
	if (words.empty())
		return;
	int s = keep(&ct.sents, at), p = k == starts_paragraph ? keep(&ct.paras, at) : numberof(&ct.paras, at);
	if (r->pacing == pace_hurry)
		return;
	if (k == starts_paragraph)
		say(-1, { { "event", "paragraph" }, { "number", p }, { "words", words } });
	say(-1, { { "event", "sentence" }, { "number", s }, { "words", words } });
}

// What the keys changed since, told: holds, pauses, speeds.
static void
looked()
{
	if (pc.paused != ct.paused || holding() != ct.held) {
		ct.paused = pc.paused;
		ct.held = holding();
		say(-1, { { "event", ct.held ? "hold" : pc.paused ? "pause" : "play" } });
	}
	if (pc.speed != ct.speed) {
		ct.speed = pc.speed;
		say(-1, { { "event", "speed" }, { "speed", pc.speed } });
	}
}

static int
sentencenow()
{
	return numberof(&ct.sents, ct.r->pl->stepat);
}

static int
paragraphnow()
{
	return numberof(&ct.paras, ct.r->pl->stepat);
}

// A command being carried out: its arguments, the time it came, and what
// it replies.
struct call {
	const json *a;          // the command array, its name first
	int64_t real;
	const char *error;      // null for success
	json data;
};

static const char *const notpaused = "not paused", *const noback = "cannot go back: output is not a terminal",
		  *const badarg = "bad argument";

// The argument naming how far a move goes: "sentence" when there is none.
static int
reach(call *c, const char *const names[], const int moves[], int n)
{
	const char *what = "sentence";

	if (c->a->size() > 1) {
		if (!(*c->a)[1].is_string()) {
			c->error = badarg;
			return -1;
		}
		what = (*c->a)[1].get_ref<const std::string &>().c_str();
	}
	for (int i = 0; i < n; i++)
		if (!strcmp(names[i], what))
			return moves[i];
	c->error = badarg;
	return -1;
}

static int
setpaused(call *c, bool paused)
{
	if (pc.paused == paused)
		return key_none;
	pacemark(c->real);
	pc.paused = paused;
	pc.steps = 0;
	return key_changed;
}

static int
dopause(call *c)
{
	return setpaused(c, true);
}

static int
doplay(call *c)
{
	return setpaused(c, false);
}

static int
dotoggle(call *c)
{
	return setpaused(c, !pc.paused);
}

static int
dostep(call *c)
{
	if (!pc.paused) {
		c->error = notpaused;
		return key_none;
	}
	pc.steps++;
	return key_changed;
}

// A back move asked: refused where the screen cannot show it.
static int
back(call *c, int m)
{
	if (!canback) {
		c->error = noback;
		return key_none;
	}
	return asked(m, c->real);
}

static int
doback(call *c)
{
	static const char *const names[] = { "char", "sentence", "paragraph", "text" };
	static const int moves[] = { move_char, move_sentence, move_paragraph, move_text };
	int m = reach(c, names, moves, 4);

	if (m < 0)
		return key_none;
	if (m == move_char && !pc.paused) {
		c->error = notpaused;
		return key_none;
	}
	return back(c, m);
}

static int
donext(call *)
{
	pc.skips++;
	return key_skip;
}

static int
doforward(call *c)
{
	static const char *const names[] = { "char", "sentence", "paragraph", "text" };
	static const int moves[] = { move_char, move_sentenceon, move_paragraphon, move_text };
	int m = reach(c, names, moves, 4);

	if (m < 0)
		return key_none;
	if (m == move_text)
		return donext(c);
	if (m == move_char) {
		if (pc.paused)
			return dostep(c);
		// The wait before the next character ends now, and the time
		// left is worked out again from there.
		restartclock(ct.r);
		ct.r->pl->afresh = true;
		return key_changed;
	}
	return asked(m, c->real);
}

static int
dohome(call *c)
{
	return back(c, move_home);
}

// The rest of the text at once, as End gives it.
static int
doend(call *c)
{
	return asked(move_end, c->real);
}

// On to the next sentence with the word, as / and Enter go; none: the
// last word again. What it found is told as an event.
static int
dosearch(call *c)
{
	const json *w = c->a->size() > 1 ? &(*c->a)[1] : nullptr;

	if (w && (!w->is_string() || w->get_ref<const std::string &>().empty() ||
		  w->get_ref<const std::string &>().size() >= sizeof sq.word ||
		  memchr(w->get_ref<const std::string &>().data(), 0, w->get_ref<const std::string &>().size()))) {
		c->error = badarg;
		return key_none;
	}
	int k = searchfor(w ? w->get_ref<const std::string &>().c_str() : "", c->real);
	if (k == key_none)
		c->error = badarg;   // no word before
	return k;
}

static int
doprevious(call *c)
{
	if (!canback) {
		c->error = noback;
		return key_none;
	}
	// '<' twice: to the text's start, and from there to the one before.
	asked(move_text, c->real);
	return asked(move_text, c->real);
}

static int
dospeed(call *c)
{
	double v;

	if (c->a->size() != 2) {
		c->error = badarg;
		return key_none;
	}
	const json &s = (*c->a)[1];
	if (s.is_number())
		v = s.get<double>();
	else if (s == "+")
		v = std::min(pc.speed * stepfactor, fastest);
	else if (s == "-")
		v = std::max(pc.speed / stepfactor, slowest);
	else if (s == "reset")
		v = pc.start;
	else
		v = -1;
	if (!(v >= slowest && v <= fastest)) {
		c->error = badarg;
		return key_none;
	}
	pacemark(c->real);
	pc.speed = v;
	c->data = v;
	return key_changed;
}

// To sentence or paragraph n of the text (from 1): back to its start
// first when that is not ahead, then on at once. Or to the sentence that
// holds the character with percent of the text's characters before it,
// once it is known how many it has; to the end for all of them.
static int
dogoto(call *c)
{
	const std::string *kind = nullptr;
	const json *n = nullptr;
	places *pl = ct.r->pl;

	if (c->a->size() == 2 && (*c->a)[1].is_object() && (*c->a)[1].size() == 1) {
		auto it = (*c->a)[1].begin();
		kind = &it.key();
		n = &it.value();
	} else if (c->a->size() == 3 && (*c->a)[1].is_string()) {
		kind = &(*c->a)[1].get_ref<const std::string &>();
		n = &(*c->a)[2];
	}
	if (!kind || !n->is_number()) {
		c->error = badarg;
		return key_none;
	}
	double v = n->get<double>();
	int on, move = move_sentenceon;
	bool home;
	if (*kind == "percent") {
		int64_t total = aheadtotal();
		if (!(v >= 0 && v <= 100) || total < 0) {
			c->error = total < 0 && v >= 0 && v <= 100 ? "not known yet" : badarg;
			return key_none;
		}
		int64_t chars = (int64_t)floor(v * total / 100);
		if (chars >= total)
			return asked(move_end, c->real);
		if (chars < ct.r->textchars && !canback) {
			c->error = noback;
			return key_none;
		}
		pl->shareto = chars;
		return asked(move_share, c->real);
	} else if ((*kind == "sentence" || *kind == "paragraph") && v >= 1 && v == floor(v) && v <= INT32_MAX / 2) {
		bool s = *kind == "sentence";
		int now = s ? sentencenow() : paragraphnow();
		move = s ? move_sentenceon : move_paragraphon;
		home = v <= now;
		on = home ? (int)v - 1 : (int)v - now;
	} else {
		c->error = badarg;
		return key_none;
	}
	if (home && !canback) {
		c->error = noback;
		return key_none;
	}
	int k = home ? asked(move_home, c->real) : key_none;
	if (on == 0)
		return k;
	pl->onmore = on - 1;
	return asked(move, c->real);
}

static int
dostatus(call *c)
{
	bool atleast;
	int64_t left = aheadleft(&atleast);
	int percent = aheadpercent();
	json &d = c->data;

	d["name"] = ct.name ? ct.name : "";
	d["number"] = std::max(ct.number, 1);
	d["count"] = std::max(ct.count, 1);
	// Where it stands as the status row has it, worked out as the row does
	// where there is none.
	double at = statusat();
	if (at < 0)
		at = (ct.origin + (double)std::max<int64_t>(0, clockread() - ct.from) * 1000 / 91) / pc.speed;
	d["place"] = floor(at) / 1000;
	d["left"] = left >= 0 ? json((double)left / 1000) : json();
	d["total"] = left >= 0 && !atleast ? json((floor(at) + (double)left) / 1000) : json();
	d["percent"] = percent >= 0 ? json(percent) : json();
	d["speed"] = pc.speed;
	d["paused"] = pc.paused;
	d["holding"] = holding();
	d["sentence"] = sentencenow();
	d["paragraph"] = paragraphnow();
	return key_none;
}

static int
doquit(call *)
{
	return key_quit;
}

static int
doremember(call *c)
{
	return asked(move_keep, c->real);
}

static int
dorelease(call *c)
{
	if (!holding()) {
		c->error = "not holding";
		return key_none;
	}
	unhold(c->real);
	return key_changed;
}

// The commands: what each does with its call, and the arguments it takes
// at most after its name.
static const struct command {
	const char *name;
	int most;
	int (*run)(call *c);
} commands[] = {
	// name            most  run
	{ "pause",         0,    dopause },
	{ "play",          0,    doplay },
	{ "toggle",        0,    dotoggle },
	{ "step",          0,    dostep },
	{ "back",          1,    doback },
	{ "forward",       1,    doforward },
	{ "home",          0,    dohome },
	{ "end",           0,    doend },
	{ "next",          0,    donext },
	{ "previous",      0,    doprevious },
	{ "release",       0,    dorelease },
	{ "search",        1,    dosearch },
	{ "speed",         1,    dospeed },
	{ "goto",          2,    dogoto },
	{ "status",        0,    dostatus },
	{ "quit",          0,    doquit },
	{ "quit-remember", 0,    doremember },
};

// A line from client: a command carried out and replied to; a bad line
// changes nothing but is replied to. Blank lines are passed over.
static int
heard(int client, const char *line, int n, int64_t real)
{
	json reply = json::object();
	call c = { nullptr, real, nullptr, json() };
	int what = key_none;

	int blanks = 0;
	while (line && blanks < n && (line[blanks] == ' ' || line[blanks] == '\t' || line[blanks] == '\r'))
		blanks++;
	if (line && blanks == n)
		return key_none;
	json j = line ? json::parse(line, line + n, nullptr, false) : json();
	if (!line)
		c.error = "line too long";
	else if (j.is_discarded())
		c.error = "invalid JSON";
	else if (!j.is_object())
		c.error = badarg;
	else {
		auto id = j.find("request_id");
		auto cmd = j.find("command");
		if (id != j.end() && (id->is_number_integer() || id->is_string()))
			reply["request_id"] = *id;
		const command *k = nullptr;
		if (cmd != j.end() && cmd->is_array() && !cmd->empty() && (*cmd)[0].is_string())
			for (const command &x : commands)
				if ((*cmd)[0] == x.name)
					k = &x;
		if (cmd == j.end() || !cmd->is_array() || cmd->empty() || !(*cmd)[0].is_string() ||
		    (id != j.end() && !id->is_number_integer() && !id->is_string()))
			c.error = badarg;
		else if (!k)
			c.error = "unknown command";
		else if ((int)cmd->size() - 1 > k->most)
			c.error = badarg;
		else {
			// The keys' page or a search's prompt is closed first, as
			// Esc closes it, and the text drawn again.
			if (k->run != dostatus && (sr.help || sq.typing))
				what = typed(key_esc, real);
			c.a = &*cmd;
			what = std::max(what, k->run(&c));
		}
	}
	reply["error"] = c.error ? c.error : "success";
	reply["data"] = c.data;
	say(client, reply);
	looked();
	return what;
}

// Where there is no status row to run it in its waits, the time left is
// worked out here, as the row does.
static int
waiting(reading *r, int64_t *until)
{
	int w = ct.keptwait ? ct.keptwait(r, until) : 0;

	if (w)
		return w;
	return aheadrun(*until, aheadslices) == 0 ? 0 : hearkeys() ? 1 : -1;
}

// A hold begins: told at once, not at the next line a client sends.
static void
held(reading *)
{
	looked();
}

static void
restarted(reading *r, bool playing)
{
	// A move on to the text's end stands there at once, and tells so
	// as a move tells where it lands, paused or not.
	bool landed = !playing && r->pacing == pace_hurry;
	if (playing || landed) {
		ct.origin = r->straight;
		ct.from = r->clk;
	}
	if (ct.rowrestarted)
		ct.rowrestarted(r, playing);
	else
		aheadfrom(r, playing);
	if (landed) {
		controlended();
		ct.ended = true;
	}
}

int
controlstart(reading *r, const char *path)
{
	int e = ctllisten(path);

	if (e)
		return e;
	ct.r = r;
	ct.paused = pc.paused;
	ct.speed = pc.speed;
	ct.from = clockread();
	r->pl->starts = started;
	r->counting = true;   // the share of the text is told
	aheadwant();
	// Without a status row (the keys printed as lines, at most, with
	// sentences shown whole) the time left is run here.
	ct.rowrestarted = r->pl->restarted;
	r->pl->restarted = restarted;
	if (!ct.rowrestarted) {
		ct.ahead = true;
		ct.keptwait = r->onwait;
		r->onwait = waiting;
	}
	r->onhold = held;
	online = heard;
	onlooked = looked;
	return 0;
}

const char *
controlrefusal(int why)
{
	if (why == ctl_notsocket)
		return "something that is no socket is there; it is left alone";
	if (why == ctl_live)
		return "a player listens there already";
	return strerror(why);
}

void
controltext(const char *name, int number, int count, int32_t gap, bool loop)
{
	if (!ct.r)
		return;
	if (ct.ahead)
		aheadtext(gap, loop);
	ct.name = name;
	ct.number = number;
	ct.count = count;
	ct.origin = 0;
	ct.from = clockread();
	ct.ended = false;
	ct.sents.n = ct.paras.n = 0;
	say(-1, { { "event", "text" }, { "name", name }, { "number", std::max(number, 1) },
		{ "count", std::max(count, 1) } });
}

void
controlended()
{
	if (!ct.r || ct.ended)
		return;
	looked();
	say(-1, { { "event", "end" }, { "name", ct.name ? ct.name : "" }, { "number", std::max(ct.number, 1) } });
}

void
controlsearched(const char *word, int how)
{
	static const char *const says[] = {
		// search_found and the others, in order
		"found", "found from the start", "not found", "not found in what has come", "stopped",
	};

	if (ct.r && how >= 0 && how < (int)(sizeof says / sizeof says[0]))
		say(-1, { { "event", "search" }, { "word", word }, { "result", says[how] } });
}
