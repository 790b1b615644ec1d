// The terminal: standard output's size and character set, key mode
// while the terminal keys come from is ours, the keys read from it, and
// the signals that stop, continue, resize or end us.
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
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>

#include "pace.h"
#include "platform_posix.h"

static bool tty;                           // standard output is a terminal
static const char *codeset = "UTF-8";      // the locale's character set
static volatile sig_atomic_t resized = 1;  // SIGWINCH came: read the width again
static volatile sig_atomic_t moved;        // a stop: the terminal was another's
static const char *volatile ending;        // what the terminal gets at any end

int (*onkey)(int key, int64_t real);
int keys = keys_off;
int kfd = -1;
volatile sig_atomic_t keymode;
static struct termios saved;               // the terminal as we found it
int64_t lastpoll;
static pid_t group;                        // our process group
int64_t looked = INT64_MIN / 2;
static sig_atomic_t lookedcont;            // the SIGCONTs by the last look

static bool
foreground()
{
	return kfd >= 0 && tcgetpgrp(kfd) == group;
}

// Gives the terminal back as it was, dropping what was typed; safe in a
// signal handler.
void
keysoff()
{
	if (keymode && foreground())
		tcsetattr(kfd, TCSAFLUSH, &saved);
	keymode = 0;
}

// What undoes our marks on the screen: the bytes set aside for the end,
// and, with line, a fresh line unless the text ended one; safe in a
// signal handler.
static void
endterm(bool line)
{
	const char *e = ending;

	if (!tty)
		return;
	if (e)
		(void)!write(1, e, strlen(e));
	if (line && lastwritten != '\n')
		(void)!write(1, "\n", 1);
}

static void
endatexit()
{
	endterm(false);
}

// Key mode, when the terminal is ours: taken from what it is now, or put
// back if someone (a shell, after a stop we did not see) changed it.
static void
keyson()
{
	struct termios t;

	if (keys == keys_off || !foreground() || tcgetattr(kfd, &t) < 0) {
		keymode = 0;
		return;
	}
	if (keymode && !(t.c_lflag & (ICANON | ECHO)))
		return;
	if (!keymode)
		saved = t;
	t.c_lflag &= ~(ICANON | ECHO);
	t.c_cc[VMIN] = 1;
	t.c_cc[VTIME] = 0;
	if (tcsetattr(kfd, TCSANOW, &t) == 0)
		keymode = 1;
}

// SIGCONTs received: one that comes while the stop handler is on its way
// to stopping has already continued us, and the stop must not happen.
static volatile sig_atomic_t conts;

// Whether the terminal is to be looked at (keyson) by looked + looknap:
// while keys are wanted but not in our hands, and after a stop. Its owner
// and modes change across a stop, so in key mode it is not looked at
// otherwise: a read checks the owner first (readkeys).
bool
looking()
{
	return keys != keys_off && (!keymode || lookedcont != conts);
}

// The look, when due: no more often than every looknap.
void
lookterm(int64_t t)
{
	if (!looking() || t - looked < looknap)
		return;
	looked = t;
	lookedcont = conts;
	keyson();
}

static void
onwinch(int)
{
	resized = 1;
}

static void
oncont(int)
{
	int64_t t = monotonic(), w = wake, a = alive, from = w ? std::max(a, w) : a;

	if (w != INT64_MAX && t > from)
		stopped += t - from;
	alive = t;
	moved = 1;
	conts = conts + 1;
}

static void ontstp(int);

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

// Stop as the shell asked, with the terminal given back; the SIGCONT that
// continues us leaves the stop out of the clock, so that the text goes on
// at its pace instead of catching up. SIGTSTP stays held but across the
// stop itself, so a storm of them never nests the handler. Key mode comes
// back in the main flow, and only in the foreground.
static void
ontstp(int)
{
	int e = errno;
	sig_atomic_t c = conts;
	int64_t w = wake;
	sigset_t set;

	endterm(false);
	keysoff();
	signal(SIGTSTP, SIG_DFL);
	sigemptyset(&set);
	sigaddset(&set, SIGTSTP);
	alive = monotonic();
	wake = 0;   // all of the stop is left out, in a sleep too
	sigprocmask(SIG_UNBLOCK, &set, nullptr);
	if (c == conts)
		raise(SIGTSTP);
	// Here again after SIGCONT.
	sigprocmask(SIG_BLOCK, &set, nullptr);
	wake = w;
	catchtstp();
	errno = e;
}

