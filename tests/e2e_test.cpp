// The built program in real time: bytes never early, late by a bounded
// margin, nothing on standard error, status 0.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <functional>

#include "fake.h"

struct outcome {
	std::string out, err;
	std::vector<double> at;   // seconds after the start, one per byte
	int status;
};

// How to run the player, beyond its arguments.
struct how {
	size_t after = 0;                       // once this many bytes are out...
	std::function<void(pid_t)> act;         // ...do this to the player
	const char *locale = nullptr;           // LC_ALL for it
	std::vector<std::string> env = {};      // NAME=value set for it, NAME unset
	bool tty = false;                       // its output is a terminal
	bool nonblocking = false;               // its output pipe is O_NONBLOCK
	double slow = 0;                        // seconds before reading it
};

static void
interrupt(pid_t pid)
{
	kill(pid, SIGINT);
}

// Runs the player, each byte timed as it arrives. Without arguments, the
// player of a build without a built-in text, which reads the lists.
static outcome
player(std::vector<std::string> args, how h = {})
{
	const char *bin = args.empty() ? LISTREADER_BIN : READER_BIN;
	int out[2], err[2];
	outcome o;
	char buf[4096];

	if (pipe(out) || pipe(err))
		abort();
	if (h.tty) {
		close(out[0]);
		close(out[1]);
		out[0] = posix_openpt(O_RDWR | O_NOCTTY);
		if (out[0] < 0 || grantpt(out[0]) || unlockpt(out[0]))
			abort();
		out[1] = open(ptsname(out[0]), O_RDWR | O_NOCTTY);
		struct termios t;
		tcgetattr(out[1], &t);
		cfmakeraw(&t);
		tcsetattr(out[1], TCSANOW, &t);
	}
	if (h.nonblocking)
		fcntl(out[1], F_SETFL, O_NONBLOCK);
	double start = seconds();
	pid_t pid = fork();
	if (pid == 0) {
		std::vector<char *> argv;
		args.insert(args.begin(), bin);
		for (std::string &a : args)
			argv.push_back(&a[0]);
		argv.push_back(nullptr);
		// A group of its own, so that Ctrl-Z stops it even where
		// the test's group is orphaned.
		setpgid(0, 0);
		if (h.locale)
			setenv("LC_ALL", h.locale, 1);
		for (std::string &e : h.env)
			if (e.find('=') == std::string::npos)
				unsetenv(e.c_str());
			else
				putenv(&e[0]);
		int null = open("/dev/null", O_RDONLY);
		dup2(null, 0);
		close(null);
		dup2(out[1], 1);
		dup2(err[1], 2);
		close(out[0]);
		close(err[0]);
		execv(bin, argv.data());
		_exit(127);
	}
	close(out[1]);
	close(err[1]);
	if (h.slow > 0)
		usleep((useconds_t)(h.slow * 1e6));
	struct pollfd p[2] = { { out[0], POLLIN, 0 }, { err[0], POLLIN, 0 } };
	int open = 2;
	while (open > 0 && poll(p, 2, 20000) > 0) {
		for (int i = 0; i < 2; i++) {
			if (!(p[i].revents & (POLLIN | POLLHUP | POLLERR)))
				continue;
			ssize_t n = read(p[i].fd, buf, sizeof buf);
			if (n <= 0) {
				p[i].fd = -1;
				open--;
				continue;
			}
			(i ? o.err : o.out).append(buf, n);
			if (i == 0) {
				o.at.insert(o.at.end(), n, seconds() - start);
				if (h.act && o.out.size() >= h.after) {
					h.act(pid);
					h.act = nullptr;
				}
			}
		}
	}
	close(out[0]);
	close(err[0]);
	waitpid(pid, &o.status, 0);
	o.at.push_back(seconds() - start);   // the end
	return o;
}

static const double late = 0.15;   // generous: a loaded CI machine

static void
expecttimes(const outcome &o, const std::vector<double> &ticks)
{
	ASSERT_EQ(o.at.size(), ticks.size());
	for (size_t i = 0; i < ticks.size(); i++) {
		double due = ticks[i] / 91.0;
		EXPECT_GE(o.at[i], due) << "byte " << i << " early";
		EXPECT_LE(o.at[i], due + late) << "byte " << i << " late";
	}
}

