// The screen in a real terminal emulator (tmux) as a reader uses it: the
// keys' page over the text, the text drawn again for a new size, words at
// the line's end.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <vector>

#include "fake.h"
#include "term.h"
#include "typed.h"

namespace {

// The screen's rows, the bottom one left out where the status row is, and
// the cursor.
std::string
textrows(term &t, bool bar)
{
	std::string s = t.screen();
	if (bar)
		s = s.substr(0, s.rfind('\n', s.find_last_not_of('\n')) + 1);
	return s + t.cursor();
}

// Waits up to 10 s for textrows to be s.
bool
becomes(term &t, bool bar, const std::string &s)
{
	for (int i = 0; i < 200; i++) {
		if (textrows(t, bar) == s)
			return true;
		usleep(50000);
	}
	return false;
}

std::string
paragraphs()
{
	std::string t = "[]";
	for (int i = 1; i <= 8; i++)
		t += "Paragraph " + std::to_string(i) + " says what it has to say in words done before him.\n";
	return t + "[c20]Here the MARK is[p60000] and more.";
}

// The screen's rows.
std::vector<std::string>
rowsof(term &t)
{
	std::vector<std::string> r;
	std::string s = t.screen();
	for (size_t at = 0, nl; (nl = s.find('\n', at)) != std::string::npos; at = nl + 1)
		r.push_back(s.substr(at, nl - at));
	return r;
}

// How many times each key shows on the screen's rows, in the column of
// keys; and in how many of them two show.
std::map<std::string, int>
keysshown(term &t, int *two = nullptr)
{
	std::map<std::string, int> n;
	if (two)
		*two = 0;
	for (const std::string &row : rowsof(t)) {
		int inrow = 0;
		for (const keyinfo *k = keyhelp; k->keys; k++) {
			std::string d = std::string("   ") + k->keys + "  ";
			for (size_t at = 0; k->does && (at = row.find(d, at)) != std::string::npos; at++)
				n[k->keys]++, inrow++;
		}
		if (two && inrow > 1)
			++*two;
	}
	return n;
}

// What the screen says, each run of blanks and line ends one blank.
std::string
words(term &t)
{
	std::string s = t.screen(), w;
	for (char c : s)
		if (c != ' ' && c != '\n')
			w += c;
		else if (!w.empty() && w.back() != ' ')
			w += ' ';
	return w;
}

// The text and the player at its mark, the screen as it stands there.
std::string
atmark(term &t, const std::string &dir, const std::string &flags, bool bar)
{
	t.type("cd " + dir + " && clear && " READER_BIN " -g 0 " + flags + " t.txt");
	t.keys("Enter");
	EXPECT_TRUE(t.shows("MARK is"));
	t.still(500);
	return textrows(t, bar);
}

} // namespace

// ? and h show every key, once each, over the text, in their groups;
// each of q, Esc, ? and h closes them at once and does nothing else,
// the other keys doing nothing while they show: the text's screen is
// back as it was, paused or playing as before.
TEST(Screen, KeysPage)
{
	NEED(lacking("tmux"));
	static const struct {
		const char *open, *close;
		bool paused;   // before it opens
	} cases[] = {
		{ "?", "q", false },
		{ "?", "Escape", false },
		{ "h", "?", true },
		{ "h", "h", false },
		{ "?", "?", true },
	};
	std::string dir = scratchdir();
	writefile("t.txt", paragraphs());
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.open) + " then " + c.close);
		term t(80, 24);
		std::string before = atmark(t, dir, "--status", true);
		if (c.paused) {
			t.keys("Space");
			ASSERT_TRUE(t.shows("paused"));
		}
		t.keys(c.open);
		ASSERT_TRUE(t.shows("keys 1/1"));
		std::map<std::string, int> n = keysshown(t);
		std::string said = words(t);
		for (const keyinfo *k = keyhelp; k->keys; k++) {
			if (k->does) {
				EXPECT_EQ(n[k->keys], 1) << k->keys << "\n" << t.screen();
				EXPECT_NE(said.find(k->does), std::string::npos) << k->does;
			}
		}
		std::vector<std::string> page = rowsof(t);
		for (const char *group : { " play", " move", " speed", " view", " quit" })
			EXPECT_NE(std::find(page.begin(), page.end(), group), page.end()) << group;
		// Keys that would move, skip or speed up do nothing here.
		t.keys("n f + Left");
		t.keys(c.close);
		EXPECT_TRUE(becomes(t, true, before)) << textrows(t, true) << "\nnot\n" << before;
		std::vector<std::string> r = rowsof(t);
		ASSERT_FALSE(r.empty());
		EXPECT_TRUE(t.shows(" t.txt"));
		EXPECT_NE(t.screen().find("  x1"), std::string::npos) << t.screen();
		EXPECT_EQ(t.screen().find("paused") != std::string::npos, c.paused) << t.screen();
		t.keys("q");
		ASSERT_TRUE(t.prompt());
	}
}

