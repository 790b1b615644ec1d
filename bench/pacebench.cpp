// pacebench: the measuring end of bench/run.
//
//   pacebench schedule FILE            each byte reader FILE would print, with
//                                      its clock reading: "tick byte" lines
//   pacebench replayfiles SCHED T TS   a scriptreplay timing file and typescript
//   pacebench spin SCHED               a busy-waiting pacer of the same schedule
//   pacebench sleep SCHED              the least a sleeping pacer can do: one
//                                      absolute sleep and one write a release
//   pacebench record SCHED -- CMD...   run CMD, time each byte it prints, and
//                                      compare with the schedule
//   pacebench first N -- CMD...        median time to CMD's first byte
//   pacebench drain null|pipe -- CMD...  wall time of CMD writing to /dev/null
//                                      or to a pipe read as fast as it can be
//   pacebench peak SECONDS -- CMD...   CMD's peak resident memory, in KiB,
//                                      after it has run that long
//   pacebench plain BYTES              a markup-free text
//   pacebench text KIND BYTES          a markup-free text of a kind: ascii,
//                                      nul, crlf, french (Windows-1252, its
//                                      typographic marks among few accents),
//                                      dense (Windows-1252, accents all
//                                      along), utf8 (the same in UTF-8), cjk
//   pacebench paced BYTES              a text paced throughout, of sentences
//                                      and paragraphs, its keys changing
//   pacebench silent FILE              FILE played with the status line on a
//                                      virtual terminal: how long each slice
//                                      of the silent run ahead takes, and
//                                      the run as a whole
//   pacebench moves FILE               the moves through FILE, played on a
//                                      virtual terminal: how long each key
//                                      takes to the screen drawn again, or to
//                                      its first new byte
//   pacebench search FILE WORD         a search for WORD from FILE's start,
//                                      played on a virtual terminal: its
//                                      wall time, and what it found
//
// With PACEBENCH_TTYIN in the environment, CMD reads a terminal of its own;
// PACEBENCH_TTYIN=bg makes it a background job there, =other reads one
// that is not its controlling terminal (there is none). With
// PACEBENCH_TTYOUT, it writes there too, 80 by 24, and record times
// the bytes of text it writes, leaving out escape sequences and what is
// drawn aside between a cursor saved and restored (a status row).
#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "interp.h"
#include "keys.h"
#include "pace.h"
#include "place.h"
#include "platform_virtual.h"
#include "present.h"
#include "source.h"
#include "status.h"
#include "typed.h"

// The record the texts play through, its places and its file.
static reading pr;
static places pp;
static tfile pf;
static view pv;
static seeker psk;

static int64_t
nsnow()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return (int64_t)ts.tv_sec * 1000000000 + ts.tv_nsec;
}

struct release {
	int64_t tick;
	unsigned char c;
};

static std::vector<release> played;

static void
sink(unsigned char c)
{
	played.push_back({ vnow, c });
}

static std::vector<release>
readsched(const char *path)
{
	std::vector<release> v;
	FILE *f = fopen(path, "r");
	long long t;
	unsigned c;

	if (!f) {
		perror(path);
		exit(1);
	}
	while (fscanf(f, "%lld %u", &t, &c) == 2)
		v.push_back({ t, (unsigned char)c });
	fclose(f);
	return v;
}

// With PACEBENCH_TTYIN set, CMD's standard input is a pseudo-terminal
// whose foreground it is, as when a reader sits at the keyboard; or, as
// PACEBENCH_TTYIN says, where keys are not in its hands.
static int ptymaster = -1;   // the terminal CMD writes to, for record

