#include <gtest/gtest.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <set>
#include <sstream>

#include "fake.h"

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
		// Characters, not bytes: UTF-8 and Windows-1252 alike.
		{ "[c100]\xc3\xa9t\xc3\xa9 \xe9t\xe9", "t.txt: 800 ms (0.8 s), 7 characters, 0 lines, 1 bracket\n" },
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
		"b.txt: 200 ms (0.2 s), 2 characters, 0 lines, 0 brackets\n"
		"total, with the gaps: 6400 ms (6.4 s), 3 characters, 0 lines, 1 bracket\n");
	EXPECT_EQ(pacekit("stats - < a.txt").out, "-: 200 ms (0.2 s), 1 character, 0 lines, 1 bracket\n");
}

// The time stats gives is the time the player takes for the files on
// the virtual clock, as its recording shows it: to the last release, the
// schedule's highest point, and then the gap. Swaying delays follow the
// run's clock, so the files before one move its time.
TEST(Stats, TheTimeThePlayerTakes)
{
	const std::string swaying = "[cS50/30/3000]" + std::string(560, 's');
	const std::string dropping = "[c100]aaaaaaaaaa[c0/1000/1500S]xyz";   // a second back at its end
	static const struct {
		const char *name;
		std::vector<std::string> texts;
	} cases[] = {
		{ "swaying", { swaying } },
		{ "swaying below zero", { "[c20/90/900S]" + std::string(200, 'z') } },
		{ "back behind its start at the end", { dropping } },
		{ "swaying after a text", { "[c70]" + std::string(40, 'a'), swaying } },
		{ "after one that ends back behind its start", { dropping, swaying } },
		{ "behind its start for longer than the gap", { "[c300]abc[c0/6000/1600S]dd", "[c0]b" } },
	};
	scratchdir();
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		std::string files;
		for (size_t i = 0; i < t.texts.size(); i++) {
			writefile("t" + std::to_string(i) + ".txt", t.texts[i]);
			files += " t" + std::to_string(i) + ".txt";
		}
		ran r = pacekit("stats -q" + files);
		ASSERT_EQ(r.status, 0) << r.err;
		// The first line's time alone; the total's for a run.
		const char *before = t.texts.size() > 1 ? "total, with the gaps: " : ": ";
		size_t at = t.texts.size() > 1 ? r.out.rfind(before) : r.out.find(before);
		ASSERT_NE(at, std::string::npos) << r.out;
		double said = atof(r.out.c_str() + at + strlen(before));
		// The recording's last event: the end of the run.
		ran c = pacekit((t.texts.size() > 1 ? "cast" : "cast --gap 0") + files);
		ASSERT_EQ(c.status, 0) << c.err;
		size_t last = c.out.rfind("\n[");
		ASSERT_NE(last, std::string::npos);
		double played = atof(c.out.c_str() + last + 2) * 1000;
		// A clock step of rounding for each file.
		EXPECT_NEAR(said, played, 1000.0 / 91 * (double)t.texts.size()) << r.out;
	}
}

