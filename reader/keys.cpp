#include "keys.h"

#include <math.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>

#include "pace.h"
#include "platform.h"
#include "sentence.h"

const keydef keytable[nkeys] = {
	// key  bit  delay  chars        func     index count values
	{ 'c',   1,  0,     "",          nullptr, 0,    0,    {} },   // every step
	{ 'p',   2,  0,     "",          nullptr, 0,    0,    {} },   // once, after its bracket
	{ 'w',   4,  0,     " ",         nullptr, 0,    0,    {} },
	{ 'l',   8,  0,     "\n",        nullptr, 0,    0,    {} },
	{ 'b',  16,  0,     ".:?!",      nullptr, 0,    0,    {} },
	{ 's',  32,  0,     ".:?!,;()",  nullptr, 0,    0,    {} },
};

// Past this a schedule no longer moves: far beyond any run, and far from
// overflowing when turned into clock units.
static const int64_t farthest = (int64_t)1 << 52;

void
readingstart(reading *r, unsigned seed, const char *s, const char *e, tfile *in, view *v)
{
	*r = {};
	memcpy(r->def, keytable, sizeof r->def);
	rseed(r, seed);
	r->mainstring = r->stringnow = s;
	r->mainend = e;
	r->stringmode = s != nullptr;
	r->in = in;
	r->utf8 = true;
	r->v = v;
}

// The draws random() makes after srandom(seed), of a record's own: the
// same sequence, so that a text seeded alike draws alike.
void
rseed(reading *r, unsigned seed)
{
	int32_t word = seed ? (int32_t)seed : 1;

	r->rs[0] = (uint32_t)word;
	for (int i = 1; i < 31; i++) {
		long hi = word / 127773, lo = word % 127773;
		word = (int32_t)(16807 * lo - 2836 * hi);
		if (word < 0)
			word += 2147483647;
		r->rs[i] = (uint32_t)word;
	}
	r->rf = 3;
	r->rr = 0;
	r->seeded = true;
	for (int i = 0; i < 310; i++)
		rdraw(r);
}

static inline int32_t
drawn(reading *r)
{
	if (!r->seeded)
		rseed(r, 1);
	uint32_t v = r->rs[r->rf] += r->rs[r->rr];
	r->rf = r->rf == 30 ? 0 : r->rf + 1;
	r->rr = r->rr == 30 ? 0 : r->rr + 1;
	return (int32_t)(v >> 1);
}

int32_t
rdraw(reading *r)
{
	return drawn(r);
}

void
startclock(reading *r)
{
	settle(r);
	// What was waited since the last release counts in the next text's
	// first wait: -i cuts the gap between two texts as any other.
	r->trel = std::clamp(r->trel - (double)r->ttime, -r->idle, 0.0);
	r->straight = 0;
	r->straightrel = r->trel;
	r->pacing = pace_live;
	r->clk = r->seen = clockread();
	r->ttime = r->ttop = 0;
	r->due = r->clk;
}

// Every wait is measured from the origin, so lateness is caught up and a
// text never drifts. A wait ends on the first clock reading whose elapsed
// time, (reading - clk) * 1000 / 91, reaches ttime; no later wait can end
// before it, even one that a negative delay has moved back.
void
restartclock(reading *r)
{
	r->trel = 0;
	r->straightrel = r->straight;
	r->clk = r->seen = clockread();
	r->ttime = r->ttop = 0;
	r->due = r->clk;
}

// ms after from, the wait since from cut to -i's.
static double
cut(const reading *r, double from, double to)
{
	return r->idle > 0 && to > from + r->idle ? from + r->idle : to;
}

void
letgo(reading *r)
{
	r->trel = (double)r->ttime;
	r->srel = r->stime;
	r->straightrel = r->straight;
}

static void
addsilent(reading *r, double ms)
{
	r->stime = cut(r, r->srel, std::clamp(r->stime + ms, (double)-farthest, (double)farthest));
	r->smax = std::max(r->smax, r->stime);
}

int64_t
reached(int64_t from, double ms)
{
	ms = std::min(ms, (double)farthest);
	return ms > 0 ? from + (int64_t)ceil(ms * 91 / 1000) : from;
}

// The clock reading where a step of the silent run stands: the first the
// playing can take there, once the waits so far are over.
static int64_t
sreading(const reading *r)
{
	return std::max(r->sfloor, reached(r->clk, r->sfrom + r->smax));
}

// Where a silent run read a swaying key for the step being played: the
// playing's due less what the draws moved it by since that run began.
static int64_t
foreseen(const reading *r)
{
	return std::max(r->sfloor, r->due - (int64_t)llround((r->drift - r->sdrift) * 91 / 1000));
}

// The clock tick a wait of ms from the text's start ends on.
static int64_t
dueafter(const reading *r, int64_t ms)
{
	return r->clk + (ms * 91 + 999) / 1000;
}

