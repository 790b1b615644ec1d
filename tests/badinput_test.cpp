// Input meant to break the player: it plays on or ends quietly, and
// nothing readable is lost.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "driver.h"
#include "fake.h"
#include "interp.h"
#include "place.h"
#include "keys.h"
#include "platform_virtual.h"
#include "source.h"

TEST(BadInput, Markup)
{
	static const struct {
		const char *text;
		int64_t end;        // the clock after the text
	} cases[] = {
		{ "[p2147483647][p2147483647]x", (2 * 2147483647LL * 91 + 999) / 1000 },
		{ "[c999999999999999999999]a", (2 * 2147483647LL * 91 + 999) / 1000 },
		{ "[cR5/0]ab", 2 },            // spread 0: 5 ms each, 15 ms in all
		{ "[cS5/3/0]ab", 2 },          // period 0
		{ "[cS5/3]ab", 2 },            // too few values for a sine
		{ "[cR]ab[cS][cE]", 0 },
		{ "[cR0/2147483647]abc", -1 }, // wild, but done
		{ "[c5/2147483647/2147483647S]abc", -1 },
		{ "[[[[[[[[", 0 },
		{ "]]]]\\", 0 },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.text);
		resetplayer();
		playtext(t.text);
		if (t.end >= 0) {
			EXPECT_EQ(vnow, t.end);
		}
	}
}

// Every byte value, plain and behind the scrambling mark.
TEST(BadInput, BinaryFile)
{
	std::string bytes;
	for (int i = 0; i < 4096; i++)
		bytes += (char)((i * 131 + i / 256) % 256);
	scratchdir();
	for (std::string lead : { "", "#" }) {
		SCOPED_TRACE(lead);
		writefile("bin", lead + bytes);
		resetplayer();
		tr.stringmode = false;
		EXPECT_EQ(readfile(&tr, "bin"), 0);
		EXPECT_FALSE(released.empty());
	}
}

// A file the player may not read is skipped like a missing one. As root,
// the test reads as nobody.
TEST(BadInput, UnreadableFile)
{
	std::string dir = scratchdir();
	writefile("secret.txt", "x");
	chmod("secret.txt", 0);
	chmod(dir.c_str(), 0755);
	pid_t pid = fork();
	if (pid == 0) {
		if (geteuid() == 0) {
			struct passwd *pw = getpwnam("nobody");
			uid_t uid = pw ? pw->pw_uid : 65534;
			if (setgid(uid) || setuid(uid))
				_exit(3);
		}
		resetplayer();
		tr.stringmode = false;
		_exit(readfile(&tr, "secret.txt") == 1 && released.empty() ? 0 : 1);
	}
	int st;
	waitpid(pid, &st, 0);
	EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0);
}

// A 10 MB list line comes in pieces of 255 bytes; the line after it plays.
TEST(BadInput, HugeListLine)
{
	scratchdir();
	writefile("x.txt", "x");
	writefile("playlist.txt", std::string(10 << 20, 'a') + " 5\nx.txt 0\n");
	resetplayer();
	char arg0[] = "reader", *argv[] = { arg0, nullptr };
	reader_main(1, argv);
	EXPECT_EQ(printed(), "x");
}