TEST(Stats, Warnings)
{
	static const struct {
		const char *text;
		const char *warnings;
	} cases[] = {
		{ "[c50x20]", "t.txt:1:5: 'x' names no key; it selects nothing\n"
			"t.txt:1:6: digits with no key selected join the next number: [c50x20] drops them, as no key follows\n" },
		{ "ab\n [12c5]", "t.txt:2:3: digits with no key selected join the next number: [12c5] makes c 125 ms\n" },
		{ "[cQ10]", "t.txt:1:3: 'Q' is no modulator (E, R, S): it clears the key's\n" },
		{ "[E]", "t.txt:1:2: 'E' with no key selected does nothing\n" },
		{ "[cR60]", "t.txt:1:1: 'c' is random (R) but needs a base and a spread: its delay stays fixed\n" },
		{ "[cR60/0]", "t.txt:1:1: 'c' is random (R) with a spread of 0: its delay stays fixed\n" },
		{ "x[wS1/2]", "t.txt:1:2: 'w' sways (S) but needs a centre, an amplitude and a period: its delay stays fixed\n" },
		{ "[cS1/2/0]", "t.txt:1:1: 'c' sways (S) with a period of 0: its delay stays fixed\n" },
		{ "ab[c5", "t.txt:1:3: the text ends inside this bracket\n" },
		{ "ab\\", "t.txt:1:3: the text ends right after a backslash\n" },
		{ "[c-50]", "t.txt:1:4: '-' inside a bracket is ignored: the number after it is positive\n" },
		{ "[c 50 w1 0]", "t.txt:1:4: a blank inside a number is ignored: the digits around it make one number\n"
			"t.txt:1:10: a blank inside a number is ignored: the digits around it make one number\n" },
		{ "[c50 w-]", "" },
		{ "ok\n\x81\xc3\xa9\x9d", "t.txt:2:1: byte 0x81 is neither UTF-8 nor a Windows-1252 character\n"
			"t.txt:2:3: byte 0x9D is neither UTF-8 nor a Windows-1252 character\n" },
		{ "[p90000000]", "t.txt:1:1: the delays add up to more than 24 hours: is a value too large?\n" },
		{ "# A title\nand the words of a plain text", "t.txt:1:1: starts with '#', so it plays as a scrambled "
			"text; write '\\#' for a '#' in a plain text\n" },
		{ "#", "t.txt:1:1: starts with '#', so it plays as a scrambled text; write '\\#' for a '#' in a plain text\n" },
		{ "\\# A title", "" },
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

	// A '#' and a control byte: read as scrambled, noise comes out.
	writefile("t.txt", "#\x02 a title\nand the words of a plain text, enough of them to show it");
	EXPECT_NE(pacekit("stats t.txt").out.find("t.txt:1:1: begins with '#', so it is read as scrambled, but it does "
		"not descramble to text; begin a plain text with \\# to show a '#'\n"), std::string::npos);

	std::string many = "[c";
	for (int i = 0; i < 200; i++)
		many += "1/";
	writefile("t.txt", many + "]");
	ran r = pacekit("stats t.txt");
	EXPECT_NE(r.out.find("t.txt:1:260: 'c' holds 128 values at most; the rest are dropped\n"), std::string::npos);
	EXPECT_EQ(r.out.find("dropped", r.out.find("dropped") + 1), std::string::npos);   // once

	// A text made of doubtful markup gets a bounded report.
	std::string noisy;
	for (int i = 0; i < 100000; i++)
		noisy += "[x]";
	writefile("t.txt", noisy);
	r = pacekit("stats t.txt");
	EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 102);
	EXPECT_NE(r.out.find("t.txt: 99900 more warnings left out\n"), std::string::npos);
}

// The lines under a stats line: its warnings.
static std::string
warnings(const ran &r)
{
	size_t nl = r.out.find('\n');

	return nl == std::string::npos ? "(no stats line) " + r.out : r.out.substr(nl + 1);
}

// Markup that plays otherwise than it reads, said with what it does.
// The samples a newcomer tries first are clean: stats says nothing of
// them but their figures.
TEST(Stats, SamplesAreClean)
{
	scratchdir();
	ran r = shell("ls " SOURCE_DIR "/samples/*.txt");
	ASSERT_EQ(r.status, 0);
	std::istringstream names(r.out);
	int n = 0;
	for (std::string path; std::getline(names, path); n++) {
		if (path.find("/play") != std::string::npos)
			continue;   // lists
		SCOPED_TRACE(path);
		ran s = pacekit("stats " + path);
		EXPECT_EQ(s.status, 0);
		EXPECT_EQ(std::count(s.out.begin(), s.out.end(), '\n'), 1) << s.out;
		EXPECT_EQ(s.err, "");
	}
	EXPECT_GE(n, 4);
}