void
wt(reading *r, int32_t ms)
{
	if (r->pacing == pace_silent) {
		addsilent(r, ms);
		return;
	}
	r->straight = cut(r, r->straightrel, std::clamp(r->straight + ms, (double)-farthest, (double)farthest));
	if (r->pacing == pace_hurry || r->pacing == pace_replay)
		return;
	r->ttime = (int64_t)cut(r, r->trel, (double)std::clamp(r->ttime + ms, -farthest, farthest));
	r->ttop = std::max(r->ttop, r->ttime);
	if (r->ttime > 0)
		r->due = std::max(r->due, dueafter(r, r->ttime));
}

// The thread sleeps only when something is to be shown or the clock read:
// the waits of one character, such as c and s after a full stop, cost one
// wakeup.
void
settle(reading *r)
{
	int64_t until;
	int w;
	bool listen = r->onwait != nullptr;

	// n ends a forward move too; nothing else of one waits.
	if (r->pacing != pace_live && r->pacing != pace_hurry)
		return;
	if (skipped()) {
		r->pacing = pace_ended;
		return;
	}
	if (r->pacing == pace_hurry)
		return;
	if (r->due <= r->seen && !held() && !listen)
		return;
	for (;;) {
		if (stepping(r->due)) {
			r->seen = clockread();
			break;
		}
		r->seen = clockread();
		if (r->seen >= r->due && !held() && !listen)
			break;
		until = std::max(r->due, r->seen);
		if (listen && (w = r->onwait(r, &until)) != 0) {
			if (w < 0) {
				if (skipped())
					r->pacing = pace_ended;
				break;
			}
			continue;
		}
		if (r->seen >= r->due && !held())
			break;
		if (!sleepuntil(until)) {
			if (skipped())
				r->pacing = pace_ended;
			break;
		}
	}
}

void
holdhere(reading *r)
{
	if (r->pacing != pace_live)
		return;
	// Held still, past a move on from the hold before: held here now.
	if (!holding()) {
		settle(r);
		if (r->pacing != pace_live || pc.moves)
			return;
		clockhold();
	}
	r->heldchars = r->textchars;
	if (r->onhold)
		r->onhold(r);
}

bool
holdstart(const reading *r, int starts)
{
	return (r->holds & hold_sentence && starts >= starts_sentence) ||
	       (r->holds & hold_paragraph && starts == starts_paragraph);
}

void
holdat(reading *r)
{
	// What a silent run goes through is counted; the playing shows it.
	int64_t gone = r->pacing == pace_silent ? r->textchars : r->shown;

	if (r->pacing != pace_live && r->pacing != pace_silent)
		return;
	if (gone == r->heldgone)
		return;
	// The hold it stands at, the screen drawn again over it: not another.
	if (r->pacing == pace_live && holding() && r->textchars == r->heldchars)
		return;
	r->heldgone = gone;
	r->holdsat++;
	holdhere(r);
}

static int32_t swayed(const keydef *k, int64_t reading);
static int32_t swaying(const keydef *k, float t);

// Going over a text again, a random or swaying delay is not drawn: the
// next that plays draws anew. A silent run draws none either: it takes
// the mean of a random one, and reads a swaying one where the clock will
// be, which it knows as the clock follows the schedule.
void
fire(reading *r, keydef *k)
{
	bool moved = r->pacing == pace_replay || r->pacing == pace_hurry;

	if (r->pacing == pace_silent) {
		if (k->func == env_func)
			env_func(r, k);
		else if (k->func == sin_func)
			k->delay = swayed(k, sreading(r));
		addsilent(r, k->func == rand_func ? mean(k) : k->delay);
		return;
	}
	if (k->func && (r->pacing != pace_replay || k->func == env_func)) {
		k->func(r, k);
		if (!moved && k->func == rand_func)
			r->drift += k->delay - mean(k);
		else if (!moved && k->func == sin_func && r->onwait)   // a silent run ahead reads it
			r->drift += k->delay - swayed(k, foreseen(r));
	}
	wt(r, k->delay);
}

void
runbegin(reading *r, keyrun *u, double most)
{
	bool sways = false;

	u->fast = r->pacing == pace_live && r->idle <= 0 && !r->onwait && !pc.paused && !pc.steps &&
	          !pc.skips && clockexact() && fabs((double)r->ttime) + most < farthest / 2 &&
	          fabs(r->straight) + most < farthest / 2;
	u->top = INT64_MIN;
	u->due = r->due;
	u->swayed = false;
	u->now = INT64_MIN;
	for (int j = 0; j < nkeys; j++) {
		keydef *k = &r->def[j];
		u->span[j] = k->func == rand_func && k->count > 1 ? std::max(ftoi(2 * (double)k->values[1]), 0) : 0;
		u->inv[j] = u->span[j] > 0 ? UINT64_MAX / (uint32_t)u->span[j] + 1 : 0;
		u->mean[j] = mean(k);
		u->at[j] = NAN;
		sways |= (r->mode & k->bit) && k->func == sin_func;
	}
	if (u->fast && sways)
		u->seen = clockread();
}