TEST(EndToEnd, ArgumentIsPacedAndFollowedByItsGap)
{
	scratchdir();
	writefile("a.txt", "[c100]ab[p300]c");
	outcome o = player({ "a.txt" });
	EXPECT_EQ(o.out, "abc");
	EXPECT_EQ(o.err, "");
	EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0);
	// 100, 200, 300+300 ms, then 100 and the 3000 ms gap.
	expecttimes(o, { 10, 19, 64, 346 });
}

TEST(EndToEnd, Playlist)
{
	scratchdir();
	writefile("a.txt", "[l200]a\n");
	writefile("b.txt", "b");
	writefile("playlist.txt", "a.txt 100\r\nmissing.txt\n\nb.txt 50\n");
	outcome o = player({});
	EXPECT_EQ(o.out, "a\nb");
	EXPECT_EQ(o.err, "reader: missing.txt: No such file or directory\n");
	EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 1);
	// b.txt starts after a's 200 + 100 ms; nothing for the missing entry.
	expecttimes(o, { 0, 0, 28, 28 + 5 });
}

TEST(EndToEnd, LoopStopsOnInterrupt)
{
	scratchdir();
	writefile("x.txt", "x");
	writefile("y.txt", "y");
	writefile("playloop.txt", "x.txt 100\ny.txt\n");
	outcome o = player({}, { 5, interrupt });
	ASSERT_GE(o.out.size(), 5u);
	EXPECT_EQ(o.out.substr(0, 5), "xyxyx");
	EXPECT_EQ(o.err, "");
	EXPECT_TRUE(WIFSIGNALED(o.status) && WTERMSIG(o.status) == SIGINT);
	EXPECT_LE(o.at.back() - o.at[4], late);   // ends at once
	for (int i = 0; i < 5; i++) {
		EXPECT_GE(o.at[i], i * 10 / 91.0) << i;
		EXPECT_LE(o.at[i], i * 10 / 91.0 + late) << i;
	}
}

TEST(EndToEnd, ReaderOfThePipeLeaves)
{
	scratchdir();
	writefile("a.txt", "[c20]" + std::string(200, 'z'));
	double start = seconds();
	int status = system("bash -c \"'" READER_BIN "' a.txt 2>err | head -c 3 >out;"
		" exit \\${PIPESTATUS[0]}\"");
	EXPECT_EQ(status, 0);
	EXPECT_EQ(readwhole("out"), "zzz");
	EXPECT_EQ(readwhole("err"), "");
	EXPECT_LT(seconds() - start, 2.0);   // not the whole 4 s text
}

// A text coming through a pipe shows as far as it has arrived.
TEST(EndToEnd, SlowPipeShowsWhatHasCome)
{
	scratchdir();
	int status = system("(printf ab; sleep 0.5; printf cd) | '" READER_BIN
		"' /dev/stdin >out 2>err & sleep 0.25; cat out >early; wait");
	EXPECT_EQ(status, 0);
	EXPECT_EQ(readwhole("early"), "ab");
	EXPECT_EQ(readwhole("out"), "abcd");
	EXPECT_EQ(readwhole("err"), "");
}

