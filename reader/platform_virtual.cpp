#include "platform.h"
#include "platform_virtual.h"

#include "pace.h"

#include <errno.h>
#include <stdio.h>

#include <algorithm>

int64_t vnow;
int64_t vreads;
int64_t vsleeps;
bool vstop;
int64_t vend;
const vkey *vkeys;
int (*onkey)(int key, int64_t real);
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

bool
stdinfed()
{
	return false;
}

// Messages go to the tests' own standard error.
bool
errtty()
{
	return false;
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
void (*vsinks)(const unsigned char *s, int n);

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

// The real clock counts whole units, but at a speed other than 1 the pace
// clock passes ticks between two of them: a sleep to such a tick ends on
// it, as on a finer clock, not on the next unit's reading. While the real
// clock stands there, the pace clock reads that tick.
static struct {
	int64_t at;         // the real reading it stands at
	int64_t pace;       // ...the tick reached
	int64_t real;       // ...as long as the pace clock runs as it did:
	int64_t was;        // its real and pace readings at the last change,
	double speed;       // and its speed
} fine = { -1, 0, 0, 0, 0 };

static bool
infine()
{
	return vnow == fine.at && !pc.paused && pc.real == fine.real && pc.pace == fine.was &&
	       pc.speed == fine.speed;
}

bool
startplay(double speed, int how, bool)
{
	pacestart(vnow, speed);
	fine.at = -1;
	return how == keys_on;
}

void
clockhold()
{
	holdnow(vnow);
}

void
clockunhold()
{
	unhold(vnow);
}

void
pacespeed(double speed)
{
	pacemark(vnow);
	pc.speed = speed;
}

int64_t
clockread()
{
	int64_t p = pacenow(vnow);

	vreads++;
	return infine() ? std::min(fine.pace, p) : p;
}

// The next key of vkeys, typed now: what it asks.
static int
take()
{
	int key = vkeys++->key, r;

	if (vheard)
		vheard(key);
	r = onkey ? onkey(key, vnow) : key_none;
	if (r == key_quit) {
		vstop = true;
		pc.skips++;
	}
	return r;
}

// The real clock moved on to at, where the pace clock reaches tick.
static void
slept(int64_t at, int64_t tick)
{
	vnow = at;
	vsleeps++;
	fine = { at, tick, pc.real, pc.pace, pc.speed };
}

// The pace clock stands at tick or past it: the fine tick goes there.
static void
reached(int64_t tick)
{
	if (infine())
		fine.pace = std::max(fine.pace, tick);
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
	// No key to come: the clock goes there at once; at speed 1, past the
	// last change, the pace clock is the real one moved by what it was.
	if (!pc.paused && !(vkeys && vkeys->key)) {
		bool even = pc.speed == 1 && vnow >= pc.real;
		int64_t p = even ? pc.pace + (vnow - pc.real) : pacenow(vnow);
		if (p < tick && vnow < (at = even ? pc.real + (tick - pc.pace) : realwhen(tick)))
			slept(at, tick);
		else
			reached(tick);
		return true;
	}
	for (;;) {
		if (!pc.paused && pacenow(vnow) >= tick) {
			reached(tick);
			return true;
		}
		at = realwhen(tick);
		if (vkeys && vkeys->key && vkeys->at <= at) {
			vnow = std::max(vnow, vkeys->at);
			r = take();
			if (r == key_quit || r == key_skip || r == key_move)
				return false;
			if (r == key_changed)
				return true;
			continue;
		}
		if (at == INT64_MAX) {   // paused, and no key will come
			vstop = true;
			pc.skips++;
			return false;
		}
		if (vnow < at)
			slept(at, tick);
	}
}

bool
clockexact()
{
	return !vslept && !(vkeys && vkeys->key);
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
		if ((r = take()) == key_quit || r == key_skip || r == key_move)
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

// A quit here ends the run as its end does, with the run's own status.
void
quitstatus(int)
{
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
	if (vsinks) {
		vsinks(s, n);
		return;
	}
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

// No control socket on the virtual clock: the protocol is tried on the
// real one.
int (*online)(int client, const char *line, int n, int64_t real);
void (*onlooked)();

int
ctllisten(const char *)
{
	return ENOTSUP;
}

void
ctlsend(int, const char *, int)
{
}
