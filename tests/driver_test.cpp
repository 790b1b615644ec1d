#include <gtest/gtest.h>
#include <sys/stat.h>

#include "driver.h"
#include "fake.h"
#include "interp.h"
#include "place.h"
#include "keys.h"
#include "platform_virtual.h"
#include "source.h"


// The names and gaps of list lines: comments and names in quotes belong to
// lists of ours (-L); in playlist.txt and playloop.txt a name is the first
// word, whatever it holds.
TEST(Listline, Words)
{
	enum { both, ours, plain };
	static const struct {
		int rules;        // the lists whose rules these are
		const char *line;
		int word;         // 1 a name, 0 none, -1 a quote unclosed
		const char *name;
		int32_t gap;      // 77: left as it was
	} cases[] = {
		{ both, "intro.txt 5000\n", 1, "intro.txt", 5000 },
		{ both, "  \tintro.txt\t \t-250 and more\n", 1, "intro.txt", -250 },
		{ both, "x.txt +40", 1, "x.txt", 40 },
		{ both, "x.txt 500ms", 1, "x.txt", 500 },
		{ both, "x.txt 5.5", 1, "x.txt", 5 },
		{ both, "x.txt", 1, "x.txt", 77 },
		{ both, "x.txt\n", 1, "x.txt", 77 },
		{ both, "x.txt ms500", 1, "x.txt", 77 },
		{ both, "x.txt - 5", 1, "x.txt", 77 },
		{ both, "x.txt --5", 1, "x.txt", 77 },
		{ both, "x.txt 99999999999999", 1, "x.txt", INT32_MAX },
		{ both, "x.txt -99999999999999", 1, "x.txt", INT32_MIN },
		{ both, "x.txt\v\f9", 1, "x.txt", 9 },
		{ both, "\xe9t\xe9.txt 1", 1, "\xe9t\xe9.txt", 1 },
		{ both, "x#.txt 1", 1, "x#.txt", 1 },
		{ both, "x\"y.txt 3", 1, "x\"y.txt", 3 },
		{ both, "", 0, "", 77 },
		{ both, " \t\r\n", 0, "", 77 },
		// Comments, and names in quotes.
		{ ours, "# intro.txt 5000", 0, "", 77 },
		{ ours, "  \t# a comment", 0, "", 77 },
		{ ours, "#x.txt 500", 0, "", 77 },
		{ ours, "\"my two.txt\" 5000", 1, "my two.txt", 5000 },
		{ ours, "\"say \\\"hi\\\".txt\"", 1, "say \"hi\".txt", 77 },
		{ ours, "\"a\\b.txt\" 1", 1, "a\\b.txt", 1 },
		{ ours, "\"\" 1", 1, "", 1 },
		{ ours, "\"unclosed.txt 5000", -1, "", 77 },
		// Neither.
		{ plain, "# intro.txt 5000", 1, "#", 77 },
		{ plain, "  \t# 40", 1, "#", 40 },
		{ plain, "#x.txt 500", 1, "#x.txt", 500 },
		{ plain, "\"my two.txt\" 5000", 1, "\"my", 77 },
		{ plain, "\"my\" 5000", 1, "\"my\"", 5000 },
		{ plain, "\"unclosed.txt 5000", 1, "\"unclosed.txt", 5000 },
	};
	for (const auto &t : cases)
		for (bool rules : { false, true }) {
			if (t.rules != both && (t.rules == ours) != rules)
				continue;
			SCOPED_TRACE(std::string(rules ? "-L: " : "playlist.txt: ") + t.line);
			char name[linesize] = "";
			int32_t gap = 77;
			EXPECT_EQ(listline(t.line, name, &gap, rules), t.word);
			if (t.word > 0) {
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
	EXPECT_EQ(runreader({ "a.txt", "missing.txt", "b.txt" }), 1);
	EXPECT_EQ(trace(), "a@10 b@565 |848");
}

// -i cuts each wait between two characters to its limit, the gap between
// two texts and what waits before the next one's first character
// together; shorter waits stay as they are.
TEST(Driver, IdleLimit)
{
	static const struct {
		const char *name;
		std::vector<std::string> args;
		const char *trace;
	} cases[] = {
		{ "none", { "-g", "0", "a.txt" }, "a@10 b@19 c@492 d@501 |510" },
		{ "a second", { "-g", "0", "-i", "1", "a.txt" }, "a@10 b@19 c@110 d@119 |128" },
		{ "under every wait", { "-g", "0", "-i", "0.05", "a.txt" }, "a@5 b@10 c@14 d@19 |23" },
		{ "over every wait", { "-g", "0", "-i", "60", "a.txt" }, "a@10 b@19 c@492 d@501 |510" },
		{ "the gap", { "-g", "5000", "-i", "1", "a.txt", "b.txt" }, "a@10 b@19 c@110 d@119 x@210 y@218 |309" },
	};
	scratchdir();
	writefile("a.txt", "[c100]ab[p5000]cd");
	writefile("b.txt", "[p2000c80]xy");
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		resetplayer();
		EXPECT_EQ(runreader(t.args), 0);
		EXPECT_EQ(trace(), t.trace);
	}
}

// The same list read as playlist.txt and as a list of ours (-L), which
// alone knows comments, quoted names and a byte-order mark.
TEST(Driver, Lists)
{
	static const struct {
		const char *name;
		const char *list;
		const char *plain, *ours;   // the traces
	} cases[] = {
		{ "gap kept for the next line", "x.txt 500\ny.txt\n", "x@10 y@64 |119", "x@10 y@64 |119" },
		{ "negative gap", "x.txt -2000\ny.txt\n", "x@10 y@19 |29", "x@10 y@19 |29" },
		{ "blank lines skipped", "\n  \t\nx.txt 10\n\n y.txt", "x@10 y@20 |31", "x@10 y@20 |31" },
		{ "missing entry: no gap", "x.txt 0\nmissing.txt 9000\ny.txt 0\n", "x@10 y@19 |29", "x@10 y@19 |29" },
		{ "CR LF lines", "x.txt 500\r\ny.txt\r\n", "x@10 y@64 |119", "x@10 y@64 |119" },
		{ "blank line first", "\ny.txt 0\n", "y@0 |0", "y@0 |0" },
		{ "nothing but a missing entry", "missing.txt\n", "|0", "|0" },
		{ "a name -, which is a file", "- 0\n", "-@0 |0", "-@0 |0" },
		// A name that opens no file still sets the gap.
		{ "a byte-order mark first", "\xef\xbb\xbfx.txt 0\ny.txt\n", "y@0 |0", "x@10 y@19 |29" },
		{ "a # first", "#x.txt 500\ny.txt\n", "#@10 y@64 |119", "y@0 |273" },
		{ "comments", "# the first\nx.txt 0\n  # y.txt 500\ny.txt\n", "#@0 x@283 #@292 y@302 |312",
			"x@10 y@19 |29" },
		{ "a name with a blank", "\"x x.txt\" 0\ny.txt\n", "y@0 |273", "X@10 y@19 |29" },
		{ "an unclosed quote", "\"x.txt 0\ny.txt 0\n", "y@0 |0", "y@0 |0" },
	};
	for (const auto &t : cases)
		for (bool ours : { false, true }) {
			SCOPED_TRACE(std::string(t.name) + (ours ? ", -L" : ", playlist.txt"));
			scratchdir();
			writefile("x.txt", "[c100]x");
			writefile("x x.txt", "[c100]X");
			writefile("#x.txt", "[c100]#");
			writefile("#", "\\#");
			writefile("y.txt", "y");
			writefile("-", "-");
			writefile("playlist.txt", t.list);
			resetplayer();
			if (ours)
				runreader({ "-L", "playlist.txt" });
			else
				runreader({});
			EXPECT_EQ(trace(), ours ? t.ours : t.plain);
		}
}

// Lists named on the command line play in their places among the FILEs,
// their names taken from their folders; with --loop a list goes on round
// even when none of its texts opens, as they may come, but a loop of FILEs
// none of which opens ends.
TEST(Driver, ListsOnTheCommandLine)
{
	static const struct {
		const char *name;
		std::vector<std::string> args;
		const char *trace;
		int status;
	} cases[] = {
		// s.txt sets 500 ms for itself and t.txt
		{ "in order", { "-g", "0", "a.txt", "-L", "sub/l.txt", "b.txt" }, "a@0 s@0 t@46 b@92 |92", 0 },
		{ "twice", { "--list=sub/l.txt", "-Lsub/l.txt" }, "s@0 t@46 s@92 t@138 |184", 0 },
		{ "a list that cannot be read", { "-L", "nosuch.txt", "a.txt" }, "a@0 |273", 1 },
		{ "looping, none opens: round till the end", { "-l", "-L", "sub/none.txt" }, nullptr, 1 },
		{ "looping FILEs, none opens: one pass", { "-l", "-g", "0", "nosuch.txt", "nosuch2.txt" }, "|0", 1 },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		scratchdir();
		writefile("a.txt", "a");
		writefile("b.txt", "b");
		mkdir("sub", 0755);
		writefile("sub/l.txt", "s.txt 500\nt.txt\n");
		writefile("sub/none.txt", "nosuch.txt\n");
		writefile("sub/s.txt", "s");
		writefile("sub/t.txt", "t");
		resetplayer();
		vend = 91000;
		EXPECT_EQ(runreader(t.args), t.status);
		if (t.trace) {
			EXPECT_EQ(trace(), t.trace);
		} else {
			EXPECT_GE(vnow, vend);
		}
	}
}

// A line is read whole, however long: blanks before its name and after
// it cost nothing, and a name too long for any path opens no file.
TEST(Driver, LongListLines)
{
	static const struct {
		const char *name;
		std::string list;
		const char *trace;
	} cases[] = {
		{ "blanks first", std::string(5000, ' ') + "x.txt 20\nx.txt\n", "x@0 x@2 |4" },
		{ "a long line of blanks", "x.txt 20\n" + std::string(5000, ' ') + "\nx.txt\n", "x@0 x@2 |4" },
		{ "what follows the gap", "x.txt 20 " + std::string(5000, 'w') + "x.txt 10\nx.txt\n", "x@0 x@2 |4" },
		{ "a long name", std::string(5000, 'q') + "x.txt 10\nx.txt\n", "x@0 |273" },
	};
	for (const auto &t : cases)
		for (const char *list : { "playlist.txt", "-L" }) {
			SCOPED_TRACE(std::string(t.name) + ", " + list);
			scratchdir();
			writefile("x.txt", "x");
			writefile("playlist.txt", t.list);
			resetplayer();
			if (strcmp(list, "-L"))
				runreader({});
			else
				runreader({ "-L", "playlist.txt" });
			EXPECT_EQ(trace(), t.trace);
		}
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
		runreader(t.args);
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
	runreader({});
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
		runreader({});   // without the nap this would never end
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
	runreader({});
	EXPECT_EQ(printed(), "");
	writefile("x.txt", "x");
	vend = vnow + 91 * 5;
	int64_t from = vnow;
	runreader({});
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
	runreader({});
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
	tr.stringmode = false;
	readfile(&tr, BUILTIN_TEXT);
	std::string fromfile = printed();
	ASSERT_FALSE(fromfile.empty());

	resetplayer();
	mainstring = builtinstring;
	mainend = builtinend;
	runreader({ "--cp850" });   // the bytes as the file played above gave them
	EXPECT_EQ(printed(), fromfile);
	EXPECT_EQ(mainend - mainstring, (ptrdiff_t)readwhole(BUILTIN_TEXT).size());
}

// '<' goes back to the start of the text, or with at most two of its
// characters shown to the text before it: the FILE before, the line of a
// list before, round to the last in a loop, or the first again. On a
// terminal only: a pipe's bytes are not taken back.
TEST(Driver, BackToTheTextBefore)
{
	static const struct {
		const char *name;
		std::vector<std::string> args;
		int64_t at;       // when '<' is typed
		bool tty;
		const char *shown;   // what is shown, the moves' erasing left out
	} cases[] = {
		// a at 10, 19, 28, a fresh line at 37, and b at 47, 56, 65; d at
		// 47 after a in the list, then b at 66
		{ "to the FILE before", { "-g", "0", "a.txt", "b.txt" }, 48, true, "abcxabcxyz" },
		{ "to the start", { "-g", "0", "a.txt", "b.txt" }, 66, true, "abcxyzxyz" },
		{ "the first again", { "-g", "0", "a.txt", "b.txt" }, 11, true, "aabcxyz" },
		{ "round to the last", { "-l", "-g", "0", "a.txt", "b.txt" }, 11, true, "axyzabc" },
		{ "into a list, its last", { "-g", "0", "-L", "l.txt", "b.txt" }, 67, true, "abcdxdxyz" },
		{ "in a list", { "-g", "0", "-L", "l.txt", "b.txt" }, 48, true, "abcdabcdxyz" },
		{ "into a pipe", { "-g", "0", "a.txt", "b.txt" }, 48, false, "abcxyz" },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		scratchdir();
		writefile("a.txt", "[c100]abc");
		writefile("b.txt", "[c100]xyz");
		writefile("l.txt", "a.txt 0\nd.txt 0\n");
		writefile("d.txt", "[c100]d");
		resetplayer();
		vtty = t.tty;
		vwidth = 80;
		vheight = 100;
		vend = 2000;
		std::vector<vkey> keys = { { t.at, '<' }, { 0, 0 } };
		vkeys = keys.data();
		runreader(t.args);
		std::string s;
		for (char c : printed())
			if (c >= 'a' && c <= 'z')
				s += c;
		EXPECT_EQ(s.substr(0, strlen(t.shown)), t.shown);
	}
}

// Each press of n or '>' ends a text: presses made before the next text
// shows count against it and those after; one past the last ends the run.
// A '<' soon after a move goes on from where that one went, however much
// was typed since: to the text before once one went to the start.
TEST(Driver, EachPressCounts)
{
	static const struct {
		const char *name;
		std::vector<std::string> args;
		std::vector<vkey> keys;
		const char *shown;   // the letters shown, all of them
	} cases[] = {
		// a at 10, 19, 28, a fresh line at 37, b at 47, 56, 65, ...
		{ "n once", { "-g", "0", "a.txt", "b.txt", "c.txt" }, { { 15, 'n' } }, "adefghijklmnopqrstuvwghi" },
		{ "> > at once", { "-g", "0", "a.txt", "b.txt", "c.txt" }, { { 15, '>' }, { 15, '>' } }, "aghi" },
		{ "n, and n before the next text shows", { "-g", "0", "a.txt", "b.txt", "c.txt" },
			{ { 15, 'n' }, { 16, 'n' } }, "aghi" },
		{ "n in the gap, then n", { "-g", "1000", "a.txt", "b.txt", "c.txt" }, { { 50, 'n' }, { 50, 'n' } },
			"abcghi" },
		{ "one past the last ends the run", { "-g", "0", "a.txt", "b.txt" },
			{ { 15, 'n' }, { 15, 'n' }, { 15, 'n' } }, "a" },
		{ "< to the start, and < 0.4 s later to the text before", { "-g", "0", "a.txt", "b.txt" },
			{ { 66, '<' }, { 105, '<' } }, "abcdefdefgabcdefghijklmnopqrstuvw" },
		{ "< to the start, and < 1.6 s later to the start again", { "-g", "0", "a.txt", "b.txt" },
			{ { 66, '<' }, { 216, '<' } }, "abcdefdefghijklmnopqrsdefghijklmnopqrstuvw" },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		scratchdir();
		writefile("a.txt", "[c100]abc");
		writefile("b.txt", "[c100]defghijklmnopqrstuvw");
		writefile("c.txt", "[c100]ghi");
		resetplayer();
		vtty = true;
		vwidth = 80;
		vheight = 100;
		vend = 5000;
		std::vector<vkey> keys = t.keys;
		keys.push_back({ 0, 0 });
		vkeys = keys.data();
		runreader(t.args);
		std::string s;
		for (char c : printed())
			if (c >= 'a' && c <= 'z')
				s += c;
		EXPECT_EQ(s, t.shown);
	}
}
