// controlbench PLAYER: how soon the control socket's commands show. The
// player plays a slow text on a terminal of its own (80 by 24, xterm),
// with --control; a client sends, again and again, a back move and times
// the first byte of the screen drawn again and the last of that burst,
// and a move home from far on, the whole screen drawn again; then, paused,
// a step and the character it lets go, as a release of a
// hold lets the next one go. Prints the median, the 99th percentile and
// the worst of each, in ms.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

enum { rounds = 100, quiet = 30 };   // ms with nothing more ends a burst

static double
ms()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec * 1e3 + ts.tv_nsec / 1e6;
}

static int master, sock;

// Bytes from the terminal until there are none for wait ms: when the
// first and the last came, or -1 for none.
static void
burst(int wait, double *first, double *last)
{
	char b[65536];

	*first = *last = -1;
	for (;;) {
		struct pollfd p = { master, POLLIN, 0 };
		if (poll(&p, 1, wait) <= 0)
			return;
		if (read(master, b, sizeof b) <= 0)
			return;
		*last = ms();
		if (*first < 0)
			*first = *last;
		wait = quiet;
	}
}

static void
say(const char *line)
{
	char b[4096];

	if (write(sock, line, strlen(line)) < 0)
		exit(1);
	// The reply and the events, not waited for.
	while (recv(sock, b, sizeof b, MSG_DONTWAIT) > 0)
		;
}

static void
report(const char *what, std::vector<double> v)
{
	std::sort(v.begin(), v.end());
	printf("%-36s %8.3f %8.3f %8.3f\n", what, v[v.size() / 2], v[std::min(v.size() - 1, v.size() * 99 / 100)],
		v.back());
}

int
main(int argc, char **argv)
{
	if (argc != 2) {
		fputs("usage: controlbench PLAYER\n", stderr);
		return 2;
	}
	char dir[] = "/tmp/controlbench.XXXXXX";
	if (!mkdtemp(dir) || chdir(dir))
		return 1;
	std::string text = "[c200]";
	for (int i = 0; i < 400; i++)
		text += "Here is a sentence, number " + std::to_string(i) + ", of a few words. ";
	FILE *f = fopen("t.txt", "w");
	fputs(text.c_str(), f);
	fclose(f);

	struct winsize ws = { 24, 80, 0, 0 };
	master = posix_openpt(O_RDWR | O_NOCTTY);
	if (master < 0 || grantpt(master) || unlockpt(master) || ioctl(master, TIOCSWINSZ, &ws))
		return 1;
	pid_t pid = fork();
	if (pid == 0) {
		setsid();
		int slave = open(ptsname(master), O_RDWR);
		int null = open("/dev/null", O_RDWR);
		setenv("TERM", "xterm-256color", 1);
		dup2(null, 0);
		dup2(slave, 1);
		execl(argv[1], argv[1], "--control=s", "t.txt", (char *)nullptr);
		_exit(127);
	}
	sockaddr_un a = {};
	a.sun_family = AF_UNIX;
	strcpy(a.sun_path, "s");
	sock = socket(AF_UNIX, SOCK_STREAM, 0);
	for (int i = 0; connect(sock, (sockaddr *)&a, sizeof a) < 0; i++) {
		if (i == 500)
			return 1;
		usleep(10000);
	}
	double first, last;
	std::vector<double> drawn, drawnall, stepped;
	burst(300, &first, &last);
	for (int i = 0; i < rounds; i++) {
		// Some of the sentence shown, then back to its start.
		burst(1000, &first, &last);
		double t = ms();
		say("{\"command\": [\"back\", \"sentence\"]}\n");
		burst(1000, &first, &last);
		if (first < 0)
			return 1;
		drawn.push_back(first - t);
		drawnall.push_back(last - t);
		say("{\"command\": [\"forward\", \"sentence\"]}\n");
	}
	// Far on, the screen scrolled many times, then the whole screen
	// drawn again from the text's start.
	std::vector<double> home, homeall;
	for (int i = 0; i < rounds; i++) {
		say("{\"command\": [\"goto\", \"sentence\", 300]}\n");
		burst(1000, &first, &last);
		double t = ms();
		say("{\"command\": [\"home\"]}\n");
		burst(1000, &first, &last);
		if (first < 0)
			return 1;
		home.push_back(first - t);
		homeall.push_back(last - t);
	}
	say("{\"command\": [\"pause\"]}\n");
	burst(400, &first, &last);
	for (int i = 0; i < rounds; i++) {
		double t = ms();
		say("{\"command\": [\"step\"]}\n");
		burst(1000, &first, &last);
		if (first < 0)
			return 1;
		stepped.push_back(first - t);
	}
	kill(pid, SIGTERM);
	waitpid(pid, nullptr, 0);
	unlink("t.txt");
	chdir("/");
	rmdir(dir);
	printf("%-36s %8s %8s %8s\n", "from the command, ms", "p50", "p99", "max");
	report("back: the first byte drawn", drawn);
	report("back: the screen drawn again", drawnall);
	report("home: the first byte drawn", home);
	report("home: the screen drawn again", homeall);
	report("step: the character it lets go", stepped);
	return 0;
}