TEST(Stats, Traps)
{
	static const struct {
		const char *text;
		const char *opts;
		const char *warnings;
	} cases[] = {
		// A bracket that names keys, but p alone, switches off the others:
		// said of those that waited, unless -q says it is meant.
		{ "[c60w100l500s700]Hello.\n[c20]x", "", "t.txt:2:1: [c20] switches off w, l, s; name them again to keep them\n" },
		{ "[c60w100l500s700]Hello.\n[c20]x", "-q", "" },
		{ "[c60]a[p500w10]b", "", "t.txt:1:7: [p500w10] switches off c; name it again to keep it\n" },
		{ "[c60]a[p500]b", "", "" },
		{ "[c60]a[]b", "", "" },
		{ "[c0w80]a[w5]", "", "" },
		{ "[cE0/0/60]a[w5]", "", "t.txt:1:12: [w5] switches off c; name it again to keep it\n" },
		{ "[cS0/0/2000]a[w5]", "", "" },
		{ "[c60]a[w5x]", "-q", "t.txt:1:10: 'x' names no key; it selects nothing\n" },
		// Brackets of prose vanish as markup: one warning says so, for all
		// their markup would say; -q leaves it to that.
		{ "[c60]The author [sic] wrote", "", "t.txt:1:17: [sic] is markup and does not show; write \\[sic\\] to show it\n" },
		{ "[sic]", "-q", "t.txt:1:3: 'i' names no key; it selects nothing\n" },
		{ "at [at] once", "", "t.txt:1:4: [at] is markup and does not show; write \\[at\\] to show it\n" },
		{ "[b]old", "", "t.txt:1:1: [b] is markup and does not show; write \\[b\\] to show it\n" },
		{ "[T]he", "", "t.txt:1:1: [T] is markup and does not show; write \\[T\\] to show it\n" },
		{ "[c60]a note[12]", "", "t.txt:1:12: [12] is markup and does not show; write \\[12\\] to show it\n" },
		{ "and so [...] on", "", "t.txt:1:8: [...] is markup and does not show; write \\[...\\] to show it\n" },
		{ "[citation needed]", "", "t.txt:1:1: [citation needed] is markup and does not show; "
			"write \\[citation needed\\] to show it\n" },
		{ "[d\xc3\xa9j\xc3\xa0 vu]", "", "t.txt:1:1: [d\xc3\xa9j\xc3\xa0 vu] is markup and does not show; "
			"write \\[d\xc3\xa9j\xc3\xa0 vu\\] to show it\n" },
		{ "x [an aside that runs on and on] y", "", "t.txt:1:3: [an aside that runs o...] is markup and does not show; "
			"write \\[an aside that runs o...\\] to show it\n" },
		{ "[clw]", "", "" },
		{ "[c w]", "", "" },
		{ "[c,w]", "", "" },
		{ "[ ]", "", "" },
		{ "[c100/200E]", "", "" },
		// Digits with no key selected: what the key named after them takes.
		{ "[x50c10]", "", "t.txt:1:2: 'x' names no key; it selects nothing\n"
			"t.txt:1:3: digits with no key selected join the next number: [x50c10] makes c 5010 ms\n" },
		{ "[5c]", "", "t.txt:1:2: digits with no key selected join the next number: [5c] makes c 5 ms\n" },
		{ "[5p00]", "", "t.txt:1:2: digits with no key selected join the next number: [5p00] makes p 500 ms\n" },
		{ "[c5x9999999999w]", "", "t.txt:1:4: 'x' names no key; it selects nothing\n"
			"t.txt:1:5: digits with no key selected join the next number: [c5x9999999999w] makes w 2147483647 ms\n" },
		{ "[x5c1y2E]", "", "t.txt:1:2: 'x' names no key; it selects nothing\n"
			"t.txt:1:3: digits with no key selected join the next number: [x5c1y2E] makes c 51 ms\n"
			"t.txt:1:6: 'y' names no key; it selects nothing\n"
			"t.txt:1:7: digits with no key selected join the next number: [x5c1y2E] drops them, as no key follows\n"
			"t.txt:1:8: 'E' with no key selected does nothing\n" },
		{ "[x5c1", "", "t.txt:1:1: the text ends inside this bracket\n"
			"t.txt:1:2: 'x' names no key; it selects nothing\n"
			"t.txt:1:3: digits with no key selected join the next number\n" },
		// A long bracket is cut short when quoted, never inside a character.
		{ "[c1x2c3c4c5c6c7c8c9c10c11c12]", "", "t.txt:1:4: 'x' names no key; it selects nothing\n"
			"t.txt:1:5: digits with no key selected join the next number: [c1x2c3c4c5c6c7c8c9c1...] makes c 23 ms\n" },
		{ "[c5x\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9 7]", "",
			"t.txt:1:4: 'x' names no key; it selects nothing\n"
			"t.txt:1:26: digits with no key selected join the next number: [c5x\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9...] "
			"drops them, as no key follows\n" },
	};
	scratchdir();
	for (const auto &t : cases) {
		SCOPED_TRACE(t.opts + std::string(" ") + t.text);
		writefile("t.txt", t.text);
		EXPECT_EQ(warnings(pacekit(std::string("stats ") + t.opts + " t.txt")), t.warnings);
	}
}