void
runfire(reading *r, keyrun *u, keydef *k)
{
	int j = (int)(k - r->def);

	if (!u->fast) {
		fire(r, k);
		return;
	}
	if (k->func == sin_func) {
		// settle's reading: the clock's, or the due it sleeps to.
		int64_t due = u->top > 0 ? std::max(u->due, dueafter(r, u->top)) : u->due;
		u->seen = std::max(u->seen, due);
		u->swayed = true;
		// (float)(x / 91) with no division where both ends of the
		// product's error round alike, as the quotient then must.
		double x = (double)u->seen * 1000, q = x * (1 / 91.0);
		float t = (float)(q * (1 - 0x1p-50));
		if (t != (float)(q * (1 + 0x1p-50)))
			t = (float)(x / 91);
		if (t != u->at[j]) {
			u->at[j] = t;
			u->sway[j] = swaying(k, t);
		}
		k->delay = u->sway[j];
	} else if (k->func == rand_func) {
		// rdraw() % span, without a division: the remainder is the
		// high word of the fraction's low word times span.
		if (u->span[j] > 0)
			k->delay = ftoi((float)(int32_t)((unsigned __int128)(u->inv[j] * (uint32_t)drawn(r)) * (uint32_t)u->span[j] >> 64) -
			                k->values[1] + k->values[0]);
		r->drift += k->delay - u->mean[j];
	} else if (k->func)
		k->func(r, k);
	r->straight += k->delay;
	r->ttime += k->delay;
	u->top = std::max(u->top, r->ttime);
}

// The waits the run fired so far, onto the schedule as wt() puts them.
static void
runmade(reading *r, const keyrun *u)
{
	r->ttop = std::max(r->ttop, u->top);
	if (u->top > 0)
		r->due = std::max(r->due, dueafter(r, u->top));
}

void
runend(reading *r, keyrun *u)
{
	if (!u->fast)
		return;
	runmade(r, u);
	if (u->swayed) {
		if (clockread() < u->seen)
			sleepuntil(u->seen);
		r->seen = clockread();
	}
}

void
runstep(reading *r, keyrun *u)
{
	if (!u->fast) {
		settle(r);
		return;
	}
	runmade(r, u);
	u->top = INT64_MIN;
	u->due = r->due;
	if (r->due <= r->seen)
		return;
	if (u->now == INT64_MIN)
		u->now = clockread();
	r->seen = u->now;
	if (u->now >= r->due)
		return;
	if (!sleepuntil(r->due)) {
		if (skipped())
			r->pacing = pace_ended;
		u->now = INT64_MIN;
		return;
	}
	r->seen = u->now = r->due;
}

// A random delay of base v and spread s is drawn from v - s to v - s +
// m - 1, m being 2s as a whole number. It stays as it is when it lacks
// its values.
double
mean(const keydef *k)
{
	if (k->func == rand_func && k->count > 1) {
		int32_t m = ftoi(2 * (double)k->values[1]);
		if (m > 0)
			return (double)k->values[0] - k->values[1] + (m - 1) / 2.0;
	}
	return k->delay;
}

void (*getfunc(int letter))(reading *, keydef *)
{
	switch (letter) {
	case 'E': return env_func;
	case 'R': return rand_func;
	case 'S': return sin_func;
	}
	return nullptr;
}

// Truncate toward zero, clamping what lies outside 32 bits.
int32_t
ftoi(double v)
{
	if (v != v)
		return 0;
	if (v >= 2147483647.0)
		return INT32_MAX;
	if (v <= -2147483648.0)
		return INT32_MIN;
	return (int32_t)v;
}

void
env_func(reading *, keydef *k)
{
	if (k->count <= 1)
		return;
	k->delay = ftoi(k->values[k->index % k->count]);
	k->index = (k->index + 1) % k->count;
}

// Uniform over base - spread to base + spread - 1.
void
rand_func(reading *r, keydef *k)
{
	int32_t m;

	if (k->count <= 1)
		return;
	m = ftoi(2 * (double)k->values[1]);
	if (m <= 0)
		return;
	k->delay = ftoi((float)(rdraw(r) % m) - k->values[1] + k->values[0]);
}

// Centre, amplitude and period in ms, on the run's clock, so that keys
// with one period sway together: the delay at a reading of it.
static int32_t
swayed(const keydef *k, int64_t reading)
{
	return swaying(k, (float)((double)reading * 1000 / 91));
}

// ...at a reading in ms.
static int32_t
swaying(const keydef *k, float t)
{
	float s;

	if (k->count <= 2 || k->values[2] == 0)
		return k->delay;
	s = (float)sin(t * 2 * M_PI / k->values[2]);
	return ftoi(k->values[0] + k->values[1] * s);
}

void
sin_func(reading *r, keydef *k)
{
	settle(r);
	k->delay = swayed(k, r->seen = clockread());
}