// On a UTF-8 terminal each code page 850 byte shows as its character;
// anywhere else the bytes go out as they are.
// The locale's character set, on a terminal or not: UTF-8 for the C
// locale too; another set through iconv, with the DOS table's stand-in or
// '?' for what it lacks; and the DOS bytes with --cp850.
TEST(EndToEnd, Presentation)
{
	static const struct {
		const char *locale;
		bool tty;
		const char *option;
		const char *shown;
	} cases[] = {
		// On a terminal the run ends on a fresh line.
		{ "C.UTF-8", true, "", "caf\xc3\xa9 \xc2\xab \xc6\x92 \xe2\x82\xac \xe2\x80\x9cx\xe2\x80\x9d \xc3\xa8\n" },
		{ "C", true, "", "caf\xc3\xa9 \xc2\xab \xc6\x92 \xe2\x82\xac \xe2\x80\x9cx\xe2\x80\x9d \xc3\xa8\n" },
		{ "C.UTF-8", false, "", "caf\xc3\xa9 \xc2\xab \xc6\x92 \xe2\x82\xac \xe2\x80\x9cx\xe2\x80\x9d \xc3\xa8" },
		{ "C", false, "", "caf\xc3\xa9 \xc2\xab \xc6\x92 \xe2\x82\xac \xe2\x80\x9cx\xe2\x80\x9d \xc3\xa8" },
		{ "fr_FR.ISO-8859-1", false, "", "caf\xe9 \xab ? ? \"x\" \xe8" },
		{ "C.UTF-8", false, "--cp850", "caf\x82 \xae \x9f \x80 \"x\" \xc7\xf9" },   // a byte a character
	};
	std::string dir = scratchdir();
	// Windows-1252: é, «, ƒ, €, curly quotes; then è in UTF-8.
	writefile("e.txt", "caf\xe9 \xab \x83 \x80 \x93x\x94 \xc3\xa8");
	bool latin1 = system(("localedef -i fr_FR -f ISO-8859-1 " + dir + "/fr_FR.ISO-8859-1 2>/dev/null").c_str()) == 0;
	setenv("LOCPATH", dir.c_str(), 1);
	for (const auto &t : cases) {
		SCOPED_TRACE(std::string(t.locale) + (t.tty ? " on a terminal " : " in a pipe ") + t.option);
		if (!latin1 && strstr(t.locale, "8859"))
			continue;
		how h;
		h.locale = t.locale;
		h.tty = t.tty;
		std::vector<std::string> args = { "-g", "0", "e.txt" };
		if (*t.option)
			args.insert(args.begin(), t.option);
		outcome o = player(args, h);
		EXPECT_EQ(o.out, t.shown);
		EXPECT_EQ(o.err, "");
	}
	unsetenv("LOCPATH");
}

// Ctrl-Z stops the clock with the player: after fg the text goes on at
// its pace, with no burst to catch up.
TEST(EndToEnd, PauseAndResume)
{
	scratchdir();
	writefile("a.txt", "[c100]abcdefghijklmnop");
	how h;
	h.after = 4;
	h.act = [](pid_t pid) {
		int st;
		kill(pid, SIGTSTP);
		ASSERT_EQ(waitpid(pid, &st, WUNTRACED), pid);
		ASSERT_TRUE(WIFSTOPPED(st));
		usleep(1000000);
		kill(pid, SIGCONT);
	};
	outcome o = player({ "a.txt" }, h);
	ASSERT_EQ(o.out, "abcdefghijklmnop");
	EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0);
	for (size_t i = 5; i < 16; i++)
		EXPECT_GE(o.at[i] - o.at[i - 1], 0.08) << "burst at byte " << i;
	// 17 delays of 100 ms, the 1 s stop and the 3 s gap.
	EXPECT_GE(o.at.back(), 1.7 + 1.0 + 3.0);
	EXPECT_LE(o.at.back(), 1.7 + 1.0 + 3.0 + 2 * late);
}

// Output that nobody can take: a closed one plays on unseen; a full one
// ends the run at the first write, saying so, as output was lost.
TEST(EndToEnd, OutputNobodyTakes)
{
	static const struct {
		const char *redirect;
		double atmost;   // seconds
		int status;
		const char *err;
	} cases[] = {
		{ ">&-", 3.1 + late, 0, "" },
		{ ">/dev/full", 0.5, 1, "reader: write error: No space left on device\n" },
	};
	scratchdir();
	writefile("a.txt", "[c20]abc");
	for (const auto &t : cases) {
		SCOPED_TRACE(t.redirect);
		double start = seconds();
		ran r = shell("'" READER_BIN "' a.txt " + std::string(t.redirect));
		EXPECT_EQ(r.status, t.status);
		EXPECT_EQ(r.err, t.err);
		EXPECT_LE(seconds() - start, t.atmost);
	}
}

