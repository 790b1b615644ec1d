#include "platform.h"
#include "platform_virtual.h"

#include "pace.h"

#include <algorithm>

int64_t vnow;
int64_t vreads;
int64_t vsleeps;
bool vstop;
int64_t vend;
const vkey *vkeys;
void (*vheard)(int key);
void (*vslept)();
bool vtty;
const char *vcodeset = "UTF-8";
int vwidth;
int vheight = 24;
bool vmoved;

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
			if (vheard)
				vheard(vkeys->key);
			r = typed(vkeys++->key, vnow, tick);
			if (r == key_quit)
				vstop = pc.skip = true;
			if (r == key_skip)
				pc.skip = true;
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