// On a short terminal the page turns with space and PgDn, and closes
// after the last; every key shows on one of the pages, what it does
// wrapped where it is narrow. Where it is wide and they would not fit in
// one column, two.
TEST(Screen, KeysPages)
{
	NEED(lacking("tmux"));
	static const struct {
		int cols, rows;
		std::vector<const char *> turns;   // a key for each page but the last
		int columns;
	} cases[] = {
		{ 60, 10, { "Space", "PgDn" }, 1 },
		{ 140, 10, { "PgDn" }, 2 },
		{ 140, 24, {}, 1 },   // all in one column: no need of two
		{ 60, 8, { "Space", "Space", "PgDn" }, 1 },
	};
	std::string dir = scratchdir();
	writefile("t.txt", paragraphs());
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.cols) + "x" + std::to_string(c.rows));
		term t(c.cols, c.rows);
		std::string before = atmark(t, dir, "", false);
		std::map<std::string, int> all;
		int pages = (int)c.turns.size() + 1;
		t.keys("?");
		for (int p = 1; p <= pages; p++) {
			std::string foot = " keys " + std::to_string(p) + "/" + std::to_string(pages);
			ASSERT_TRUE(t.shows(foot)) << t.screen();
			std::vector<std::string> rows = rowsof(t);
			ASSERT_GE((int)rows.size(), c.rows);
			EXPECT_EQ(rows[c.rows - 1].rfind(foot, 0), 0u) << t.screen();
			int two;
			for (auto &k : keysshown(t, &two))
				all[k.first] += k.second;
			std::string said = words(t), raw = t.screen();
			for (const keyinfo *k = keyhelp; k->keys; k++)
				if (k->does && raw.find("   " + std::string(k->keys) + "  ") != std::string::npos)
					all[std::string("does ") + k->keys] += said.find(k->does) != std::string::npos;
			if (p == 1) {
				EXPECT_EQ(two > 0, c.columns == 2) << t.screen();
			}
			if (p < pages) {
				t.keys("x");   // no key of the page's: nothing
				t.keys(c.turns[p - 1]);
			}
		}
		for (const keyinfo *k = keyhelp; k->keys; k++) {
			if (k->does) {
				EXPECT_EQ(all[k->keys], 1) << k->keys;
				EXPECT_EQ(all[std::string("does ") + k->keys], 1) << k->does;
			}
		}
		t.keys("Space");
		EXPECT_TRUE(becomes(t, false, before)) << textrows(t, false) << "\nnot\n" << before;
		t.keys("q");
		ASSERT_TRUE(t.prompt());
	}
}

// Under eight rows the keys stay a line at a time in the status row, with
// which line of how many in full; any key but those that close them shows
// the next; q, Esc, ? and h close them, the text as it was.
TEST(Screen, KeysInTheRowWhenShort)
{
	NEED(lacking("tmux"));
	std::string dir = scratchdir();
	writefile("t.txt", paragraphs());
	for (const char *close : { "q", "Escape", "?", "h" }) {
		SCOPED_TRACE(close);
		term t(60, 7);
		std::string before = atmark(t, dir, "", false);
		t.keys("?");
		ASSERT_TRUE(t.shows("(1/"));
		std::vector<std::string> r = rowsof(t);
		ASSERT_EQ(r.size(), 7u);
		EXPECT_NE(r[6].find("any key)"), std::string::npos) << t.screen();
		EXPECT_EQ(r[6].find(" keys 1/"), std::string::npos);
		t.keys("x");
		ASSERT_TRUE(t.shows("(2/"));
		r = rowsof(t);
		EXPECT_NE(r[6].find("any key)"), std::string::npos) << t.screen();
		t.keys(close);
		EXPECT_TRUE(becomes(t, false, before)) << textrows(t, false) << "\nnot\n" << before;
		t.keys("q");
		ASSERT_TRUE(t.prompt());
	}
}

