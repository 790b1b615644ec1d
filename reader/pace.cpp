#include "pace.h"
#include "platform.h"

#include <math.h>

#include <algorithm>

paceclock pc = { 0, 0, 1, 1, false, false, false };

static const double slowest = 1.0 / 16, fastest = 64, stepfactor = 1.25;

void
pacestart(int64_t real, double speed)
{
	pc = { real, 0, speed, speed, false, false, false };
}

int64_t
pacenow(int64_t real)
{
	if (pc.paused || real <= pc.real)
		return pc.pace;
	if (pc.speed == 1)
		return pc.pace + (real - pc.real);
	return pc.pace + (int64_t)floor((double)(real - pc.real) * pc.speed);
}

int64_t
realwhen(int64_t pace)
{
	double d;

	if (pc.paused)
		return INT64_MAX;
	if (pace <= pc.pace)
		return pc.real;
	if (pc.speed == 1)
		return pc.real + (pace - pc.pace);
	d = ceil((double)(pace - pc.pace) / pc.speed);
	// Rounding may leave the clock a unit short of pace: go one further.
	int64_t r = pc.real + (int64_t)d;
	while (pacenow(r) < pace)
		r++;
	return r;
}

// The clock goes on from where it stands now, at another speed or none.
static void
rebase(int64_t real)
{
	pc.pace = pacenow(real);
	pc.real = std::max(pc.real, real);
}

const keyinfo keyhelp[] = {
	// keys            what they do
	{ "space",         "pause, and go on" },
	{ ".",             "while paused, one character" },
	{ "+ or =",        "a quarter faster, up to 64 times" },
	{ "- or _",        "a quarter slower, down to a sixteenth" },
	{ "0",             "back to the starting speed" },
	{ "n",             "on to the next text" },
	{ "q",             "quit" },
	{ nullptr, nullptr },
};

int
typed(int key, int64_t real, int64_t stepto)
{
	switch (key) {
	case ' ':
		rebase(real);
		pc.paused = !pc.paused;
		pc.step = false;
		return key_changed;
	case '.':
		if (!pc.paused)
			return key_none;
		pc.pace = std::max(pc.pace, stepto);
		pc.step = true;
		return key_changed;
	case 'n':
		return key_skip;
	case 'q':
		return key_quit;
	case '+':
	case '=':
		rebase(real);
		pc.speed = std::min(pc.speed * stepfactor, fastest);
		return key_changed;
	case '-':
	case '_':
		rebase(real);
		pc.speed = std::max(pc.speed / stepfactor, slowest);
		return key_changed;
	case '0':
		rebase(real);
		pc.speed = pc.start;
		return key_changed;
	}
	return key_none;
}

bool
held()
{
	if (pc.step) {
		pc.step = false;
		return false;
	}
	return pc.paused;
}

bool
skipped()
{
	bool s = pc.skip;

	pc.skip = false;
	return s;
}