// Warnings come in the order of their places in the text, whenever each
// is found.
TEST(Stats, WarningsInOrder)
{
	static const struct {
		const char *text;
		const char *warnings;
	} cases[] = {
		// Found at the bracket's end, said at its start.
		{ "[cRx60]", "t.txt:1:1: 'c' is random (R) but needs a base and a spread: its delay stays fixed\n"
			"t.txt:1:4: 'x' names no key; it selects nothing\n" },
		{ "[c60]a[w5x]", "t.txt:1:7: [w5x] switches off c; name it again to keep it\n"
			"t.txt:1:10: 'x' names no key; it selects nothing\n" },
		{ "[5c1y]", "t.txt:1:2: digits with no key selected join the next number: [5c1y] makes c 51 ms\n"
			"t.txt:1:5: 'y' names no key; it selects nothing\n" },
		{ "a\n[x", "t.txt:2:1: the text ends inside this bracket\n"
			"t.txt:2:2: 'x' names no key; it selects nothing\n" },
		// Where the total passes a day, with what comes after it.
		{ "[p50000000]ab\n[c-1]d[p50000000]", "t.txt:2:4: '-' inside a bracket is ignored: the number after it is positive\n"
			"t.txt:2:7: the delays add up to more than 24 hours: is a value too large?\n" },
		{ "a[p90000000]\n[c5x]", "t.txt:1:2: the delays add up to more than 24 hours: is a value too large?\n"
			"t.txt:2:4: 'x' names no key; it selects nothing\n" },
		{ "[c50000000]ab", "t.txt:1:12: the delays add up to more than 24 hours: is a value too large?\n" },
	};
	scratchdir();
	for (const auto &t : cases) {
		SCOPED_TRACE(t.text);
		writefile("t.txt", t.text);
		EXPECT_EQ(warnings(pacekit("stats t.txt")), t.warnings);
	}

	// Past the warnings printed, those printed are still the first.
	writefile("t.txt", "[cR" + std::string(150, 'x') + "5]");
	ran r = pacekit("stats t.txt");
	EXPECT_NE(r.out.find("\nt.txt:1:1: 'c' is random (R)"), std::string::npos);
	EXPECT_NE(r.out.find("\nt.txt:1:102: 'x' names no key; it selects nothing\n"
		"t.txt: 51 more warnings left out\n"), std::string::npos);
}