static pid_t
spawn(char **argv, int out)
{
	int master = -1;
	bool ttyout = getenv("PACEBENCH_TTYOUT");
	const char *in = getenv("PACEBENCH_TTYIN");
	bool bg = in && !strcmp(in, "bg"), other = in && !strcmp(in, "other");

	if (getenv("PACEBENCH_TTYIN") || ttyout) {
		struct winsize ws = { 24, 80, 0, 0 };
		master = posix_openpt(O_RDWR | O_NOCTTY);
		if (master < 0 || grantpt(master) || unlockpt(master) || ioctl(master, TIOCSWINSZ, &ws))
			exit(1);
	}
	pid_t pid = fork();

	if (pid == 0) {
		if (master >= 0) {
			setsid();
			int slave = open(ptsname(master), O_RDWR | (other ? O_NOCTTY : 0));
			if (slave < 0 || (!other && ioctl(slave, TIOCSCTTY, 0) < 0))
				_exit(126);
			struct termios t;
			// Bytes as written: no CR before each newline.
			if (tcgetattr(slave, &t) == 0) {
				t.c_oflag &= ~OPOST;
				tcsetattr(slave, TCSANOW, &t);
			}
			dup2(slave, 0);
			if (ttyout)
				out = slave;
			close(master);
			// A job the shell put in the background: the session's
			// leader waits for it, and its use of the processor
			// comes with it.
			if (bg) {
				pid_t job = fork();
				if (job > 0) {
					int st;
					waitpid(job, &st, 0);
					_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 125);
				}
				setpgid(0, 0);
			}
		}
		dup2(out, 1);
		execvp(argv[0], argv);
		_exit(127);
	}
	if (ttyout)
		ptymaster = master;
	return pid;
}

static double
percentile(std::vector<double> v, double p)
{
	std::sort(v.begin(), v.end());
	return v[std::min(v.size() - 1, (size_t)(p * (v.size() - 1) + 0.5))];
}

static int
record(const char *schedpath, char **argv)
{
	std::vector<release> sched = readsched(schedpath);
	std::vector<int64_t> at;
	std::string got;   // ...and what they were
	unsigned char buf[65536];
	int fd[2];
	struct rusage ru;
	int status;

	if (pipe(fd))
		return 1;
	int64_t start = nsnow();
	pid_t pid = spawn(argv, fd[1]);
	close(fd[1]);
	int from = ptymaster >= 0 ? ptymaster : fd[0];
	enum { text, esc, csi, aside, asideesc } state = text;
	for (;;) {
		ssize_t n = read(from, buf, sizeof buf);
		if (n <= 0)
			break;
		int64_t t = nsnow() - start;
		for (ssize_t i = 0; i < n; i++) {
			unsigned char c = buf[i];
			switch (state) {
			case text:
				if (c == 033 && ptymaster >= 0)
					state = esc;
				else {
					at.push_back(t);
					got += (char)c;
				}
				break;
			case esc:
				state = c == '[' ? csi : c == '7' ? aside : text;
				break;
			case csi:
				if (c >= 0x40 && c <= 0x7e)
					state = text;
				break;
			case aside:
				if (c == 033)
					state = asideesc;
				break;
			case asideesc:
				state = c == '8' ? text : aside;
				break;
			}
		}
	}
	wait4(pid, &status, 0, &ru);
	double wall = (nsnow() - start) / 1e9;
	// scriptreplay ends with a newline of its own.
	if (at.size() < sched.size()) {
		fprintf(stderr, "pacebench: %zu bytes, the schedule has %zu\n", at.size(), sched.size());
		return 1;
	}
	// On a terminal, bytes that are no text (a line made for the status
	// row, a carriage return) are passed over: each of the schedule's is
	// the next recorded that is the same byte.
	if (ptymaster >= 0) {
		size_t j = 0;
		for (size_t i = 0; i < sched.size(); i++, j++) {
			while (j < got.size() && (unsigned char)got[j] != sched[i].c)
				j++;
			if (j == got.size()) {
				fprintf(stderr, "pacebench: byte %zu of the schedule not shown\n", i);
				return 1;
			}
			at[i] = at[j];
		}
	}
	at.resize(sched.size());
	// The player's origin is its first clock reading, a little after the
	// start: align on the earliest byte relative to its due time.
	std::vector<double> err;
	double offset = 1e18;
	for (size_t i = 0; i < at.size(); i++)
		offset = std::min(offset, at[i] / 1e6 - sched[i].tick * 1000.0 / 91);
	for (size_t i = 0; i < at.size(); i++)
		err.push_back(at[i] / 1e6 - sched[i].tick * 1000.0 / 91 - offset);
	size_t k = std::max<size_t>(1, err.size() / 20);
	double head = 0, tail = 0;
	for (size_t i = 0; i < k; i++) {
		head += err[i] / k;
		tail += err[err.size() - 1 - i] / k;
	}
	double cpu = ru.ru_utime.tv_sec + ru.ru_utime.tv_usec / 1e6 +
		ru.ru_stime.tv_sec + ru.ru_stime.tv_usec / 1e6;
	printf("%.3f %.3f %.3f %.3f %.4f %.2f %.3f\n", percentile(err, 0.5),
		percentile(err, 0.99), percentile(err, 1), tail - head,
		100 * cpu / wall, wall, offset);
	return 0;
}

