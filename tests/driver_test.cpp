#include <gtest/gtest.h>

#include "driver.h"
#include "fake.h"
#include "interp.h"
#include "keys.h"
#include "platform_virtual.h"
#include "source.h"

// The exit status, which the end-to-end tests check with the messages.
static int
run(std::vector<std::string> args)
{
	std::vector<char *> argv;

	args.insert(args.begin(), "reader");
	for (std::string &a : args)
		argv.push_back(&a[0]);
	argv.push_back(nullptr);
	return reader_main((int)args.size(), argv.data());
}

TEST(Listline, Words)
{
	static const struct {
		const char *line;
		bool word;
		const char *name;
		int32_t gap;      // 77: left as it was
	} cases[] = {
		{ "intro.txt 5000\n", true, "intro.txt", 5000 },
		{ "  \tintro.txt\t \t-250 and more\n", true, "intro.txt", -250 },
		{ "x.txt +40", true, "x.txt", 40 },
		{ "x.txt 500ms", true, "x.txt", 500 },
		{ "x.txt 5.5", true, "x.txt", 5 },
		{ "x.txt", true, "x.txt", 77 },
		{ "x.txt\n", true, "x.txt", 77 },
		{ "x.txt ms500", true, "x.txt", 77 },
		{ "x.txt - 5", true, "x.txt", 77 },
		{ "x.txt --5", true, "x.txt", 77 },
		{ "x.txt 99999999999999", true, "x.txt", INT32_MAX },
		{ "x.txt -99999999999999", true, "x.txt", INT32_MIN },
		{ "x.txt\v\f9", true, "x.txt", 9 },
		{ "\xe9t\xe9.txt 1", true, "\xe9t\xe9.txt", 1 },
		{ "", false, "", 77 },
		{ " \t\r\n", false, "", 77 },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.line);
		char name[linesize] = "";
		int32_t gap = 77;
		EXPECT_EQ(listline(t.line, name, &gap), t.word);
		if (t.word) {
			EXPECT_STREQ(name, t.name);
		}
		EXPECT_EQ(gap, t.gap);
	}
}

// Each argument gets a schedule of its own and 3000 ms after it, even one
// that cannot be opened; the keys carry over.
TEST(Driver, Arguments)
{
	scratchdir();
	writefile("a.txt", "[c100]a");
	writefile("b.txt", "b");
	resetplayer();
	EXPECT_EQ(run({ "a.txt", "missing.txt", "b.txt" }), 1);
	EXPECT_EQ(trace(), "a@10 b@565 |848");
}

TEST(Driver, Lists)
{
	static const struct {
		const char *name;
		const char *list;
		const char *trace;
	} cases[] = {
		{ "gap kept for the next line", "x.txt 500\ny.txt\n", "x@10 y@64 |119" },
		{ "negative gap", "x.txt -2000\ny.txt\n", "x@10 y@19 |29" },
		{ "blank lines skipped", "\n  \t\nx.txt 10\n\n y.txt", "x@10 y@20 |31" },
		{ "missing entry: no gap", "x.txt 0\nmissing.txt 9000\ny.txt 0\n", "x@10 y@19 |29" },
		{ "CR LF lines", "x.txt 500\r\ny.txt\r\n", "x@10 y@64 |119" },
		{ "blank line first", "\ny.txt 0\n", "y@0 |0" },
		{ "nothing but a missing entry", "missing.txt\n", "|0" },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		scratchdir();
		writefile("x.txt", "[c100]x");
		writefile("y.txt", "y");
		writefile("playlist.txt", t.list);
		resetplayer();
		run({});
		EXPECT_EQ(trace(), t.trace);
	}
}

// A longer line comes in pieces of 255 bytes, each a line of its own.
TEST(Driver, LongListLines)
{
	scratchdir();
	writefile("x.txt", "x");
	writefile("playlist.txt", std::string(255, ' ') + "x.txt 20\n" +
		std::string(255, 'q') + "x.txt 10\n" +
		std::string(254, ' ') + "\nx.txt\n");
	resetplayer();
	run({});
	EXPECT_EQ(trace(), "x@0 x@2 x@3 |4");
}