// A signal that ends the process: the terminal is given back first, then
// the signal's own action ends us as it would have.
static void
ondeath(int sig)
{
	endterm(true);
	keysoff();
	ctlremove();
	signal(sig, SIG_DFL);
	raise(sig);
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
	for (int sig : { SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGUSR1,
		     SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF })
		if (signal(sig, ondeath) == SIG_IGN)
			signal(sig, SIG_IGN);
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
	if (tty) {
		signal(SIGWINCH, onwinch);
		atexit(endatexit);
	}
}

bool
contty()
{
	return tty;
}

bool
errtty()
{
	return isatty(2);
}

bool
stdinfed()
{
	struct stat st;

	return fstat(0, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISREG(st.st_mode) || S_ISSOCK(st.st_mode));
}

const char *
concodeset()
{
	return codeset;
}

static int width, height = 24;

int
conwidth()
{
	struct winsize ws;

	if (resized) {
		resized = 0;
		width = tty && ioctl(1, TIOCGWINSZ, &ws) == 0 ? ws.ws_col : 0;
		height = tty && ioctl(1, TIOCGWINSZ, &ws) == 0 && ws.ws_row > 0 ? ws.ws_row : 24;
	}
	return width;
}

int
conheight()
{
	conwidth();
	return height;
}

void
conending(const char *s)
{
	ending = s;
}

bool
conmoved()
{
	bool m = moved;

	moved = 0;
	return m;
}

bool
keysfrom(int how, bool stdintext)
{
	// Keys come from standard input, or, when that is a text, from the
	// controlling terminal.
	if (!stdintext && isatty(0))
		kfd = 0;
	else if (stdintext && !isatty(0))
		kfd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
	if (kfd < 0 || !isatty(kfd))
		return false;
	keys = how;
	// In the background we neither read keys nor stop to write.
	signal(SIGTTOU, SIG_IGN);
	group = getpgrp();
	atexit(keysoff);
	return true;
}

static int quitwith;   // the run's status so far

void
quitstatus(int status)
{
	quitwith = status;
}

// Ends the run for 'q': what was played stays, on a line of its own.
void
quit()
{
	conflush();
	ctlend();
	endterm(true);
	keysoff();
	_exit(quitwith);
}

// The terminal the keys came from is gone (hung up). Keys stop; the run
// ends when nothing can show it or end a pause any more.
void
gone()
{
	keymode = 0;
	keys = keys_off;
	if (tty || pc.paused) {
		conflush();
		ctlend();
		_exit(1);
	}
}

// What the keys of a terminal send: ESC [ params final, or ESC O final.
static const struct {
	char form;            // '[' or 'O'
	const char *params;   // the parameters, "" for none
	char final;
	int key;
} seqs[] = {
	// form params final key
	{ '[', "",  'A', key_up },    { '[', "1", 'A', key_up },
	{ '[', "",  'B', key_down },  { '[', "1", 'B', key_down },
	{ '[', "",  'C', key_right }, { '[', "1", 'C', key_right },
	{ '[', "",  'D', key_left },  { '[', "1", 'D', key_left },
	{ '[', "",  'H', key_home },  { '[', "1", 'H', key_home },
	{ '[', "1", '~', key_home },  { '[', "7", '~', key_home },
	{ '[', "5", '~', key_pgup },  { '[', "6", '~', key_pgdn },
	{ 'O', "",  'A', key_up },    { 'O', "",  'B', key_down },
	{ 'O', "",  'C', key_right }, { 'O', "",  'D', key_left },
	{ 'O', "",  'H', key_home },
	{ '[', "",  'F', key_end },   { '[', "1", 'F', key_end },
	{ '[', "4", '~', key_end },   { '[', "8", '~', key_end },
	{ 'O', "",  'F', key_end },
};

