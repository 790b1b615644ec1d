#include "pace.h"

#include <math.h>

#include <algorithm>

paceclock pc = { 0, 0, 1, 1, false, 0, 0, 0, {}, false, -1, 91, false };

void
pacestart(int64_t real, double speed, int64_t second)
{
	pc = { real, 0, speed, speed, false, 0, 0, 0, {}, false, -1, second, false };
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

void
pacemark(int64_t real)
{
	pc.pace = pacenow(real);
	pc.real = std::max(pc.real, real);
}

bool
held()
{
	return pc.paused && !pc.steps;
}

void
holdnow(int64_t real)
{
	pacemark(real);
	pc.paused = pc.hold = true;
	pc.steps = 0;
}

bool
holding()
{
	return pc.paused && pc.hold;
}

void
unhold(int64_t real)
{
	if (!holding())
		return;
	pacemark(real);
	pc.paused = pc.hold = false;
	pc.steps = 0;
}

// The clock goes on at once to where the waits before the character end,
// tick, and stands there: a character's worth of the text, no more.
bool
stepping(int64_t tick)
{
	if (!pc.paused || !pc.steps)
		return false;
	tick = std::min(tick, INT64_MAX / 2 / pc.second);
	pc.pace = std::max(pc.pace, (tick * pc.second + 90) / 91);
	return true;
}

void
stepped()
{
	if (pc.steps > 0)
		pc.steps--;
}

bool
skipped()
{
	if (pc.skips == 0)
		return false;
	pc.skips--;
	return true;
}
