// The real machine: CLOCK_MONOTONIC run through the pace clock, absolute
// sleeps that a key can cut short, standard output, and the terminal's
// modes while keys are read.
#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/timerfd.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

#include "pace.h"

enum { second = 1000000000 };

static int64_t origin = -1;                // ns of the clock's first reading
static std::atomic<int64_t> stopped;       // ns spent stopped, left out of the clock
static bool tty;                           // standard output is a terminal
static const char *codeset = "UTF-8";      // the locale's character set
static volatile sig_atomic_t resized = 1;  // SIGWINCH came: read the width again
static unsigned char obuf[1 << 18];        // big writes keep a pipe's reader busy
static int olen;
static unsigned char last = '\n';         // the last byte written

// Keys: what the run wants, and whether the terminal is in key mode now
// (non-canonical, no echo), which it is only while we are in its
// foreground.
static int keys = keys_off;
static volatile sig_atomic_t keymode;
static struct termios saved;               // the terminal as we found it
static int tfd = -1;                       // timerfd for the deadline
static int64_t lastpoll;                   // ns of the last look for keys

static int64_t
monotonic()
{
	struct timespec ts;

	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * second + ts.tv_nsec;
}

static bool
foreground()
{
	return tcgetpgrp(0) == getpgrp();
}

// Gives the terminal back as it was, dropping what was typed; safe in a
// signal handler.
static void
keysoff()
{
	if (keymode && foreground())
		tcsetattr(0, TCSAFLUSH, &saved);
	keymode = 0;
}

static void
keyson()
{
	struct termios t;

	if (keys == keys_off || keymode || !foreground() || tcgetattr(0, &saved) < 0)
		return;
	t = saved;
	t.c_lflag &= ~(ICANON | ECHO);
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	if (tcsetattr(0, TCSANOW, &t) == 0)
		keymode = 1;
}

static void ontstp(int);

static void
onwinch(int)
{
	resized = 1;
}

// SIGCONTs received: one that comes while the stop handler is on its way
// to stopping has already continued us, and the stop must not happen; one
// that comes during a sleep tells that we may have been stopped.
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

// Stop as the shell asked, with the terminal given back, and leave the
// stopped time out of the clock, so that the text goes on at its pace
// instead of catching up. SIGTSTP stays held but across the stop itself,
// so a storm of them never nests the handler and no stopped time is
// counted twice. Key mode comes back in the main flow, and only in the
// foreground.
static void
ontstp(int)
{
	int saved = errno;
	int64_t t = monotonic();
	sig_atomic_t c = conts;
	sigset_t set;

	keysoff();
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
	signal(SIGCONT, oncont);
	if (signal(SIGTSTP, SIG_IGN) != SIG_IGN)
		catchtstp();
	// Wake on the grid, not up to 50 us after it.
	prctl(PR_SET_TIMERSLACK, 1UL, 0, 0, 0);
	// The locale's character set is the console's. The C locale gets
	// UTF-8, and its widths, as the C.UTF-8 locale knows them.
	setlocale(LC_CTYPE, "");
	cs = nl_langinfo(CODESET);
	if (!cs || !strcmp(cs, "ANSI_X3.4-1968") || !strcmp(cs, "ASCII"))
		setlocale(LC_CTYPE, "C.UTF-8");
	else
		codeset = strdup(cs);
	tty = isatty(1);
	if (tty)
		signal(SIGWINCH, onwinch);
}

bool
contty()
{
	return tty;
}

const char *
concodeset()
{
	return codeset;
}