// A file that grows while it plays is read on only after the waits due,
// so what is appended in time still plays; so does what comes while a
// lone high byte waits, though the look for the rest of its sequence met
// the end.
TEST(EndToEnd, GrowingFile)
{
	static const struct {
		const char *stored;
		double at;   // seconds after the start, when cd is appended
		const char *shown;
		std::vector<double> ticks;
	} cases[] = {
		// 500 ms a step from the bracket on, then the 3 s gap.
		{ "[c500]ab", 1.2, "abcd", { 46, 91, 137, 182, 228 + 273 } },
		{ "[c500]ab\xe9", 1.75, "ab\xc3\xa9" "cd", { 46, 91, 137, 137, 182, 228, 273 + 273 } },
	};
	scratchdir();
	for (const auto &t : cases) {
		SCOPED_TRACE(t.stored);
		writefile("g.txt", t.stored);
		ASSERT_EQ(system(("(sleep " + std::to_string(t.at) + "; printf cd >>g.txt) &").c_str()), 0);
		how h;
		h.locale = "C.UTF-8";
		outcome o = player({ "g.txt" }, h);
		EXPECT_EQ(o.out, t.shown);
		expecttimes(o, t.ticks);
	}
}

// An output that a parent left non-blocking is waited on, not given up.
TEST(EndToEnd, NonBlockingOutput)
{
	scratchdir();
	std::string text;
	for (int i = 0; i < 20000; i++)
		text += "forty-nine bytes of text to fill a pipe, and more\n";
	writefile("big.txt", text);
	how h;
	h.nonblocking = true;
	h.slow = 0.3;
	outcome o = player({ "big.txt" }, h);
	EXPECT_EQ(o.out.size(), text.size());
	EXPECT_TRUE(o.out == text);
	EXPECT_EQ(o.err, "");
	EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0);
}

// A storm of stops and continues neither nests the stop handler nor sets
// the clock back: the text ends about when the storm and the text are over.
TEST(EndToEnd, StopStorm)
{
	scratchdir();
	writefile("a.txt", "[c100]abcdefghij");
	double storm = 0;
	how h;
	h.after = 1;
	h.act = [&storm](pid_t pid) {
		double t = seconds();
		for (int i = 0; i < 20000; i++) {
			kill(pid, SIGTSTP);
			kill(pid, SIGCONT);
		}
		kill(pid, SIGCONT);
		storm = seconds() - t;
		// As a shell's fg would, should the last stop have come after all.
		usleep(20000);
		kill(pid, SIGCONT);
	};
	outcome o = player({ "a.txt" }, h);
	EXPECT_EQ(o.out, "abcdefghij");
	EXPECT_TRUE(WIFEXITED(o.status) && WEXITSTATUS(o.status) == 0);
	// 11 steps of 100 ms and the 3 s gap, and at most the storm's length.
	EXPECT_GE(o.at.back(), 4.1);
	EXPECT_LE(o.at.back(), 4.1 + storm + 2 * late);
}

// -s divides every delay and gap: twice as fast, as the schedule says.
TEST(EndToEnd, Speed)
{
	scratchdir();
	writefile("a.txt", "[c100]abc");
	writefile("b.txt", "d");
	outcome o = player({ "-s", "2", "--gap=1000", "a.txt", "b.txt" });
	EXPECT_EQ(o.out, "abcd");
	// In pace: c after each step, 100 ms; the gap, 1000; d at 1400; the
	// end after d's 100 and the gap, 2500. Real time is half of it.
	// On the grid of the pace clock: 10, 19, 28, 128 and 228 units.
	expecttimes(o, { 5, 9.5, 14, 64, 114 });
}

// A stop the player did not make itself (SIGSTOP) is left out of the
// clock once it goes on: the text goes on at its pace, never in a burst.
TEST(EndToEnd, ForgivesSigstop)
{
	scratchdir();
	writefile("a.txt", "[c100]abcdefghij");
	how h;
	h.after = 3;
	h.act = [](pid_t pid) {
		kill(pid, SIGSTOP);
		usleep(800000);
		kill(pid, SIGCONT);
	};
	outcome o = player({ "-g", "0", "a.txt" }, h);
	ASSERT_EQ(o.out, "abcdefghij");
	EXPECT_GE(o.at[3] - o.at[2], 0.8);
	for (int i = 4; i < 10; i++)
		EXPECT_GE(o.at[i] - o.at[i - 1], 0.08) << "byte " << i << " in a burst";
}

