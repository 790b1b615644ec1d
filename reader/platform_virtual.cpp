#include "platform.h"
#include "platform_virtual.h"

#include "pace.h"

#include <stdio.h>

#include <algorithm>

int64_t vnow;
int64_t vreads;
int64_t vsleeps;
bool vstop;
int64_t vend;
const vkey *vkeys;
void (*vheard)(int key);
void (*vslept)();
void (*vlooked)();
bool vtty;
const char *vcodeset = "UTF-8";
int vwidth;
int vheight = 24;
bool vmoved;
bool vregion;
const char *vending;
void (*vaside)(unsigned char c);

bool
contty()
{
	return vtty;
}

const char *
concodeset()
{
	return vcodeset;
}

int
conwidth()
{
	return vwidth;
}

int
conheight()
{
	return vheight;
}
bool
conmoved()
{
	bool m = vmoved;

	vmoved = false;
	return m;
}

void (*vsink)(unsigned char c);

// An xterm's, on a terminal; a scroll region only with vregion.
const char *
conctl(int c, int n, int m)
{
	static const char *const fixed[nctls] = {
		// ctl_up ... ctl_plain, as the table in platform.h
		"\033[%dA", "\033[%dC", "\b", "\r", "\n", "\033[J", "\033[K", "\033[H\033[2J",
		"\033[%d;%dr", "\033[%d;%dH", "\0337", "\0338", "\033[7m", "\033[0m",
	};
	static char out[64];

	if (!vtty || c < 0 || c >= nctls || (c == ctl_region && !vregion))
		return nullptr;
	if (c == ctl_region || c == ctl_goto)
		snprintf(out, sizeof out, fixed[c], n + 1, m + 1);
	else
		snprintf(out, sizeof out, fixed[c], n);
	return out;
}

void
conending(const char *s)
{
	vending = s;
}

void
platforminit()
{
}

void
startplay(double speed, int, bool)
{
	pacestart(vnow, speed);
}

int64_t
clockread()
{
	vreads++;
	return pacenow(vnow);
}

// The next key of vkeys, typed now: what it asks.
static int
take(int64_t stepto)
{
	int r;

	if (vheard)
		vheard(vkeys->key);
	r = typed(vkeys++->key, vnow, stepto);
	if (r == key_quit)
		vstop = pc.skip = true;
	if (r == key_skip)
		pc.skip = true;
	return r;
}

// The real clock goes to where the pace clock reaches tick, unless a key
// of vkeys comes first.
bool
sleepuntil(int64_t tick)
{
	int64_t at;
	int r;

	if (vslept)
		vslept();
	for (;;) {
		if (!pc.paused && pacenow(vnow) >= tick)
			return true;
		at = realwhen(tick);
		if (vkeys && vkeys->key && vkeys->at <= at) {
			vnow = std::max(vnow, vkeys->at);
			r = take(tick);
			if (r == key_quit || r == key_skip || r == key_move)
				return false;
			if (r == key_changed)
				return true;
			continue;
		}
		if (at == INT64_MAX) {   // paused, and no key will come
			vstop = pc.skip = true;
			return false;
		}
		if (vnow < at) {
			vnow = at;
			vsleeps++;
		}
	}
}

int64_t
untiltick(int64_t tick)
{
	int64_t at = realwhen(tick);

	if (vlooked)
		vlooked();
	return at == INT64_MAX ? at : std::max<int64_t>(0, at - vnow) * 1000000000 / 91;
}

// The keys due by now, as sleepuntil would take them.
bool
hearkeys()
{
	int r;

	while (vkeys && vkeys->key && vkeys->at <= vnow)
		if ((r = take(pacenow(vnow))) == key_quit || r == key_skip || r == key_move)
			return false;
	return true;
}

bool
waitin(int)
{
	return true;
}

bool
interrupted()
{
	return vstop || (vend && vnow >= vend);
}

void
conout(unsigned char c)
{
	if (vsink)
		vsink(c);
}

void
conwrite(const unsigned char *s, int n)
{
	while (n-- > 0)
		conout(*s++);
}

void
conaside(const unsigned char *s, int n)
{
	while (vaside && n-- > 0)
		vaside(*s++);
}

static unsigned char room[65536];

unsigned char *
conroom(int)
{
	return room;
}

void
conwrote(int n)
{
	conwrite(room, n);
}

void
conflush()
{
}
