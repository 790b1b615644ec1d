// The real machine: CLOCK_MONOTONIC, absolute sleeps, standard output.
#include "platform.h"

#include <errno.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

enum { second = 1000000000 };

static int64_t origin = -1;   // ns of the clock's first reading
static unsigned char obuf[8192];
static int olen;

static int64_t
monotonic()
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * second + ts.tv_nsec;
}

void
platforminit()
{
	// A reader that goes away shows up as EPIPE, and ends the run quietly.
	signal(SIGPIPE, SIG_IGN);
	// Wake on the grid, not up to 50 us after it.
	prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
}

int64_t
clockread()
{
	int64_t ns = monotonic();

	if (origin < 0)
		origin = ns;
	return (ns - origin) * 91 / second;
}

void
sleepuntil(int64_t tick)
{
	struct timespec ts;
	int64_t at;

	conflush();
	while (clockread() < tick) {
		at = origin + (tick * second + 90) / 91;
		ts.tv_sec = at / second;
		ts.tv_nsec = at % second;
		clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
	}
}

bool
interrupted()
{
	return false;   // the interrupt key ends the process itself
}

void
conout(unsigned char c)
{
	if (olen == (int)sizeof obuf)
		conflush();
	obuf[olen++] = c;
}

void
conflush()
{
	ssize_t n;
	int i = 0;

	while (i < olen) {
		n = write(1, obuf + i, olen - i);
		if (n < 0 && errno == EINTR)
			continue;
		// Nobody is reading any more: a closed or full output, or a
		// pipe whose reader left. The player never speaks; it stops.
		if (n <= 0)
			_exit(0);
		i += (int)n;
	}
	olen = 0;
}