// Plain text between the markup goes in runs, not steps: what they show
// is counted, their keys wait as the steps' would, and what follows them
// stands where the steps would leave it, a lone byte that is no character
// said, one a sequence holds not.
TEST(Stats, AfterPlainRuns)
{
	static const struct {
		const char *text;
		const char *out;
	} cases[] = {
		{ "one line\nand \xc3\x81 \xc5\x8d \xc5\x90 \xc5\x9d on the next,\nthen \x81 alone[q]",
			"t.txt: 0 ms (0.0 s), 46 characters, 2 lines, 1 bracket\n"
			"t.txt:3:6: byte 0x81 is neither UTF-8 nor a Windows-1252 character\n"
			"t.txt:3:13: [q] is markup and does not show; write \\[q\\] to show it\n" },
		{ "\xc3\x81\x81 x\x9d", "t.txt: 0 ms (0.0 s), 5 characters, 0 lines, 0 brackets\n"
			"t.txt:1:2: byte 0x81 is neither UTF-8 nor a Windows-1252 character\n"
			"t.txt:1:5: byte 0x9D is neither UTF-8 nor a Windows-1252 character\n" },
		{ "r\xc3\xa9sum\xc3\xa9 \xf0\x9f\x98\x81 \x8d[x]", "t.txt: 0 ms (0.0 s), 10 characters, 0 lines, 1 bracket\n"
			"t.txt:1:10: byte 0x8D is neither UTF-8 nor a Windows-1252 character\n"
			"t.txt:1:11: [x] is markup and does not show; write \\[x\\] to show it\n" },
		{ "crlf\r\nlines\r\n\x90\r\n[y]", "t.txt: 0 ms (0.0 s), 13 characters, 3 lines, 1 bracket\n"
			"t.txt:3:1: byte 0x90 is neither UTF-8 nor a Windows-1252 character\n"
			"t.txt:4:1: [y] is markup and does not show; write \\[y\\] to show it\n" },
		{ "a b c\n\n d\xe9j\xe0 \x8f[z]", "t.txt: 0 ms (0.0 s), 14 characters, 2 lines, 1 bracket\n"
			"t.txt:3:7: byte 0x8F is neither UTF-8 nor a Windows-1252 character\n"
			"t.txt:3:8: [z] is markup and does not show; write \\[z\\] to show it\n" },
		{ "abc\nd\xc3\xa9" "f g[p90000000]h", "t.txt: 90000000 ms (25 h 0 min 0 s), 10 characters, 1 line, 1 bracket\n"
			"t.txt:2:6: the delays add up to more than 24 hours: is a value too large?\n" },
		// With keys: their waits as the steps add them, the day passed
		// where it is.
		{ "[cE20/40/80w40s300]one, two. three\nfour[p5]five, six.",
			"t.txt: 2785 ms (2.8 s), 30 characters, 1 line, 2 brackets\n" },
		{ "[c50E/100/0w3]wxyz wxyz wxyz w", "t.txt: 909 ms (0.9 s), 16 characters, 0 lines, 1 bracket\n" },
		{ "[cS50/30/3000w10]abc def ghi jkl mno, pqr stu.", "t.txt: 1843 ms (1.8 s), 29 characters, 0 lines, 1 bracket\n" },
		{ "[c10000]abcdefghij[c20000000]klmnop \x81x",
			"t.txt: 200110000 ms (55 h 35 min 10 s), 19 characters, 0 lines, 2 brackets\n"
			"t.txt:1:33: the delays add up to more than 24 hours: is a value too large?\n"
			"t.txt:1:37: byte 0x81 is neither UTF-8 nor a Windows-1252 character\n" },
	};
	scratchdir();
	for (const auto &t : cases) {
		SCOPED_TRACE(t.text);
		writefile("t.txt", t.text);
		EXPECT_EQ(pacekit("stats t.txt").out, t.out);
	}
}