int
conwidth()
{
	static int width;
	struct winsize ws;

	if (resized) {
		resized = 0;
		width = tty && ioctl(1, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
	}
	return width;
}

// Real time in ns since the clock's origin, the stopped time left out.
static int64_t
now()
{
	int64_t ns = monotonic() - stopped;

	if (origin < 0)
		origin = ns;
	return ns - origin;
}

// An interrupt, a hangup or a termination while the terminal is in key
// mode: give it back, then die of the signal as we would have.
static void
ondeath(int sig)
{
	keysoff();
	signal(sig, SIG_DFL);
	raise(sig);
}

void
startplay(double speed, int how)
{
	pacestart(now(), speed);
	if (how == keys_off || !isatty(0))
		return;
	keys = how;
	for (int sig : { SIGINT, SIGTERM, SIGHUP })
		if (signal(sig, ondeath) == SIG_IGN)
			signal(sig, SIG_IGN);
	// In the background we neither read keys nor stop to write.
	signal(SIGTTOU, SIG_IGN);
	tfd = timerfd_create(CLOCK_MONOTONIC, TFD_CLOEXEC);
	atexit(keysoff);
	keyson();
}

int64_t
clockread()
{
	static int64_t last;

	last = std::max(last, pacenow(now()) * 91 / second);
	return last;
}

// Ends the run for 'q': what was played stays, on a line of its own.
static void
quit()
{
	conflush();
	if (last != '\n' && isatty(1))
		(void)!write(1, "\n", 1);
	keysoff();
	_exit(0);
}

// Reads what was typed; stepto is the pace reading that '.' goes to. Says
// what the keys asked: the strongest of them.
static int
readkeys(int64_t stepto)
{
	unsigned char buf[64];
	ssize_t n;
	int what = key_none, r;

	n = read(0, buf, sizeof buf);
	if (n <= 0) {
		if (n == 0 || (errno != EINTR && errno != EAGAIN))
			keysoff(), keys = keys_off;
		return key_none;
	}
	for (ssize_t i = 0; i < n && keys == keys_on; i++) {
		// An escape sequence (an arrow, a function key) comes in one
		// read: none of its bytes is a key of ours.
		if (buf[i] == 033)
			break;
		r = typed(buf[i], now(), stepto);
		if (r == key_quit)
			quit();
		what = std::max(what, r);
	}
	if (what == key_skip)
		pc.skip = true;
	return what;
}

// After a SIGCONT the terminal may be ours again.
static sig_atomic_t seenconts;

static void
recheck()
{
	if (seenconts != conts) {
		seenconts = conts;
		keyson();
	}
}

// Sleeps are aimed no further than this many units past the origin, over
// a year, so that the deadline in nanoseconds can never overflow.
static const int64_t farthest = ((int64_t)1 << 62) / second;

bool
sleepuntil(int64_t tick)
{
	struct timespec ts;
	int64_t target, at, late;
	sig_atomic_t c;
	int r;

	conflush();
	tick = std::min(tick, farthest);
	target = (tick * second + 90) / 91;
	for (;;) {
		recheck();
		if (!pc.paused && clockread() >= tick)
			return true;
		at = realwhen(target);
		c = conts;
		if (keymode) {
			struct pollfd p[2] = { { 0, POLLIN, 0 }, { tfd, POLLIN, 0 } };
			struct itimerspec its = {};
			if (at != INT64_MAX) {
				int64_t abs = origin + stopped + at;
				its.it_value.tv_sec = abs / second;
				its.it_value.tv_nsec = abs % second;
			}
			if (timerfd_settime(tfd, TFD_TIMER_ABSTIME, &its, nullptr) < 0)
				return false;
			r = poll(p, 2, -1);
			if (r < 0 && errno != EINTR)
				return false;
			if (r > 0 && (p[0].revents & (POLLHUP | POLLERR | POLLNVAL)))
				keysoff(), keys = keys_off;
			else if (r > 0 && (p[0].revents & POLLIN)) {
				lastpoll = monotonic();
				r = readkeys(target);
				if (r == key_skip)
					return false;
				if (r == key_changed)
					return true;
			}
			if (r > 0 && (p[1].revents & POLLIN)) {
				uint64_t n;
				(void)!read(tfd, &n, sizeof n);
			}
		} else if (at == INT64_MAX) {
			// Paused, and the keys are gone (in the background):
			// wait for a signal, such as the SIGCONT of fg.
			pause();
		} else {
			int64_t abs = origin + stopped + at;
			ts.tv_sec = abs / second;
			ts.tv_nsec = abs % second;
			r = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr);
			if (r != 0 && r != EINTR)
				return false;
		}
		// Woken after a SIGCONT past the deadline: a stop we did not
		// make (SIGSTOP) held us; leave it out rather than catch up.
		if (c != conts && at != INT64_MAX && (late = now() - at) > 0)
			stopped += late;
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
conwrite(const unsigned char *s, int n)
{
	int k;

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

unsigned char *
conroom(int n)
{
	if (olen + n > (int)sizeof obuf)
		conflush();
	return obuf + olen;
}

void
conwrote(int n)
{
	olen += n;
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
		// pipe whose reader left. The run ends quietly.
		if (n <= 0) {
			keysoff();
			_exit(0);
		}
		i += (int)n;
	}
	if (olen)
		last = obuf[olen - 1];
	olen = 0;
	// Printing with nothing to wait for never sleeps: look for keys
	// now and then all the same.
	if (keymode && monotonic() - lastpoll > second / 20) {
		struct pollfd p = { 0, POLLIN, 0 };
		lastpoll = monotonic();
		if (poll(&p, 1, 0) > 0)
			readkeys(pacenow(now()));
	}
}