// The key that the n bytes typed at p begin with, and in *used how many
// of them it takes. An escape sequence in CSI or SS3 form; one cut short
// at the end of the n is key_more, unless more is false, when what there
// is of it is key_other, or key_esc for an Esc alone.
static int
keyof(const unsigned char *p, int n, bool more, int *used)
{
	enum { longest = 32 };   // a sequence past this is no key
	int i;

	*used = 1;
	if (p[0] != 033)
		return p[0];
	if (n == 1)
		return more ? key_more : key_esc;
	*used = 2;
	if (p[1] != '[' && p[1] != 'O')
		return key_other;   // Alt and a key
	for (i = 2; i < n && i < longest; i++)
		if (p[1] == 'O' || (p[i] >= 0x40 && p[i] <= 0x7e))
			break;
	if (i == n && more && n < longest)
		return key_more;
	*used = std::min(i + 1, n);
	if (i == n || i == longest)
		return key_other;
	for (const auto &s : seqs)
		if (s.form == p[1] && s.final == p[i] && (int)strlen(s.params) == i - 2 &&
		    !memcmp(s.params, p + 2, i - 2))
			return s.key;
	return key_other;
}

// Reads what was typed, and says what the keys asked: the strongest of
// them. An escape sequence (an arrow, Home, PgUp) is one key, or none
// when we do not know it; one cut short by a read has 50 ms to come whole.
int
readkeys()
{
	unsigned char buf[128];
	ssize_t n;
	int what = key_none, r, k, used, len = 0;

	// The terminal may have gone to another group since it was looked
	// at: a read from its background would stop us. One hung up is read,
	// to hear that it is.
	pid_t g = tcgetpgrp(kfd);
	if (g != group && !(g < 0 && errno == EIO)) {
		looked = monotonic();
		keyson();
		return key_none;
	}
	n = read(kfd, buf, 64);
	if (n <= 0) {
		if (n == 0 || (errno != EINTR && errno != EAGAIN))
			gone();
		return key_none;
	}
	len = (int)n;
	for (int i = 0; i < len && keys == keys_on; i += used) {
		k = keyof(buf + i, len - i, true, &used);
		if (k == key_more) {
			struct pollfd p = { kfd, POLLIN, 0 };
			memmove(buf, buf + i, len - i);
			len -= i;
			i = 0;
			if (len < 64 && poll(&p, 1, 50) > 0 && (n = read(kfd, buf + len, sizeof buf - len)) > 0) {
				len += (int)n;
				used = 0;
				continue;
			}
			k = keyof(buf, len, false, &used);
		}
		if (k == key_other)
			continue;
		r = onkey ? onkey(k, now()) : key_none;
		if (r == key_quit)
			quit();
		what = std::max(what, r);
	}
	return what;
}

// A new size is told to onkey as a key of its own, once for each size.
static int
newsize()
{
	static int w = -1, h;

	conwidth();
	if (w < 0 || (w == width && h == height)) {
		w = width, h = height;
		return key_none;
	}
	w = width, h = height;
	return onkey ? onkey(key_resize, now()) : key_changed;
}

// What a signal that cut a wait short asks: after a stop or a resize the
// screen may want drawing again, paused too, so the clock is to be read
// again as after a key.
int
signalled()
{
	bool r = resized;
	int k = newsize();

	return std::max(k, moved || r ? (int)key_changed : (int)key_none);
}

bool
hearkeys()
{
	struct pollfd p = { kfd, POLLIN, 0 };
	int r;

	lookterm(monotonic());
	r = ctlpoll();
	if (newsize() == key_move)
		return false;
	if (!keymode || poll(&p, 1, 0) <= 0)
		return r != key_skip && r != key_move;
	lastpoll = monotonic();
	r = std::max(r, readkeys());
	return r != key_skip && r != key_move;
}

// Printing with nothing to wait for never sleeps: look for keys now and
// then all the same, and at the terminal.
void
peekkeys()
{
	if ((keys != keys_off || ctlon()) && monotonic() - lastpoll > second / 20) {
		struct pollfd p = { kfd, POLLIN, 0 };
		lastpoll = monotonic();
		lookterm(lastpoll);
		newsize();
		if (keymode && poll(&p, 1, 0) > 0)
			readkeys();
		ctlpoll();
	}
}