// A bad command line gets its message, the usage line and where to find
// more; the whole usage goes to standard output on --help only.
TEST(Pacekit, Errors)
{
	static const char more[] = "usage: pacekit COMMAND [OPTION]... FILE...\nTry 'pacekit --help' for more.\n";
	static const struct {
		const char *args;
		int status;
		const char *out;   // the start of it
		const char *err;   // the message; the two lines of more follow it when the status is 2
	} cases[] = {
		{ "--help", 0, "usage: pacekit scramble [-o OUT] FILE\n", "" },
		{ "stats --help", 0, "usage: pacekit scramble [-o OUT] FILE\n", "" },
		{ "cast -h x.txt", 0, "usage: pacekit scramble [-o OUT] FILE\n", "" },
		{ "remote --help", 0, "usage: pacekit scramble [-o OUT] FILE\n", "" },
		{ "remote -V", 0, "pacekit " READER_VERSION "\n", "" },
		{ "--version", 0, "pacekit " READER_VERSION "\n", "" },
		{ "", 2, "", "pacekit: no command given\n" },
		{ "bogus x.txt", 2, "", "pacekit: unknown command 'bogus'\n" },
		{ "--bogus", 2, "", "pacekit: unknown option '--bogus'\n" },
		{ "scramble -x x.txt", 2, "", "pacekit: unknown option '-x'\n" },
		{ "scramble x.txt -o", 2, "", "pacekit: option '-o' needs a value\n" },
		{ "scramble --help=yes x.txt", 2, "", "pacekit: option '--help' takes no value\n" },
		{ "scramble", 2, "", "pacekit: no FILE given\n" },
		{ "scramble x.txt y.txt", 2, "", "pacekit: one FILE only\n" },
		{ "stats --fast x.txt", 2, "", "pacekit: unknown option '--fast'\n" },
		{ "stats --fast=1 x.txt", 2, "", "pacekit: unknown option '--fast'\n" },
		{ "stats -o out x.txt", 2, "", "pacekit: unknown option '-o'\n" },
		{ "stats --quiet=1 x.txt", 2, "", "pacekit: option '--quiet' takes no value\n" },
		{ "cast -q x.txt", 2, "", "pacekit: unknown option '-q'\n" },
		{ "cast --quiet=1 x.txt", 2, "", "pacekit: unknown option '--quiet'\n" },
		// An option of another command is named, not its value.
		{ "stats --cols 5 x.txt", 2, "", "pacekit: unknown option '--cols'\n" },
		{ "stats --cols=5 x.txt", 2, "", "pacekit: unknown option '--cols'\n" },
		{ "unscramble --title t x.txt", 2, "", "pacekit: unknown option '--title'\n" },
		{ "stats x.txt --gap", 2, "", "pacekit: unknown option '--gap'\n" },
		{ "scramble missing.txt", 1, "", "pacekit: missing.txt: No such file or directory\n" },
		{ "unscramble dir", 1, "", "pacekit: dir: Is a directory\n" },
		{ "stats x.txt missing.txt", 1, "x.txt: 0 ms", "pacekit: missing.txt: No such file or directory\n" },
		{ "scramble -o nodir/out x.txt", 1, "", "pacekit: nodir/out: No such file or directory\n" },
	};
	scratchdir();
	mkdir("dir", 0755);
	writefile("x.txt", "x");
	for (const auto &t : cases) {
		SCOPED_TRACE(t.args);
		ran r = pacekit(t.args);
		EXPECT_EQ(r.status, t.status);
		EXPECT_EQ(r.out.substr(0, strlen(t.out)), t.out);
		EXPECT_EQ(r.err, t.err + std::string(t.status == 2 ? more : ""));
	}
	// What cannot be written is an error, whatever it was.
	for (const char *args : { "stats x.txt", "--help", "--version", "unscramble x.txt" }) {
		SCOPED_TRACE(args);
		int s = system((PACEKIT_BIN " " + std::string(args) + " >/dev/full 2>err").c_str());
		EXPECT_EQ(WEXITSTATUS(s), 1);
		EXPECT_EQ(readwhole("err"), "pacekit: standard output: No space left on device\n");
	}
}

// A scrambled text is never written to a terminal, where it would be
// noise and could drive the terminal.
TEST(Pacekit, RefusesATerminal)
{
	scratchdir();
	writefile("x.txt", "words");
	for (const char *cmd : { "scramble", "unscramble" }) {
		SCOPED_TRACE(cmd);
		std::string c = std::string("script -qec '" PACEKIT_BIN " ") + cmd + " x.txt' /dev/null >out 2>&1";
		int s = system(c.c_str());
		EXPECT_EQ(WEXITSTATUS(s), 2);
		EXPECT_NE(readwhole("out").find("refusing to write"), std::string::npos);
		EXPECT_NE(readwhole("out").find("to a terminal; use -o or a pipe"), std::string::npos);
	}
}