// Texts follow each other as they are, and on a terminal the shell's
// prompt after the run starts on a line of its own; each text starts on a
// clear screen with --clear, cleared as the terminal's terminfo entry says
// wherever it is found; a terminal that cannot clear gets lines of their
// own, and it is said once. Into a pipe the bytes are the texts' own.
TEST(EndToEnd, LinesOfTheirOwn)
{
	static const char cannot[] = "reader: --clear: the terminal cannot clear its screen (no clear in a terminfo entry "
				     "for TERM); each text starts on a line of its own\n";
	static const struct {
		bool tty;
		std::vector<std::string> env;   // @ is the test's folder
		std::vector<std::string> args;
		const char *shown;
		const char *said;
	} cases[] = {
		{ true, { "TERM=xterm" }, { "-g", "0", "a.txt", "b.txt", "c.txt" }, "ABC\n", "" },
		{ true, { "TERM=xterm" }, { "-g", "0", "a.txt", "b.txt" }, "AB\n", "" },
		{ false, { "TERM=xterm" }, { "-g", "0", "a.txt", "b.txt" }, "AB", "" },
		{ true, { "TERM=xterm" }, { "-g", "0", "--clear", "a.txt", "b.txt" }, "\033[H\033[2JA\033[H\033[2JB\n", "" },
		{ false, { "TERM=xterm" }, { "-g", "0", "--clear", "a.txt", "b.txt", "c.txt" }, "ABC\n", "" },
		{ true, { "TERM=dumb" }, { "-g", "0", "--clear", "a.txt", "b.txt", "c.txt" }, "A\nB\nC\n", cannot },
		{ true, { "TERM=no-such-terminal" }, { "-g", "0", "--clear", "a.txt", "b.txt" }, "A\nB\n", cannot },
		{ true, { "TERM" }, { "-g", "0", "--clear", "a.txt", "b.txt" }, "A\nB\n", cannot },
		// An entry of our own, longer than 4 KiB, where each of these
		// has it found.
		{ true, { "TERM=rt", "TERMINFO=@/ti" }, { "-g", "0", "--clear", "a.txt", "b.txt" },
			"\033[2J\033[HA\033[2J\033[HB\n", "" },
		{ true, { "TERM=rt", "TERMINFO_DIRS=@/none:@/ti" }, { "-g", "0", "--clear", "a.txt", "b.txt" },
			"\033[2J\033[HA\033[2J\033[HB\n", "" },
		{ true, { "TERM=rt", "HOME=@", "TERMINFO", "TERMINFO_DIRS" }, { "-g", "0", "--clear", "a.txt", "b.txt" },
			"\033[2J\033[HA\033[2J\033[HB\n", "" },
	};
	std::string dir = scratchdir();
	writefile("a.txt", "A");
	writefile("b.txt", "B");
	writefile("c.txt", "C\n");
	writefile("rt.src", "rt|a terminal of the tests,\n\tcols#80, lines#24, cr=\\r, ind=\\n, clear=\\E[2J\\E[H,\n"
		"\tcbt=" + std::string(3000, 'x') + ", bel=" + std::string(3000, 'y') + ",\n");
	ASSERT_EQ(shell("tic -o ti rt.src 2>/dev/null && tic -o .terminfo rt.src 2>/dev/null").status, 0);
	ASSERT_GT(readwhole("ti/r/rt").size(), 4096u);
	for (const auto &t : cases) {
		SCOPED_TRACE(::testing::PrintToString(t.env) + " " + ::testing::PrintToString(t.args));
		how h;
		h.tty = t.tty;
		h.env = t.env;
		for (std::string &e : h.env)
			for (size_t at; (at = e.find('@')) != std::string::npos;)
				e.replace(at, 1, dir);
		outcome o = player(t.args, h);
		EXPECT_EQ(o.out, t.shown);
		EXPECT_EQ(o.err, t.said);
	}
}
