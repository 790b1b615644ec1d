// The real clock: CLOCK_MONOTONIC run through the pace clock, the time
// of stops left out, and absolute sleeps that a key can cut short.
#include "platform.h"

#include <errno.h>
#include <poll.h>
#include <sys/timerfd.h>
#include <time.h>

#include <algorithm>

#include "pace.h"
#include "platform_posix.h"

static int64_t origin = -1;                // ns of the clock's first reading
std::atomic<int64_t> stopped;
std::atomic<int64_t> alive;
std::atomic<int64_t> wake;
static int tfd = -1;                       // timerfd for the deadline
static int64_t armed = -1;                 // ...the ns it is set to

int64_t
monotonic()
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * second + ts.tv_nsec;
}

int64_t
now()
{
	int64_t t = monotonic(), ns = t - stopped;

	alive = t;
	if (origin < 0)
		origin = ns;
	return ns - origin;
}

bool
startplay(double speed, int how, bool stdintext)
{
	pacestart(now(), speed, second);
	if (how == keys_off || !keysfrom(how, stdintext))
		return false;
	tfd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
	lookterm(monotonic());
	return how == keys_on;
}

void
clockhold()
{
	holdnow(now());
}

void
clockunhold()
{
	unhold(now());
}

void
pacespeed(double speed)
{
	pacemark(now());
	pc.speed = speed;
}

int64_t
clockread()
{
	static int64_t last;

	last = std::max(last, pacenow(now()) * 91 / second);
	return last;
}

// Sleeps are aimed no further than this many units past the origin, over
// a year, so that the deadline in nanoseconds can never overflow.
static const int64_t farthest = ((int64_t)1 << 62) / second;

// Waits for a key, for fd (if not -1) to be readable, or for the real
// reading at (INT64_MAX: none), whichever comes first: an absolute sleep
// on the clock, to the next look at the terminal at the latest while keys
// are wanted but it is not ours; the control socket is served meanwhile.
// Returns what the keys (or its commands) asked, key_none
// when fd or the time came, or -1 when the system refused the wait.
static int
await(int fd, int64_t at)
{
	struct pollfd p[3 + ctlfdsmost] = { { -1, POLLIN, 0 }, { -1, POLLIN, 0 }, { fd, POLLIN, 0 } };
	int64_t abs = at == INT64_MAX ? INT64_MAX : origin + stopped + at, until = abs;
	int r, n = 3 + ctlfds(p + 3), what = key_none;

	lookterm(monotonic());
	if (keymode)
		p[0].fd = kfd;
	if (looking())
		until = std::min(abs, looked + looknap);
	if (!keymode && fd < 0 && n == 3) {
		if (until == INT64_MAX)
			return key_none;
		struct timespec ts = { (time_t)(until / second), (long)(until % second) };
		wake = abs;
		r = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
		wake = 0;
		return r == 0 ? key_none : r == EINTR ? signalled() : -1;
	}
	if (until != INT64_MAX) {
		if (tfd < 0 && (tfd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC)) < 0)
			return -1;
		// Setting the timer clears an expiry it may hold: none is read.
		if (until != armed) {
			struct itimerspec its = {};
			its.it_value.tv_sec = until / second;
			its.it_value.tv_nsec = until % second;
			if (timerfd_settime(tfd, TFD_TIMER_ABSTIME, &its, nullptr) < 0)
				return -1;
			armed = until;
		}
		p[1].fd = tfd;
	}
	wake = abs;
	r = poll(p, n, -1);
	wake = 0;
	if (r < 0)
		return errno == EINTR ? signalled() : -1;
	if (p[0].fd >= 0)
		lastpoll = monotonic();
	if (p[0].revents & (POLLHUP | POLLERR | POLLNVAL))
		gone();
	else if (p[0].revents & POLLIN)
		what = readkeys();
	if (n > 3)
		what = std::max(what, ctlserve(p + 3, n - 3));
	return what;
}

bool
sleepuntil(int64_t tick)
{
	int64_t target;
	int r;

	conflush();
	tick = std::min(tick, farthest);
	target = (tick * second + 90) / 91;
	for (;;) {
		if (!pc.paused && clockread() >= tick)
			return true;
		r = await(-1, realwhen(target));
		if (r < 0 || r == key_skip || r == key_move)
			return false;
		if (r == key_changed)
			return true;
	}
}

// A real sleep ends late, by however much.
bool
clockexact()
{
	return false;
}

int64_t
untiltick(int64_t tick)
{
	int64_t r = realwhen((std::min(tick, farthest) * second + 90) / 91);

	return r == INT64_MAX ? r : std::max<int64_t>(0, r - now());
}

bool
waitin(int fd)
{
	int r;

	if (keys == keys_off && !ctlon())
		return true;
	for (;;) {
		struct pollfd p = { fd, POLLIN, 0 };
		if (poll(&p, 1, 0) != 0)
			return true;
		if ((r = await(fd, INT64_MAX)) < 0)
			return true;
		if (r == key_skip)
			return false;
	}
}

bool
interrupted()
{
	return false;   // the interrupt key ends the process itself
}