// -o writes beside OUT and renames: a write that fails leaves the old OUT
// as it was and no temporary file behind.
TEST(Pacekit, OutputIsAllOrNothing)
{
	scratchdir();
	writefile("x.txt", std::string(100000, 'x'));
	writefile("s.txt", "old");
	ran r = pacekit("--version >/dev/null; trap '' XFSZ; ulimit -f 8; " PACEKIT_BIN
		" scramble -o s.txt x.txt");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "pacekit: s.txt: File too large\n");
	EXPECT_TRUE(readwhole("s.txt") == "old");
	EXPECT_EQ(system("ls | grep -q 's.txt.'"), 256);   // nothing left beside it

	EXPECT_EQ(pacekit("scramble -o s.txt x.txt").status, 0);
	EXPECT_EQ(readwhole("s.txt").size(), 100010u);
	EXPECT_EQ(pacekit("unscramble -o u.txt s.txt").status, 0);
	EXPECT_TRUE(readwhole("u.txt") == readwhole("x.txt"));
	struct stat sb;
	mode_t mask = umask(0);
	umask(mask);
	ASSERT_EQ(stat("u.txt", &sb), 0);
	EXPECT_EQ(sb.st_mode & 0777, 0666u & ~mask);   // as any new file, not mkstemp's 0600

	// Too long a text to hold is refused, not a crash.
	ASSERT_EQ(truncate("x.txt", 65 << 20), 0);
	r = pacekit("scramble -o s.txt x.txt");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "pacekit: x.txt: more than 64 MiB, too long a text to scramble\n");
}

// -o follows links as the shell's > does, replaces a regular file keeping
// its mode and owners, and writes into anything else; no temporary file is
// ever left beside it.
TEST(Pacekit, OutputKinds)
{
	static const struct {
		const char *setup;   // shell commands that make what -o names
		const char *args;    // after pacekit unscramble
		int status;
		const char *err;
		const char *check;   // shell commands that succeed when all went well
		bool root;           // needs root: mknod, chown
	} cases[] = {
		{ "echo old >f; chmod 600 f", "-o f x.txt", 0, "",
			"[ $(stat -c %a f) = 600 ] && [ $(cat f) = words ]", false },
		{ "umask 027", "-o f x.txt", 0, "", "[ $(stat -c %a f) = 640 ]", false },
		{ "echo old >t; chmod 640 t; ln -s t l", "-o l x.txt", 0, "",
			"[ -L l ] && [ $(readlink l) = t ] && [ $(cat t) = words ] && [ $(stat -c %a t) = 640 ]", false },
		{ "mkdir d; echo old >d/t; ln -s t d/l", "-o d/l x.txt", 0, "",
			"[ -L d/l ] && [ $(cat d/t) = words ]", false },
		{ "ln -s d/new l; mkdir d", "-o l x.txt", 0, "", "[ -L l ] && [ $(cat d/new) = words ]", false },
		{ "mkfifo p; timeout 60 cat p >got &", "-o p x.txt", 0, "", "[ -p p ] && [ \"$(cat got)\" = words ]", false },
		{ "mkfifo p; ln -s p l; timeout 60 cat p >got &", "-o l x.txt", 0, "",
			"[ -L l ] && [ -p p ] && [ \"$(cat got)\" = words ]", false },
		{ "", "-o /proc/self/fd/1 x.txt | cat >got", 0, "", "[ \"$(cat got)\" = words ]", false },
		{ "mknod n c 1 3; ln -s n l", "-o l x.txt", 0, "", "[ -L l ] && [ -c n ]", true },
		{ "echo old >f; chown 65534:65534 f; chmod 604 f", "-o f x.txt", 0, "",
			"[ $(stat -c %u:%g:%a f) = 65534:65534:604 ] && [ $(cat f) = words ]", true },
		{ "mkdir d", "-o d x.txt", 1, "pacekit: d: Is a directory\n", "[ -d d ] && [ -z \"$(ls d)\" ]", false },
		{ "ln -s d l; mkdir d", "-o l x.txt", 1, "pacekit: l: Is a directory\n", "[ -L l ]", false },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.setup + std::string(" / ") + t.args);
		if (t.root && geteuid() != 0)
			continue;
		scratchdir();
		writefile("x.txt", "words\n");
		ran r = shell(std::string(t.setup) + "\n" PACEKIT_BIN " unscramble " + t.args +
			"; echo $? >status; wait; " + t.check + " && ! ls -A | grep -qE '\\.[[:alnum:]]{6}$'");
		EXPECT_EQ(r.status, 0) << "left: " << shell("ls -la").out;
		EXPECT_EQ(readwhole("status"), std::to_string(t.status) + "\n");
		EXPECT_EQ(r.err, t.err);
	}
}