static int
first(int runs, char **argv)
{
	std::vector<double> v;
	char c;

	for (int i = 0; i < runs; i++) {
		int fd[2];
		if (pipe(fd))
			return 1;
		int64_t start = nsnow();
		pid_t pid = spawn(argv, fd[1]);
		close(fd[1]);
		if (read(fd[0], &c, 1) == 1)
			v.push_back((nsnow() - start) / 1e6);
		close(fd[0]);
		kill(pid, SIGTERM);
		waitpid(pid, nullptr, 0);
	}
	printf("%.3f\n", percentile(v, 0.5));
	return 0;
}

static int
drain(bool pipeout, char **argv)
{
	static char buf[1 << 17];
	struct rusage ru;
	int fd[2], status;
	long long bytes = 0;
	ssize_t n;

	int64_t start = nsnow();
	if (pipeout) {
		if (pipe(fd))
			return 1;
	} else {
		fd[0] = -1;
		fd[1] = open("/dev/null", O_WRONLY);
	}
	pid_t pid = spawn(argv, fd[1]);
	close(fd[1]);
	if (pipeout)
		while ((n = read(fd[0], buf, sizeof buf)) > 0)
			bytes += n;
	wait4(pid, &status, 0, &ru);
	printf("%.4f %ld\n", (nsnow() - start) / 1e9, ru.ru_maxrss);
	return 0;
}

static int
peak(double secs, char **argv)
{
	char path[64], line[256];
	long kb = -1;
	int fd = open("/dev/null", O_WRONLY);
	pid_t pid = spawn(argv, fd);

	usleep((useconds_t)(secs * 1e6));
	snprintf(path, sizeof path, "/proc/%d/status", (int)pid);
	FILE *f = fopen(path, "r");
	while (f && fgets(line, sizeof line, f))
		if (!strncmp(line, "VmHWM:", 6))
			kb = atol(line + 6);
	if (f)
		fclose(f);
	kill(pid, SIGTERM);
	waitpid(pid, nullptr, 0);
	printf("%ld\n", kb);
	return kb < 0;
}

// The moves: each key's wall time from its coming to the player's next
// sleep (a back move's screen drawn again) or next byte (a forward move's).
static struct {
	int key;
	int64_t at;
	std::vector<double> back, on;
} mv;

static void
heard(int key)
{
	mv.key = key;
	mv.at = nsnow();
}

static void
moved(bool byte)
{
	if (!mv.key)
		return;
	bool on = mv.key == 'f' || mv.key == key_down;
	if (on != byte)
		return;
	(on ? mv.on : mv.back).push_back((nsnow() - mv.at) / 1e6);
	mv.key = 0;
}

static void
movebyte(unsigned char)
{
	moved(true);
}

static void
moveslept()
{
	moved(false);
}

