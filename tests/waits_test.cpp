// The built player's waits on a terminal, counted by strace: what each
// character costs with keys in hand, and where they are not (a background
// job, standard input a terminal that is not its own, --no-keys). A wait
// that spins to its deadline shows as polls and looks at the terminal by
// the dozen.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <vector>

#include "fake.h"

enum { own, background, elsewhere };

// Plays text from standard input's terminal as at says, under strace into
// the file trace; its exit status.
static int
traced(int at, bool nokeys, const char *text)
{
	int m = posix_openpt(O_RDWR | O_NOCTTY);

	if (m < 0 || grantpt(m) || unlockpt(m))
		return -1;
	std::string slave = ptsname(m);
	pid_t pid = fork();
	if (pid == 0) {
		// A session of its own: the terminal is its controlling one,
		// or, elsewhere, none is.
		setsid();
		int s = open(slave.c_str(), O_RDWR | (at == elsewhere ? O_NOCTTY : 0));
		if (s < 0 || (at != elsewhere && ioctl(s, TIOCSCTTY, 0) < 0))
			_exit(126);
		int null = open("/dev/null", O_WRONLY), err = open("err", O_WRONLY | O_CREAT | O_TRUNC, 0644);
		dup2(s, 0);
		dup2(null, 1);
		dup2(err, 2);
		if (at == background) {
			pid_t job = fork();
			if (job > 0) {
				int st;
				waitpid(job, &st, 0);
				_exit(WIFEXITED(st) ? WEXITSTATUS(st) : 125);
			}
			setpgid(0, 0);
		}
		// A sanitizer's leak check cannot work under ptrace.
		const char *asan = getenv("ASAN_OPTIONS");
		setenv("ASAN_OPTIONS", (std::string(asan ? asan : "") + ":detect_leaks=0").c_str(), 1);
		std::vector<const char *> argv = { "strace", "-o", "trace", "--", READER_BIN, "-g", "0" };
		if (nokeys)
			argv.push_back("--no-keys");
		argv.push_back(text);
		argv.push_back(nullptr);
		execvp("strace", (char **)argv.data());
		_exit(127);
	}
	int st = -1;
	waitpid(pid, &st, 0);
	close(m);
	return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

TEST(Waits, CallsPerCharacter)
{
	NEED(lacking("strace"));
	static const struct {
		const char *name;
		int at;
		bool nokeys;
	} cases[] = {
		// name                           terminal    --no-keys
		{ "keys in hand",                 own,        false },
		{ "--no-keys, in the foreground", own,        true },
		{ "a background job",             background, false },
		{ "--no-keys, in the background", background, true },
		{ "a terminal not its own",       elsewhere,  false },
	};
	scratchdir();
	std::string text = "[c10]";
	for (int i = 0; i < 120; i++)
		text += (char)('a' + i % 26);
	writefile("t.txt", text);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ASSERT_EQ(traced(c.at, c.nokeys, "t.txt"), 0) << readwhole("err");
		// The calls from the first character written to the last.
		std::istringstream in(readwhole("trace"));
		std::string line;
		std::map<std::string, int> calls, since;
		int writes = 0;
		while (std::getline(in, line)) {
			if (line.rfind("---", 0) == 0 || line.rfind("+++", 0) == 0)
				continue;
			std::string name = line.substr(0, line.find('('));
			if (writes)
				since[name]++;
			if (line.rfind("write(1,", 0) == 0) {
				writes++;
				calls = since;
			}
		}
		ASSERT_GE(writes, 100) << "not a character a write";
		int n = 0;
		std::string all;
		for (const auto &k : calls) {
			n += k.second;
			all += " " + k.first + " " + std::to_string(k.second);
		}
		// A sleep or a poll, the write, and the timer's setting.
		EXPECT_LE((double)n / (writes - 1), 3.5) << writes << " characters:" << all;
	}
}
