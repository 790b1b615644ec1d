#include "ahead.h"

#include <math.h>

#include <algorithm>

#include "interp.h"
#include "keys.h"
#include "pace.h"
#include "place.h"
#include "platform.h"
#include "reading.h"
#include "sentence.h"
#include "source.h"

enum {
	stepsper = 512,         // steps in a slice: well under 0.2 ms
	margin = 1000000,       // ns a wait must still have for another slice
	committed = 64,         // steps between two places it could go back to
	nearend = 1024,         // ...bytes from the end of a pipe's, where each is
};

// The silent run: from the place where the schedule began afresh, on to
// the text's end, adding up its delays. What it finds is a prediction of
// the last release on the schedule, which the playing then counts down,
// corrected by what it drew at random beyond the mean.
static struct {
	bool on;                // begun for this schedule
	bool done;              // at the end of the text
	bool opened;            // it has its own reading of the text
	int32_t gap;            // the gap after the text
	bool loop;              // the run loops: the gap is not the text's
	bool stalled;           // at the end of what the source gave so far
	int64_t stalledto;      // ...which was this much
	bool ring;              // it reads what the playing keeps of a pipe
	int64_t due;            // the playing's due where it began (its origin is r.clk)
	double stime, smax;     // its own schedule, from 0 there, at p
	double srel;            // ...where it stood at the last release there
	place p;                // where it stands, as far as it is sure
	sentences ss, at;       // ...its sentences there, and where it is
	int64_t holds;          // ...the places to hold at it found on the way,
	int64_t heldgone;       // ...what it went through by the last
	int64_t heldfrom;       // the playing's holdsat where it began
	reading r;              // the run itself, on the text it has of its own
	tfile g;                // ...its reading of a file
	reading *live;          // the playing it runs ahead of
	bool wanted;            // asked for with the status row hidden too
} est;

static void
closeg()
{
	if (est.ring)
		est.g.kept = nullptr;   // the playing's, not ours
	tclose(&est.g);
	est.opened = false;
}

void
aheadinit(reading *live)
{
	if (est.opened)
		closeg();
	est.on = est.done = est.stalled = est.ring = false;
	est.live = live;
}

void
aheadtext(int32_t gap, bool loop)
{
	if (est.opened)
		closeg();
	est.on = est.done = false;
	est.gap = gap;
	est.loop = loop;
}

// A move on went to the text's end: all that is left is the gap after
// it, and no hold; the share is all of the text.
static void
atend(reading *r)
{
	double g = est.loop ? 0 : est.gap;

	if (r->idle > 0)
		g = std::min(g, std::max(0.0, r->trel + r->idle - (double)r->ttime));
	est.on = est.stalled = false;
	est.done = true;
	est.r.clk = r->clk;
	est.r.sfrom = (double)r->ttime;
	est.smax = g;
	r->sdrift = r->drift;
	est.due = r->due;
	est.p.chars = r->textchars;
	est.holds = 0;
	est.heldfrom = r->holdsat;
}

void
aheadfrom(reading *r, bool playing)
{
	reading *s = &est.r;

	if (!playing) {
		closeg();
		if (r->pacing == pace_hurry)
			atend(r);
		return;
	}
	est.on = false;
	if (!r->stringmode && !est.opened) {
		if (!tagain(&est.g, r->in))
			return;
		est.opened = true;
		est.ring = !est.g.seekable;
	}
	readingstart(s, 0, r->mainstring, r->mainend, &est.g, nullptr);
	s->holds = r->holds;
	est.ss = r->pl->watched;
	est.holds = 0;
	est.heldgone = -1;
	est.heldfrom = r->holdsat;
	s->stringmode = r->stringmode;
	s->utf8 = r->utf8;
	s->pacing = pace_silent;
	s->clk = r->clk;
	s->sfrom = (double)r->ttime;
	s->sfloor = r->sfloor = std::max(clockread(), r->due);
	r->sdrift = r->drift;
	s->idle = r->idle;
	s->srel = est.srel = std::min(0.0, r->trel - (double)r->ttime);
	placeget(r, &est.p);
	est.on = true;
	est.done = est.stalled = false;
	est.due = r->due;
	est.stime = est.smax = 0;
}