static void
tty()
{
	vtty = true;
	vwidth = 80;
	vheight = 24;
	pr.utf8 = true;
	presentstart(pr.v, { out_utf8, "", true, true, true });
	canback = presentcan(pr.v, can_back);   // the keys may move back
}

static int
moves(const char *path)
{
	struct rusage ru;

	// Once straight, for how long it plays; then with keys all along it.
	tty();
	vsink = nullptr;
	pr.stringmode = false;
	startclock(&pr);
	if (readfile(&pr, path))
		return 1;
	int64_t end = vnow;
	std::vector<vkey> keys;
	static const int each[] = { 'b', key_up, 'f', 'b', key_down, 'g' };
	for (int i = 1; i <= 60; i++)
		keys.push_back({ end * i / 62 + (int64_t)keys.size(), each[i % 6] });
	keys.push_back({ 0, 0 });
	pacestart(0, 1);
	vnow = 0;
	vkeys = keys.data();
	onkey = typed;
	vheard = heard;
	vslept = moveslept;
	vsink = movebyte;
	tty();
	startclock(&pr);
	readfile(&pr, path);
	getrusage(RUSAGE_SELF, &ru);
	for (auto *v : { &mv.back, &mv.on }) {
		std::sort(v->begin(), v->end());
		printf("%-22s %6zu %9.2f %9.2f %9.2f\n", v == &mv.back ? "back, to the screen" : "on, to the first byte",
			v->size(), percentile(*v, 0.5), percentile(*v, 0.9), v->back());
	}
	printf("peak resident memory: %ld KiB\n", ru.ru_maxrss);
	return 0;
}

// A search: the wall time from its Enter to what it found being told.
static struct {
	int64_t entered, told;
	int how;
} sc;

static int
search(const char *path, const char *word)
{
	static const char *const hows[] = { "found", "found from the start", "not found", "not found so far",
		"stopped" };
	std::vector<vkey> keys = { { 1, '/' } };

	for (const char *p = word; *p; p++)
		keys.push_back({ 1, (unsigned char)*p });
	keys.push_back({ 1, '\n' });
	keys.push_back({ 0, 0 });
	tty();
	sr.canbar = true;   // a row for the prompt
	vsink = nullptr;
	vkeys = keys.data();
	onkey = typed;
	vheard = [](int key) {
		if (key == '\n')
			sc.entered = nsnow();
	};
	sc.how = -1;
	pp.searched = [](reading *, int how) {
		sc.told = nsnow();
		sc.how = how;
		pc.skips++;   // and no more of the text
	};
	pr.stringmode = false;
	startclock(&pr);
	if (readfile(&pr, path))
		return 1;
	if (sc.how < 0)
		return 1;
	printf("%s in %.1f ms\n", hows[sc.how], (sc.told - sc.entered) / 1e6);
	return 0;
}

// The slices of the silent run: each begins when the time to the wait's
// end is looked at, within a wait that does work aside.
static struct {
	int (*wait)(reading *, int64_t *);
	bool in;
	int64_t last, total;
	std::vector<double> us;
} sl;

static void
looked()
{
	int64_t t = nsnow();

	if (sl.in && sl.last) {
		sl.us.push_back((t - sl.last) / 1e3);
		sl.total += t - sl.last;
	}
	sl.last = t;
}

static int
timedwait(reading *r, int64_t *until)
{
	int64_t t = nsnow();

	sl.in = true;
	sl.last = 0;
	int w = sl.wait(r, until);
	sl.in = false;
	(void)t;
	return w;
}