// A word that does not fit where it would start begins the next line: its
// first letters never show at the end of the line before, even while the
// rest of it waits behind markup; where its end has not come down a pipe
// yet, it goes down once it outgrows the line, as before.
TEST(Screen, WordAtTheEdge)
{
	NEED(lacking("tmux"));
	static const struct {
		const char *name;
		const char *source;
		const char *first, *second;   // the rows while it waits
	} cases[] = {
		{ "a file", "t.txt", "aaaaa bbbbb ccccc", "d" },
		{ "a pipe with its end", "<(cat t.txt)", "aaaaa bbbbb ccccc", "d" },
		{ "a pipe before its end", "<(sh slow.sh)", "aaaaa bbbbb ccccc d", "" },
	};
	std::string dir = scratchdir();
	writefile("t.txt", "[c40]aaaaa bbbbb ccccc d[p3000]dddddd eee\n");
	writefile("slow.sh", "printf '[c40]aaaaa bbbbb ccccc d'; sleep 3; printf 'dddddd eee\\n'\n");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		term t(20, 6);
		t.type("cd " + dir + " && clear && " READER_BIN " -g 0 " + c.source);
		t.keys("Enter");
		ASSERT_TRUE(t.shows("ccccc"));
		ASSERT_TRUE(t.shows("d"));
		std::vector<std::string> r = rowsof(t);
		ASSERT_GE(r.size(), 2u);
		EXPECT_EQ(r[0], c.first) << t.screen();
		EXPECT_EQ(r[1], c.second) << t.screen();
		// The rows at the end are those of straight playback either way.
		ASSERT_TRUE(t.shows("eee"));
		r = rowsof(t);
		EXPECT_EQ(r[0], "aaaaa bbbbb ccccc");
		EXPECT_EQ(r[1], "ddddddd eee");
		ASSERT_TRUE(t.prompt());
	}
}

// After a resize the screen is what straight playback started at the new
// size shows there: the rows the terminal has, the words wrapped anew, the
// status row at the bottom; narrow then wide leaves no line broken.
TEST(Screen, ResizeDrawsAgain)
{
	NEED(lacking("tmux"));
	static const struct {
		const char *name;
		const char *flags;
		bool bar;
	} cases[] = {
		{ "without the status row", "", false },
		{ "with it", "--status", true },
	};
	static const int sizes[][2] = { { 30, 12 }, { 60, 12 }, { 60, 7 }, { 45, 14 } };
	std::string dir = scratchdir();
	writefile("t.txt", paragraphs());
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::string cmd = "cd " + dir + " && clear && " READER_BIN " -g 0 " + c.flags + " t.txt";
		std::map<std::pair<int, int>, std::string> straight;
		for (const auto &z : sizes) {
			term t(z[0], z[1]);
			t.type(cmd);
			t.keys("Enter");
			ASSERT_TRUE(t.shows("MARK is"));
			t.still(500);
			straight[{ z[0], z[1] }] = textrows(t, c.bar);
			t.keys("q");
			ASSERT_TRUE(t.prompt());
		}
		term t(60, 12);
		t.type(cmd);
		t.keys("Enter");
		ASSERT_TRUE(t.shows("MARK is"));
		for (const auto &z : sizes) {
			SCOPED_TRACE(std::to_string(z[0]) + "x" + std::to_string(z[1]));
			t.tmux("resize-window -t 0 -x " + std::to_string(z[0]) + " -y " + std::to_string(z[1]));
			EXPECT_TRUE(becomes(t, c.bar, straight[{ z[0], z[1] }]))
				<< textrows(t, c.bar) << "\nnot\n" << straight[{ z[0], z[1] }];
			if (c.bar) {
				std::string s = t.screen();
				s.erase(s.find_last_not_of('\n') + 1);
				EXPECT_EQ(s.substr(s.rfind('\n') + 1, 6), " t.txt") << s;
			}
		}
		t.keys("q");
		ASSERT_TRUE(t.prompt());
	}
}

// A resize while the keys show fits the page to the new size, the text
// left under it; once it closes, the text is what straight playback at the
// new size shows.
TEST(Screen, ResizeUnderTheKeys)
{
	NEED(lacking("tmux"));
	std::string dir = scratchdir();
	writefile("t.txt", paragraphs());
	std::string straight;
	{
		term t(140, 24);
		straight = atmark(t, dir, "", false);
		t.keys("q");
		ASSERT_TRUE(t.prompt());
	}
	term t(60, 10);
	atmark(t, dir, "", false);
	t.keys("?");
	ASSERT_TRUE(t.shows(" keys 1/3"));
	t.keys("Space");
	ASSERT_TRUE(t.shows(" keys 2/3"));
	t.tmux("resize-window -t 0 -x 140 -y 24");
	ASSERT_TRUE(t.shows(" keys 1/1"));
	EXPECT_EQ(t.screen().find("MARK"), std::string::npos) << t.screen();
	t.keys("Escape");
	EXPECT_TRUE(becomes(t, false, straight)) << textrows(t, false) << "\nnot\n" << straight;
	t.keys("q");
	ASSERT_TRUE(t.prompt());
}