// A signal that ends a run with -o takes the temporary file with it. The
// input is a FIFO that pacekit opens only once its temporary file is made:
// when the open here returns, that file is there.
TEST(Pacekit, SignalsLeaveNoTemporaryFile)
{
	static const struct {
		const char *cmd;
		int sig;
	} cases[] = {
		{ "scramble", SIGTERM },
		{ "unscramble", SIGINT },
		{ "cast", SIGHUP },
		{ "cast", SIGTERM },
	};
	std::string text;
	for (int i = 0; i < 20000; i++)
		text += "[c10]some words ";
	for (const auto &t : cases) {
		SCOPED_TRACE(t.cmd + std::string(" ") + strsignal(t.sig));
		scratchdir();
		writefile("out", "old");
		ASSERT_EQ(mkfifo("in", 0600), 0);
		pid_t pid = fork();
		if (pid == 0) {
			signal(t.sig, SIG_DFL);
			execl(PACEKIT_BIN, "pacekit", t.cmd, "-o", "out", "in", (char *)nullptr);
			_exit(127);
		}
		alarm(60);   // should pacekit never open the FIFO
		int fd = open("in", O_WRONLY);
		alarm(0);
		ASSERT_GE(fd, 0);
		// Some of the text, then none: pacekit waits for more.
		EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
		kill(pid, t.sig);
		int s;
		waitpid(pid, &s, 0);
		close(fd);
		EXPECT_TRUE(WIFSIGNALED(s) && WTERMSIG(s) == t.sig) << s;
		std::set<std::string> names;
		DIR *d = opendir(".");
		for (struct dirent *e; (e = readdir(d));)
			names.insert(e->d_name);
		closedir(d);
		EXPECT_EQ(names, (std::set<std::string>{ ".", "..", "in", "out" }));
		EXPECT_EQ(readwhole("out"), "old");
	}
}

// A text the player reads as scrambled is not scrambled again: one that
// begins with '#', not one that begins with \#. One whose '#' is followed
// by text is most likely a plain text, and its author is told how to
// write it.
TEST(Pacekit, ScramblesOnce)
{
	static const char again[] = "pacekit: t.txt: already scrambled; unscramble it first\n";
	static const char plain[] = "pacekit: t.txt: starts with '#', so it plays as a scrambled text; "
		"write '\\#' for a '#' in a plain text\n";
	static const struct {
		const char *text;
		int status;
		const char *err;
	} cases[] = {
		{ "#\x01\x02\x03\x04\x05\x06\x07\x08\x09words", 1, again },
		{ "\r#\x01\x02\x03\x04\x05\x06\x07\x08\x09words", 1, again },
		{ "#", 1, plain },
		{ "# A title\nwords", 1, plain },
		{ "\xff\xfe#\0 \0", 0, "" },
		{ "\\# a title\nwords", 0, "" },
		{ " #", 0, "" },
	};
	scratchdir();
	for (const auto &t : cases) {
		SCOPED_TRACE(t.text);
		writefile("t.txt", t.text);
		unlink("s.txt");
		ran r = pacekit("scramble -o s.txt t.txt");
		EXPECT_EQ(r.status, t.status);
		EXPECT_EQ(r.err, t.err);
		EXPECT_EQ(access("s.txt", F_OK) == 0, t.status == 0);
	}
	// What scramble wrote.
	writefile("t.txt", std::string(440, 'w'));
	ASSERT_EQ(pacekit("scramble -o s.txt t.txt").status, 0);
	ran r = pacekit("scramble -o s2.txt s.txt");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "pacekit: s.txt: already scrambled; unscramble it first\n");
	EXPECT_NE(access("s2.txt", F_OK), 0);
}

// What scramble writes, the player reads as scrambled: the key and the
// start of a short text's body are all text under one key in four or so,
// which would read as a plain text that begins with '#'.
TEST(Pacekit, ScrambledReadsScrambled)
{
	scratchdir();
	for (const char *text : { "", "Hi", "a few words" }) {
		SCOPED_TRACE(text);
		writefile("t.txt", text);
		int wrong = 0;
		for (int i = 0; i < 40; i++) {
			ASSERT_EQ(pacekit("scramble -o s.txt t.txt").status, 0);
			wrong += pacekit("unscramble s.txt").out != text;
		}
		EXPECT_EQ(wrong, 0);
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