static int
silentrun(const char *path)
{
	struct stat st;

	if (stat(path, &st))
		return 1;
	tty();
	vregion = true;
	vsink = nullptr;
	pr.stringmode = false;
	statusinit(&pr, true, true);
	statustext(path, 0, 0, 0, false);
	sl.wait = pr.onwait;
	pr.onwait = timedwait;
	sl.us.reserve(st.st_size / 64);   // no growing while it measures
	vlooked = looked;
	startclock(&pr);
	if (readfile(&pr, path))
		return 1;
	std::vector<double> &v = sl.us;
	if (v.empty())
		return 1;
	if (getenv("PACEBENCH_WORST")) {
		for (size_t i = 0; i < v.size(); i++)
			if (v[i] > 150)
				fprintf(stderr, "slice %zu: %.1f us\n", i, v[i]);
	}
	printf("%-10s %9zu %9.1f %9.1f %9.1f %9.1f %9.0f\n", "slices", v.size(), percentile(v, 0.5),
		percentile(v, 0.99), *std::max_element(v.begin(), v.end()), sl.total / 1e6,
		st.st_size / (sl.total / 1e9) / 1e6);
	return 0;
}

int
main(int argc, char **argv)
{
	readingstart(&pr, 1, nullptr, nullptr, &pf, &pv);
	placesinit(&pp);
	pr.pl = &pp;
	pp.sk = &psk;
	if (argc == 3 && !strcmp(argv[1], "silent"))
		return silentrun(argv[2]);
	if (argc >= 3 && !strcmp(argv[1], "schedule")) {
		vsink = sink;
		pr.stringmode = false;
		startclock(&pr);
		if (readfile(&pr, argv[2]))
			return 1;
		for (const release &d : played)
			printf("%lld %u\n", (long long)d.tick, d.c);
		return 0;
	}
	if (argc == 5 && !strcmp(argv[1], "replayfiles")) {
		std::vector<release> s = readsched(argv[2]);
		FILE *t = fopen(argv[3], "w"), *ts = fopen(argv[4], "w");
		if (!t || !ts)
			return 1;
		fputs("Script started\n", ts);
		int64_t prev = 0;
		for (size_t i = 0; i < s.size();) {
			size_t j = i;
			while (j < s.size() && s[j].tick == s[i].tick)
				fputc(s[j++].c, ts);
			fprintf(t, "%.6f %zu\n", (s[i].tick - prev) / 91.0, j - i);
			prev = s[i].tick;
			i = j;
		}
		fclose(t);
		fclose(ts);
		return 0;
	}
	if (argc == 3 && (!strcmp(argv[1], "spin") || !strcmp(argv[1], "sleep"))) {
		std::vector<release> s = readsched(argv[2]);
		bool spin = argv[1][1] == 'p';
		int64_t start = nsnow();
		for (size_t i = 0; i < s.size();) {
			int64_t at = start + s[i].tick * 1000000000 / 91;
			if (spin)
				while (nsnow() < at)
					;
			else {
				struct timespec ts = { (time_t)(at / 1000000000), (long)(at % 1000000000) };
				while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR)
					;
			}
			std::string chunk;
			for (int64_t t = s[i].tick; i < s.size() && s[i].tick == t; i++)
				chunk += (char)s[i].c;
			if (write(1, chunk.data(), chunk.size()) != (ssize_t)chunk.size())
				return 1;
		}
		return 0;
	}
	if (argc > 4 && !strcmp(argv[1], "record") && !strcmp(argv[3], "--"))
		return record(argv[2], argv + 4);
	if (argc > 4 && !strcmp(argv[1], "first") && !strcmp(argv[3], "--"))
		return first(atoi(argv[2]), argv + 4);
	if (argc > 4 && !strcmp(argv[1], "drain") && !strcmp(argv[3], "--"))
		return drain(!strcmp(argv[2], "pipe"), argv + 4);
	if (argc > 4 && !strcmp(argv[1], "peak") && !strcmp(argv[3], "--"))
		return peak(atof(argv[2]), argv + 4);
	if (argc == 3 && !strcmp(argv[1], "plain")) {
		long n = atol(argv[2]);
		static const char words[] = "the quick brown fox jumps over a lazy dog and "
			"\xe9t\xe9 \xe0 la plage \xab mot \xbb\n";
		for (long i = 0; i < n; i++)
			putchar(words[(i * 7 + i / 53) % (sizeof words - 1)]);
		return 0;
	}
	if (argc == 4 && !strcmp(argv[1], "text")) {
		static const struct {
			const char *kind;
			const char *words[12];
		} kinds[] = {
			{ "ascii", { "the", "quick", "brown", "fox", "jumps", "over", "a", "lazy", "dog", "while", "reading", "text" } },
			{ "crlf", { "the", "quick", "brown", "fox", "jumps", "over", "a", "lazy", "dog", "while", "reading", "text" } },
			{ "french", { "le", "chat", "dort", "sur", "la", "table", "l\x92\xe9t\xe9", "c\x92" "est", "\x9cuvre",
				"\xe0", "\x85", "\xabmot\xbb" } },
			{ "dense", { "\xe9t\xe9", "\xe9l\xe8ve", "d\xe9j\xe0", "o\xf9", "\xe0", "\xe7" "a", "f\xea" "te",
				"c\x9cur", "\xab l\xe0 \xbb", "na\xefve", "\x92", "\xc9t\xe9" } },
			{ "utf8", { "\xc3\xa9t\xc3\xa9", "\xc3\xa9l\xc3\xa8ve", "d\xc3\xa9j\xc3\xa0", "o\xc3\xb9",
				"\xc3\xa0", "\xc3\xa7" "a", "f\xc3\xaate", "c\xc5\x93ur", "\xc2\xab l\xc3\xa0 \xc2\xbb",
				"na\xc3\xafve", "\xe2\x80\x99", "\xc3\x89t\xc3\xa9" } },
			{ "cjk", { "\xe6\x96\x87\xe5\xad\x97", "\xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e",
				"\xe6\xbc\xa2\xe5\xad\x97", "\xe8\xaa\xad\xe3\x82\x80", "\xe6\x9c\xac",
				"\xe3\x81\xae", "\xe3\x80\x82", "\xe4\xb8\x96\xe7\x95\x8c", "\xe3\x81\xaf",
				"\xe3\x81\x8c", "\xe5\xa4\xa9", "\xe3\x80\x81" } },
		};
		long n = atol(argv[3]), i = 0, k = 0;
		if (!strcmp(argv[2], "nul")) {
			for (; i < n; i++)
				putchar(0);
			return 0;
		}
		for (const auto &t : kinds)
			if (!strcmp(t.kind, argv[2])) {
				srandom(1);
				bool crlf = !strcmp(t.kind, "crlf"), cjk = !strcmp(t.kind, "cjk");
				while (i < n) {
					const char *w = t.words[random() % 12], *sep = ++k % 12 ? (cjk ? "" : " ") :
						crlf ? ".\r\n" : ".\n";
					int m = (int)std::min<long>(strlen(w) + strlen(sep), n - i);
					printf("%.*s", m, (std::string(w) + sep).c_str());
					i += m;
				}
				return 0;
			}
		return 2;
	}
	if (argc == 3 && !strcmp(argv[1], "paced")) {
		long n = atol(argv[2]), k = 0;
		static const char *words[] = { "the", "quick", "brown", "fox", "jumps", "over", "a", "lazy", "dog",
			"while", "reading", "paced", "text", "\xc3\xa9t\xc3\xa9", "plage" };
		srandom(1);
		printf("[c10s100]");
		for (long i = 0; i < n; k++) {
			const char *w = words[random() % 15];
			int e = k % 12 == 11 ? (k % 120 == 119 ? 3 : 1) : 0;
			i += printf("%s%s", w, e == 3 ? ".\n\n" : e ? ". " : " ");
			if (k % 500 == 499)
				i += printf("[c%ldw%ld]", 8 + k % 5, 20 + k % 30);
		}
		return 0;
	}
	if (argc == 3 && !strcmp(argv[1], "moves"))
		return moves(argv[2]);
	if (argc == 4 && !strcmp(argv[1], "search"))
		return search(argv[2], argv[3]);
	fputs("usage: see the comment at the top of bench/pacebench.cpp\n", stderr);
	return 2;
}