TEST(Driver, ListChoice)
{
	static const struct {
		const char *name;
		bool playlist, playloop, builtin;
		std::vector<std::string> args;
		const char *printed;
	} cases[] = {
		{ "playlist before playloop", true, true, false, {}, "L" },
		{ "playloop alone", false, true, false, {}, "OOO" },
		{ "neither: nothing to play", false, false, false, {}, "" },
		{ "built-in text before the lists", true, true, true, {}, "B" },
		{ "arguments before everything", true, true, true, { "a.txt" }, "A" },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		scratchdir();
		writefile("a.txt", "A");
		writefile("l.txt", "L");
		writefile("o.txt", "O");
		if (t.playlist)
			writefile("playlist.txt", "l.txt\n");
		if (t.playloop)
			writefile("playloop.txt", "o.txt 1000\n");
		resetplayer();
		if (t.builtin) {
			mainstring = "B";
			mainend = mainstring + 1;
		}
		vend = 250;   // three passes of the loop
		run(t.args);
		EXPECT_EQ(printed(), t.printed);
	}
}

TEST(Driver, LoopKeepsItsGapAcrossTheRewind)
{
	scratchdir();
	writefile("x.txt", "x");
	writefile("y.txt", "y");
	writefile("playloop.txt", "x.txt\ny.txt 1000\n");
	resetplayer();
	vend = 700;
	run({});
	EXPECT_EQ(trace(), "x@0 y@273 x@364 y@455 x@546 y@637 |728");
}

// A loop that shows nothing and waits for nothing naps between passes
// instead of spinning, longer and longer up to a few seconds.
TEST(Driver, IdleLoopNaps)
{
	static const char *const lists[] = {
		"",
		"missing.txt\n\nother.txt 5\n",
		"empty.txt\n",                 // opens, shows nothing
		"/dev/null 0\n",
		"empty.txt -500\nmissing.txt\n",
	};
	for (const char *list : lists) {
		SCOPED_TRACE(list);
		scratchdir();
		writefile("empty.txt", "");
		writefile("playloop.txt", list);
		resetplayer();
		vend = 91 * 60;
		vsleeps = 0;
		run({});   // without the nap this would never end
		EXPECT_EQ(printed(), "");
		EXPECT_GE(vnow, vend);
		EXPECT_LE(vnow, vend + 4 * 91);
		EXPECT_LE(vsleeps, 20);   // 0.5, 1, 2, then 4 s
	}
}

// Once something plays again the nap is short again.
TEST(Driver, IdleNapShrinks)
{
	scratchdir();
	writefile("playloop.txt", "x.txt 500\n");
	resetplayer();
	vend = 91 * 30;
	run({});
	EXPECT_EQ(printed(), "");
	writefile("x.txt", "x");
	vend = vnow + 91 * 5;
	int64_t from = vnow;
	run({});
	ASSERT_FALSE(released.empty());
	EXPECT_LE(released[0].tick - from, 4 * 91);
	EXPECT_EQ(released.size(), (size_t)(vend - released[0].tick) / 46 + 1);
}

// The loop goes on for a simulated month without stalling or drifting.
TEST(Driver, MonthLongLoop)
{
	scratchdir();
	writefile("a.txt", "[c100/50R]a[s1000]b.c,d\n");
	writefile("b.txt", "[cS100/50/7000]ef gh[p2000]i");
	writefile("playloop.txt", "a.txt 1000\nb.txt -300\nmissing.txt 99\n");
	resetplayer();
	vend = (int64_t)30 * 24 * 3600 * 91;
	run({});
	EXPECT_GE(vnow, vend);
	EXPECT_LT(vnow, vend + 91 * 10);
	std::string out = printed();
	size_t passes = 0;
	for (size_t i = 0; (i = out.find('a', i)) != std::string::npos; i++)
		passes++;
	// A pass schedules 5.2 s to 6.2 s, each text rounded up to the grid.
	EXPECT_GT(passes, (size_t)(30 * 24 * 3600 / 6.25));
	EXPECT_LT(passes, (size_t)(30 * 24 * 3600 / 5.2) + 1);
}

// Without arguments the build's own text plays, even beside a playlist,
// exactly as the file it was made from would.
TEST(Driver, BuiltinText)
{
	if (!builtinstring)
		GTEST_SKIP() << "built without a built-in text";
	scratchdir();
	writefile("x.txt", "x");
	writefile("playlist.txt", "x.txt\n");
	resetplayer();
	stringmode = false;
	readfile(BUILTIN_TEXT);
	std::string fromfile = printed();
	ASSERT_FALSE(fromfile.empty());

	resetplayer();
	mainstring = builtinstring;
	mainend = builtinend;
	run({ "--cp850" });   // the bytes as the file played above gave them
	EXPECT_EQ(printed(), fromfile);
	EXPECT_EQ(mainend - mainstring, (ptrdiff_t)readwhole(BUILTIN_TEXT).size());
}
