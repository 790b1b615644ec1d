#include <gtest/gtest.h>
#include <sys/wait.h>

#include "fake.h"

struct ran {
	int status;
	std::string out, err;
};

static ran
pacekit(const std::string &args)
{
	int s = system((PACEKIT_BIN " " + args + " >out 2>err").c_str());
	return { WIFEXITED(s) ? WEXITSTATUS(s) : -1, readwhole("out"), readwhole("err") };
}

TEST(Stats, Figures)
{
	static const struct {
		const char *text;
		const char *line;
	} cases[] = {
		{ "[c60s800]Hello.", "t.txt: 1220 ms (1.2 s), 6 characters, 0 lines, 1 bracket\n" },
		{ "", "t.txt: 0 ms (0.0 s), 0 characters, 0 lines, 0 brackets\n" },
		{ "[l700]a\nb\n[p60000]", "t.txt: 61400 ms (1 min 1.4 s), 4 characters, 2 lines, 2 brackets\n" },
		{ "[p3600000][p1000]\\[x]", "t.txt: 3601000 ms (1 h 0 min 1 s), 2 characters, 0 lines, 2 brackets\n" },
		{ "[cR60/20]ab", "t.txt: " },
	};
	scratchdir();
	for (const auto &t : cases) {
		SCOPED_TRACE(t.text);
		writefile("t.txt", t.text);
		ran r = pacekit("stats t.txt");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.out.substr(0, strlen(t.line)), t.line);
		EXPECT_EQ(r.err, "");
	}
	writefile("t.txt", "[cR60/20]ab");
	EXPECT_NE(pacekit("stats t.txt").out.find("random delays: varies between runs"), std::string::npos);
}

// Keys carry over from one file to the next, as in the player.
TEST(Stats, FilesInARow)
{
	scratchdir();
	writefile("a.txt", "[c100]a");
	writefile("b.txt", "bc");
	ran r = pacekit("stats a.txt b.txt");
	EXPECT_EQ(r.out,
		"a.txt: 200 ms (0.2 s), 1 character, 0 lines, 1 bracket\n"
		"b.txt: 200 ms (0.2 s), 2 characters, 0 lines, 0 brackets\n");
}

TEST(Stats, Warnings)
{
	static const struct {
		const char *text;
		const char *warnings;
	} cases[] = {
		{ "[c50x20]", "t.txt:1:5: 'x' names no key; it selects nothing\n"
			"t.txt:1:6: digits with no key selected join the next number\n" },
		{ "ab\n [12c5]", "t.txt:2:3: digits with no key selected join the next number\n" },
		{ "[cQ10]", "t.txt:1:3: 'Q' is no modulator (E, R, S): it clears the key's\n" },
		{ "[E]", "t.txt:1:2: 'E' with no key selected does nothing\n" },
		{ "[cR60]", "t.txt:1:1: 'c' is random (R) but needs a base and a spread: its delay stays fixed\n" },
		{ "[cR60/0]", "t.txt:1:1: 'c' is random (R) with a spread of 0: its delay stays fixed\n" },
		{ "x[wS1/2]", "t.txt:1:2: 'w' sways (S) but needs a centre, an amplitude and a period: its delay stays fixed\n" },
		{ "[cS1/2/0]", "t.txt:1:1: 'c' sways (S) with a period of 0: its delay stays fixed\n" },
		{ "ab[c5", "t.txt:1:3: the text ends inside this bracket\n" },
		{ "ab\\", "t.txt:1:3: the text ends right after a backslash\n" },
		{ "[c60s800]Hello.", "" },
	};
	scratchdir();
	for (const auto &t : cases) {
		SCOPED_TRACE(t.text);
		writefile("t.txt", t.text);
		ran r = pacekit("stats t.txt");
		size_t nl = r.out.find('\n');
		ASSERT_NE(nl, std::string::npos);
		EXPECT_EQ(r.out.substr(nl + 1), t.warnings);
	}

	std::string many = "[c";
	for (int i = 0; i < 200; i++)
		many += "1/";
	writefile("t.txt", many + "]");
	ran r = pacekit("stats t.txt");
	EXPECT_NE(r.out.find("t.txt:1:260: 'c' holds 128 values at most; the rest are dropped\n"), std::string::npos);
	EXPECT_EQ(r.out.find("dropped", r.out.find("dropped") + 1), std::string::npos);   // once
}

TEST(Pacekit, Errors)
{
	static const struct {
		const char *args;
		int status;
		const char *out, *err;   // the start of each
	} cases[] = {
		{ "--help", 0, "usage: pacekit", "" },
		{ "", 2, "", "usage: pacekit" },
		{ "frobnicate x.txt", 2, "", "usage: pacekit" },
		{ "scramble -x x.txt", 2, "", "usage: pacekit" },
		{ "scramble", 2, "", "usage: pacekit" },
		{ "scramble x.txt y.txt", 2, "", "usage: pacekit" },
		{ "stats --fast x.txt", 2, "", "usage: pacekit" },
		{ "scramble missing.txt", 1, "", "pacekit: missing.txt: No such file or directory" },
		{ "unscramble dir", 1, "", "pacekit: dir: Is a directory" },
		{ "stats x.txt missing.txt", 1, "x.txt: 0 ms", "pacekit: missing.txt: No such file" },
		{ "scramble -o nodir/out x.txt", 1, "", "pacekit: nodir/out: No such file" },
	};
	scratchdir();
	mkdir("dir", 0755);
	writefile("x.txt", "x");
	for (const auto &t : cases) {
		SCOPED_TRACE(t.args);
		ran r = pacekit(t.args);
		EXPECT_EQ(r.status, t.status);
		EXPECT_EQ(r.out.substr(0, strlen(t.out)), t.out);
		EXPECT_EQ(r.err.substr(0, strlen(t.err)), t.err);
	}
}

TEST(Pacekit, WarnsOfStoredNul)
{
	scratchdir();
	// Each byte of 0x80 to 0xff is stored as NUL under one key value.
	std::string high;
	for (int i = 0; i < 20000; i++)
		high += (char)(0x80 + (i * 37 + i / 128) % 128);
	writefile("x.txt", high);
	ran r = pacekit("scramble -o s.txt x.txt");
	EXPECT_EQ(r.status, 0);
	EXPECT_NE(r.err.find("cannot serve as a built-in text"), std::string::npos);
	EXPECT_EQ(readwhole("s.txt").size(), 20010u);
	writefile("x.txt", "plain words");
	EXPECT_EQ(pacekit("scramble -o s.txt x.txt").err, "");
}