static void
commit()
{
	placeget(&est.r, &est.p);
	est.stime = est.r.stime;
	est.smax = est.r.smax;
	est.ss = est.at;
	est.holds = est.r.holdsat;
	est.heldgone = est.r.heldgone;
	est.srel = est.r.srel;
}

// A step of the silent run, counting the places to hold at as the
// playing finds them: a sentence's start before the step, a [p] in it.
static bool
silentstep(reading *s)
{
	bool starts = s->holds & (hold_sentence | hold_paragraph);

	if (starts && !s->fresh && holdstart(s, startsahead(s, &est.at)))
		holdat(s);
	if (!step(s))
		return false;
	if (starts)
		sentencestep(&est.at, s->stepchar, s->stepescaped);
	return true;
}

// Up to n steps of the silent run, between two steps of the playing,
// from where it is sure of.
static void
slice(int n)
{
	reading *s = &est.r;
	const tfile *f = est.live->in;
	int i;

	if (!s->stringmode && est.ring) {
		tfollow(&est.g, f);
		// The end it met was that of what had come: more has.
		if (est.g.eof && est.g.pos == est.g.len && est.g.base + est.g.len < f->to)
			est.g.eof = false;
	}
	if (!placeset(s, &est.p, false))
		est.on = false;
	s->stime = est.stime;
	s->smax = est.smax;
	s->holdsat = est.holds;
	s->heldgone = est.heldgone;
	est.at = est.ss;
	s->srel = est.srel;
	for (i = 1; est.on && i <= n; i++) {
		// Near the end of what a pipe gave so far, each step is kept:
		// the one that meets it is made again once more comes.
		if (est.ring && est.g.to - srcpos(s) < nearend)
			commit();
		if (silentstep(s)) {
			if (i % committed == 0)
				commit();
			continue;
		}
		if (pc.moves || est.live->pacing == pace_ended)
			est.on = false;   // the move begins it again
		else if (!est.ring || tall(f)) {
			// The end: the gap after it is still to come.
			commit();
			if (!est.loop) {
				double g = est.gap;
				if (s->idle > 0)
					g = std::min(g, std::max(0.0, est.srel + s->idle - est.stime));
				est.smax = std::max(est.smax, est.stime + g);
			}
			est.done = true;
		} else {
			// The end of what has come so far: from the last place
			// kept once more comes.
			est.stalled = true;
			est.stalledto = f->to;
		}
		break;
	}
	if (est.on && !est.done && !est.stalled)
		commit();
}

int64_t
aheadleft(bool *atleast)
{
	const reading *r = est.live;

	*atleast = est.ring && !est.done;
	if (!r || (!est.done && !(est.ring && est.on)))
		return -1;
	// The last release: the clock reading the waits reach.
	int64_t end = std::max(est.due, reached(est.r.clk, est.r.sfrom + est.smax + (r->drift - r->sdrift)));
	return (int64_t)llround((double)std::max<int64_t>(0, end - clockread()) * 1000 / 91 / pc.speed);
}

int
aheadpercent()
{
	if (!est.done || est.p.chars <= 0)
		return -1;
	return (int)std::min<int64_t>(100, est.live->textchars * 100 / est.p.chars);
}

int64_t
aheadholds()
{
	if (!est.done || !est.live)
		return -1;
	return std::max<int64_t>(0, est.holds - (est.live->holdsat - est.heldfrom));
}

void
aheadwant()
{
	est.wanted = true;
}

bool
aheadwanted()
{
	return est.wanted;
}

int64_t
aheadtotal()
{
	return est.done ? est.p.chars : -1;
}

int
aheadrun(int64_t until, int most)
{
	const reading *r = est.live;
	int n = 0;

	if (est.stalled && (r->in->to > est.stalledto || tall(r->in)))
		est.stalled = false;
	while (est.on && !est.done && !est.stalled && r->pacing != pace_ended && !pc.moves && n < most &&
	       untiltick(until) > margin) {
		slice(stepsper);
		n++;
	}
	return n;
}

bool
aheaddone()
{
	return est.done;
}
