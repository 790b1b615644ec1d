// The real machine: CLOCK_MONOTONIC, absolute sleeps, standard output.
#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "cp850.h"

enum { second = 1000000000 };

static int64_t origin = -1;                // ns of the clock's first reading
static std::atomic<int64_t> stopped;       // ns spent stopped with Ctrl-Z
static bool utf8;                          // the console is a UTF-8 terminal
static unsigned char obuf[65536];
static int olen;

static int64_t
monotonic()
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * second + ts.tv_nsec;
}

static void ontstp(int);

// SIGCONTs received: one that comes while the stop handler is on its way
// to stopping has already continued us, and the stop must not happen.
static volatile sig_atomic_t conts;

static void
oncont(int)
{
	conts = conts + 1;
}

static void
catchtstp()
{
	struct sigaction sa = {};

	sa.sa_handler = ontstp;
	sigemptyset(&sa.sa_mask);
	sigaddset(&sa.sa_mask, SIGTSTP);
	sa.sa_flags = SA_RESTART;
	sigaction(SIGTSTP, &sa, nullptr);
}

// Stop as the shell asked, and leave the stopped time out of the clock,
// so that the text goes on at its pace instead of catching up. SIGTSTP
// stays held but across the stop itself, so a storm of them never nests
// the handler and no stopped time is counted twice.
static void
ontstp(int)
{
	int saved = errno;
	int64_t t = monotonic();
	sig_atomic_t c = conts;
	sigset_t set;

	signal(SIGTSTP, SIG_DFL);
	sigemptyset(&set);
	sigaddset(&set, SIGTSTP);
	sigprocmask(SIG_UNBLOCK, &set, nullptr);
	if (c == conts)
		raise(SIGTSTP);
	// Here again after SIGCONT.
	sigprocmask(SIG_BLOCK, &set, nullptr);
	catchtstp();
	stopped += monotonic() - t;
	errno = saved;
}

void
platforminit()
{
	const char *cs;
	int fd;

	// A closed standard descriptor would be taken by the first text
	// opened; give it /dev/null, so that a closed output plays on unseen.
	for (fd = 0; fd < 3; fd++)
		if (fcntl(fd, F_GETFD) < 0 && open("/dev/null", O_RDWR) != fd)
			_exit(0);

	// A reader that goes away shows up as EPIPE, and ends the run quietly.
	signal(SIGPIPE, SIG_IGN);
	if (signal(SIGTSTP, SIG_IGN) != SIG_IGN) {
		signal(SIGCONT, oncont);
		catchtstp();
	}
	// Wake on the grid, not up to 50 us after it.
	prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
	if (isatty(1) && setlocale(LC_CTYPE, "") && (cs = nl_langinfo(CODESET)))
		utf8 = !strcmp(cs, "UTF-8");
}

static int64_t
now()
{
	return monotonic() - stopped;
}

int64_t
clockread()
{
	static int64_t last;
	int64_t ns = now();

	if (origin < 0)
		origin = ns;
	last = std::max(last, (ns - origin) * 91 / second);
	return last;
}

// Sleeps are aimed no further than this many units past the origin, over
// a year, so that the deadline in nanoseconds can never overflow.
static const int64_t farthest = ((int64_t)1 << 62) / second;

bool
sleepuntil(int64_t tick)
{
	struct timespec ts;
	int64_t at;
	int r;

	conflush();
	tick = std::min(tick, farthest);
	while (clockread() < tick) {
		at = origin + stopped + (tick * second + 90) / 91;
		ts.tv_sec = at / second;
		ts.tv_nsec = at % second;
		r = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
		if (r != 0 && r != EINTR)
			return false;
	}
	return true;
}

bool
interrupted()
{
	return false;   // the interrupt key ends the process itself
}

// One character's bytes always go out together.
void
conout(unsigned char c)
{
	if (olen + 3 > (int)sizeof obuf)
		conflush();
	if (utf8 && c >= 0x80)
		olen += cp850utf8(c, obuf + olen);
	else
		obuf[olen++] = c;
}

void
conwrite(const unsigned char *s, int n)
{
	int k;

	if (utf8) {
		while (n-- > 0)
			conout(*s++);
		return;
	}
	while (n > 0) {
		if (olen == (int)sizeof obuf)
			conflush();
		k = std::min(n, (int)sizeof obuf - olen);
		memcpy(obuf + olen, s, k);
		olen += k;
		s += k;
		n -= k;
	}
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
		// An output left non-blocking by whoever started us: wait
		// until it drains.
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			struct pollfd p = { 1, POLLOUT, 0 };
			if (poll(&p, 1, -1) >= 0 || errno == EINTR)
				continue;
		}
		// Nobody is reading any more: a closed or full output, or a
		// pipe whose reader left. The player never speaks; it stops.
		if (n <= 0)
			_exit(0);
		i += (int)n;
	}
	olen = 0;
}
