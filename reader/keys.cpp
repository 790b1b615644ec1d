#include "keys.h"

#include <math.h>
#include <stdlib.h>

#include <algorithm>

#include "pace.h"
#include "platform.h"

keydef def[nkeys] = {
	// key  bit  delay  chars        func     index count values
	{ 'c',   1,  0,     "",          nullptr, 0,    0,    {} },   // every step
	{ 'p',   2,  0,     "",          nullptr, 0,    0,    {} },   // once, after its bracket
	{ 'w',   4,  0,     " ",         nullptr, 0,    0,    {} },
	{ 'l',   8,  0,     "\n",        nullptr, 0,    0,    {} },
	{ 'b',  16,  0,     ".:?!",      nullptr, 0,    0,    {} },
	{ 's',  32,  0,     ".:?!,;()",  nullptr, 0,    0,    {} },
};
int32_t mode;
int64_t clk;
int64_t ttime;
int64_t ttop;
int64_t due;
int64_t seen;
bool skipping;
bool hurry;
bool replay;
bool silent;
double stime, smax;
double sfrom;
int64_t sfloor;
double sdrift;
double drift;
int (*onwait)(int64_t *until);

// Past this a schedule no longer moves: far beyond any run, and far from
// overflowing when turned into clock units.
static const int64_t farthest = (int64_t)1 << 52;

void
startclock()
{
	settle(true);
	skipping = false;
	clk = seen = clockread();
	ttime = ttop = 0;
	due = clk;
}

// Every wait is measured from the origin, so lateness is caught up and a
// text never drifts. A wait ends on the first clock reading whose elapsed
// time, (reading - clk) * 1000 / 91, reaches ttime; no later wait can end
// before it, even one that a negative delay has moved back.
void
rebase()
{
	clk = seen = clockread();
	ttime = ttop = 0;
	due = clk;
}

static void
addsilent(double ms)
{
	stime = std::clamp(stime + ms, (double)-farthest, (double)farthest);
	smax = std::max(smax, stime);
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
sreading()
{
	return std::max(sfloor, reached(clk, sfrom + smax));
}

// Where a silent run read a swaying key for the step being played: the
// playing's due less what the draws moved it by since that run began.
static int64_t
foreseen()
{
	return std::max(sfloor, due - (int64_t)llround((drift - sdrift) * 91 / 1000));
}

void
wt(int32_t ms)
{
	if (silent) {
		addsilent(ms);
		return;
	}
	if (hurry || replay)
		return;
	ttime = std::clamp(ttime + ms, -farthest, farthest);
	ttop = std::max(ttop, ttime);
	if (ttime > 0)
		due = std::max(due, clk + (ttime * 91 + 999) / 1000);
}

// The thread sleeps only when something is to be shown or the clock read:
// the waits of one character, such as c and s after a full stop, cost one
// wakeup.
void
settle(bool aside)
{
	int64_t until;
	int w;

	if (silent || replay || skipping || (skipping = skipped()) || hurry)
		return;
	if (due <= seen && !held() && !(aside && onwait))
		return;
	for (;;) {
		if (stepping(due)) {
			seen = clockread();
			break;
		}
		seen = clockread();
		if (seen >= due && !held() && !(aside && onwait))
			break;
		until = std::max(due, seen);
		if (aside && onwait && (w = onwait(&until)) != 0) {
			if (w < 0) {
				skipping = skipped();
				break;
			}
			continue;
		}
		if (seen >= due && !held())
			break;
		if (!sleepuntil(until)) {
			skipping = skipped();
			break;
		}
	}
}

static int32_t swayed(const keydef *k, int64_t reading);

// Going over a text again, a random or swaying delay is not drawn: the
// next that plays draws anew. A silent run draws none either: it takes
// the mean of a random one, and reads a swaying one where the clock will
// be, which it knows as the clock follows the schedule.
void
fire(keydef *k)
{
	if (silent) {
		if (k->func == env_func)
			env_func(k);
		else if (k->func == sin_func)
			k->delay = swayed(k, sreading());
		addsilent(k->func == rand_func ? mean(k) : k->delay);
		return;
	}
	if (k->func && (!replay || k->func == env_func)) {
		k->func(k);
		if (!replay && !hurry && k->func == rand_func)
			drift += k->delay - mean(k);
		else if (!replay && !hurry && k->func == sin_func && onwait)   // a silent run ahead reads it
			drift += k->delay - swayed(k, foreseen());
	}
	wt(k->delay);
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

void (*getfunc(int letter))(keydef *)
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
env_func(keydef *k)
{
	if (k->count <= 1)
		return;
	k->delay = ftoi(k->values[k->index % k->count]);
	k->index = (k->index + 1) % k->count;
}

// Uniform over base - spread to base + spread - 1.
void
rand_func(keydef *k)
{
	int32_t m;

	if (k->count <= 1)
		return;
	m = ftoi(2 * (double)k->values[1]);
	if (m <= 0)
		return;
	k->delay = ftoi((float)(random() % m) - k->values[1] + k->values[0]);
}

// Centre, amplitude and period in ms, on the run's clock, so that keys
// with one period sway together: the delay at a reading of it.
static int32_t
swayed(const keydef *k, int64_t reading)
{
	float t = (float)((double)reading * 1000 / 91), s;

	if (k->count <= 2 || k->values[2] == 0)
		return k->delay;
	s = (float)sin(t * 2 * M_PI / k->values[2]);
	return ftoi(k->values[0] + k->values[1] * s);
}

void
sin_func(keydef *k)
{
	settle();
	k->delay = swayed(k, seen = clockread());
}
