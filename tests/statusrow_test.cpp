// The status row in a real terminal emulator (tmux): below the text,
// which plays as it would on a terminal one row shorter, and given back
// however the run ends.
#include <gtest/gtest.h>
#include <signal.h>

#include <map>
#include <vector>

#include "fake.h"
#include "term.h"

namespace {

std::vector<std::string>
rowsof(const std::string &screen, int n)
{
	std::vector<std::string> r;
	size_t at = 0;

	while ((int)r.size() < n) {
		size_t nl = screen.find('\n', at);
		r.push_back(at < screen.size() ? screen.substr(at, nl == std::string::npos ? nl : nl - at) : "");
		at = nl == std::string::npos ? screen.size() : nl + 1;
	}
	return r;
}

// The place and the total the row shows, in seconds: false when it
// shows neither.
bool
placeof(const std::string &row, int *place, int *total)
{
	size_t slash = row.find(" / ");
	int pm, ps, tm, ts;

	if (slash == std::string::npos || slash < 4 ||
	    sscanf(row.c_str() + row.rfind(' ', slash - 1), " %d:%d / %d:%d", &pm, &ps, &tm, &ts) != 4)
		return false;
	*place = pm * 60 + ps;
	*total = tm * 60 + ts;
	return true;
}

int
lower(term &t)
{
	return atoi(t.ask("display-message -p -t 0 '#{scroll_region_lower}'").c_str());
}

// Lines enough to scroll a terminal of rows twice over, and a mark to
// stop at.
std::string
scrolling(int rows)
{
	std::string s = "[c2]";
	for (int i = 1; i <= 2 * rows; i++)
		s += "Line " + std::to_string(i) + " of the text, with words that wrap at forty.\n";
	return s + "Last words of it: the END-MARK[p60000].";
}

}  // namespace

// While the text scrolls the bottom row is the status row's and never
// the text's; what is above it is what a terminal one row shorter shows
// of the text played without one.
TEST(StatusRow, BelowTheText)
{
	NEED(lacking("tmux"));
	static const struct {
		int cols, rows;
	} sizes[] = { { 80, 24 }, { 40, 10 } };
	for (const auto &z : sizes) {
		SCOPED_TRACE(std::to_string(z.cols) + "x" + std::to_string(z.rows));
		std::string dir = scratchdir();
		writefile("t.txt", scrolling(z.rows));
		std::vector<std::string> with, without;
		{
			term t(z.cols, z.rows);
			t.type("cd " + dir + " && clear && " READER_BIN " --status -g 0 t.txt");
			t.keys("Enter");
			bool seen = false;
			for (int i = 0; i < 1000; i++) {
				std::string s = t.screen();
				std::string bottom = rowsof(s, z.rows).back();
				if (!bottom.empty()) {
					ASSERT_EQ(bottom.rfind(" t.txt", 0), 0u) << s;
					if (!seen) {
						EXPECT_EQ(lower(t), z.rows - 2);
						seen = true;
					}
				}
				if (s.find("END-MARK") != std::string::npos) {
					with = rowsof(s, z.rows);
					break;
				}
				usleep(10000);
			}
			ASSERT_TRUE(seen);
			ASSERT_FALSE(with.empty());
			// All but the last character shown, and the pause before
			// it ahead.
			EXPECT_TRUE(t.shows("99%  ")) << t.screen();
			int place, total;
			ASSERT_TRUE(placeof(rowsof(t.screen(), z.rows).back(), &place, &total)) << t.screen();
			EXPECT_EQ(total - place, 60) << t.screen();
			t.keys("q");
			ASSERT_TRUE(t.prompt());
		}
		{
			term t(z.cols, z.rows - 1);
			t.type("cd " + dir + " && clear && " READER_BIN " -g 0 t.txt");
			t.keys("Enter");
			ASSERT_TRUE(t.shows("END-MARK"));
			without = rowsof(t.screen(), z.rows - 1);
			t.keys("q");
		}
		with.pop_back();
		EXPECT_EQ(with, without);
	}
}

// The total of a swaying text as the row shows it: the time the text
// plays, 22.8 s (560 characters of 50 + 30 sin, which spends more of them
// where it is short), not 28 s of its centre; and, a few seconds on, the
// same.
TEST(StatusRow, TimeLeftSwaying)
{
	NEED(lacking("tmux"));
	std::string dir = scratchdir();
	writefile("t.txt", "[cS50/30/3000]" + std::string(560, 's'));
	term t(80, 24);
	t.type("cd " + dir + " && clear && " READER_BIN " --status -g 0 t.txt");
	t.keys("Enter");
	// The place and the total, in whole seconds, each time the row
	// shows them.
	int first = -1, firstplace = -1, place = -1, total = -1;
	for (int i = 0; i < 1000 && place < 3; i++) {
		if (placeof(rowsof(t.screen(), 24).back(), &place, &total) && first < 0)
			first = total, firstplace = place;
		usleep(20000);
	}
	t.keys("q");
	ASSERT_TRUE(t.prompt());
	ASSERT_GE(first, 0) << "no total shown";
	EXPECT_EQ(firstplace, 0);
	// Both rounded down.
	EXPECT_EQ(first, 22);
	EXPECT_GE(place, 3);
	EXPECT_GE(total, 22);
	EXPECT_LE(total, 23);
}

// Standard input is named stdin; while the pipe is open its total is the
// least it can be, and once the pipe has ended it is exact, with the
// share read, before the text reaches its end. Paused says so at once,
// the place standing still.
TEST(StatusRow, StandardInput)
{
	NEED(lacking("tmux"));
	std::string dir = scratchdir();
	writefile("a.txt", "[c100]" + std::string(30, 'a'));
	writefile("b.txt", std::string(60, 'b') + "END");
	term t(80, 24);
	t.type("cd " + dir + " && clear && (cat a.txt; sleep 1; cat b.txt) | " READER_BIN " --status -g 0 -");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("\u2265"));
	std::string row = rowsof(t.screen(), 24).back();
	EXPECT_EQ(row.rfind(" stdin  0:", 0), 0u) << row;
	EXPECT_EQ(row.find('%'), std::string::npos) << row;
	// b.txt comes after a second; the text ends after nine.
	ASSERT_TRUE(t.shows("%  x1"));
	row = rowsof(t.screen(), 24).back();
	EXPECT_EQ(row.find("\u2265"), std::string::npos) << row;
	int place, total;
	ASSERT_TRUE(placeof(row, &place, &total)) << row;
	EXPECT_EQ(total, 9) << row;
	EXPECT_LT(place, 8) << row;
	t.keys("Space");
	ASSERT_TRUE(t.shows("paused"));
	std::string paused = rowsof(t.screen(), 24).back();
	EXPECT_EQ(t.still(1500), t.still(100));
	EXPECT_EQ(rowsof(t.screen(), 24).back(), paused);
	t.keys("q");
	ASSERT_TRUE(t.prompt());
}

// A resize sets the region again for the new height, the row at its
// bottom.
TEST(StatusRow, Resize)
{
	NEED(lacking("tmux"));
	std::string dir = scratchdir();
	std::string text = "[c30]";
	for (int i = 0; i < 60; i++)
		text += "word" + std::to_string(i) + " ";
	writefile("t.txt", text);
	term t(60, 12);
	t.type("cd " + dir + " && clear && " READER_BIN " --status -g 0 t.txt");
	t.keys("Enter");
	ASSERT_TRUE(t.shows(" t.txt"));
	EXPECT_EQ(lower(t), 10);
	t.tmux("resize-window -t 0 -x 40 -y 8");
	bool moved = false;
	for (int i = 0; i < 500 && !moved; i++) {
		std::vector<std::string> r = rowsof(t.screen(), 8);
		moved = r.back().rfind(" t.txt", 0) == 0 && lower(t) == 6;
		usleep(20000);
	}
	EXPECT_TRUE(moved) << t.screen();
	t.keys("q");
	ASSERT_TRUE(t.prompt());
	EXPECT_EQ(lower(t), 7);
}

// After a resize the screen is what a run started at the new size shows,
// whatever the terminal did with the old row: no row of the text erased,
// the old row nowhere in it, the cursor where the text goes on, and the
// row drawn again at once, paused too. (Paused, the row stands still: a
// row drawn while the terminal resizes lands where the terminal puts it.)
TEST(StatusRow, ResizeKeepsTheText)
{
	NEED(lacking("tmux"));
	static const struct {
		const char *name;
		int from;              // the rows it starts with
		std::vector<int> to;   // the resizes in turn
	} cases[] = {
		{ "fewer rows", 12, { 6 } },
		{ "more rows", 6, { 12 } },
		{ "fewer, then more", 12, { 6, 12 } },
	};
	std::string dir = scratchdir();
	std::string text = "[]";
	for (int i = 1; i <= 30; i++)
		text += "Line " + std::to_string(i) + " of the text, with words enough to fill it.\n";
	writefile("t.txt", text + "[c20]Here the MARK is[p1000] and more.[p60000]");
	std::string cmd = "cd " + dir + " && clear && " READER_BIN " --status -g 0 t.txt";
	auto cursor = [](term &t) { return t.ask("display-message -p -t 0 '#{cursor_x},#{cursor_y}'"); };
	// Waits until the row is set up for rows and drawn at the bottom,
	// showing what, and the text's end shown: the rows above it.
	auto settled = [](term &t, int rows, const char *what, const char *end) {
		for (int i = 0; i < 500; i++) {
			std::string x = t.screen();
			std::vector<std::string> r = rowsof(x, rows);
			if (lower(t) == rows - 2 && r.back().rfind(" t.txt", 0) == 0 &&
			    r.back().find(what) != std::string::npos && x.find(end) != std::string::npos) {
				r.pop_back();
				return r;
			}
			usleep(20000);
		}
		ADD_FAILURE() << "the row is not set up for " << rows << " rows:\n" << t.screen();
		return std::vector<std::string>();
	};
	// What a run started at each size shows, paused in the same place.
	std::map<int, std::pair<std::vector<std::string>, std::string>> straight;
	for (int rows : { 6, 12 }) {
		term t(60, rows);
		t.type(cmd);
		t.keys("Enter");
		ASSERT_FALSE(settled(t, rows, "", "MARK is").empty());
		t.keys("Space");
		straight[rows].first = settled(t, rows, "paused", "MARK is");
		straight[rows].second = cursor(t);
		t.keys("q");
		ASSERT_TRUE(t.prompt());
	}
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		term t(60, c.from);
		t.type(cmd);
		t.keys("Enter");
		ASSERT_FALSE(settled(t, c.from, "", "MARK is").empty());
		t.keys("Space");
		ASSERT_FALSE(settled(t, c.from, "paused", "MARK is").empty());
		for (int rows : c.to) {
			SCOPED_TRACE("at " + std::to_string(rows) + " rows");
			t.tmux("resize-window -t 0 -y " + std::to_string(rows));
			EXPECT_EQ(settled(t, rows, "paused", "MARK is"), straight[rows].first);
			EXPECT_EQ(cursor(t), straight[rows].second);
			// Reverse video in the bottom row alone.
			std::string attrs = t.ask("capture-pane -e -p -t 0");
			EXPECT_EQ(attrs.find("\033[7m"), attrs.rfind('\n', attrs.find_last_not_of('\n')) + 1) << attrs;
		}
		// Typing goes on where the text left off.
		t.keys("Space");
		EXPECT_FALSE(settled(t, c.to.back(), "", "MARK is and more.").empty());
		t.keys("q");
		ASSERT_TRUE(t.prompt());
		EXPECT_EQ(lower(t), c.to.back() - 1);
	}
}

// After a stop and fg the row is drawn again at once while paused, and
// the keys' page while it is shown, with no key pressed: the row's region
// set, what it showed in it.
TEST(StatusRow, BackAfterFg)
{
	NEED(lacking("tmux"));
	static const struct {
		const char *name;
		const char *key;
		const char *shows;   // in the row
	} cases[] = {
		{ "paused", "Space", "paused" },
		{ "the keys shown", "?", " keys 1/" },
	};
	std::string dir = scratchdir();
	writefile("t.txt", "[c40]Some words, and some more words, typed slowly enough to stop them.");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		term t(60, 12);
		t.type("cd " + dir + " && clear && " READER_BIN " --status -g 0 t.txt");
		t.keys("Enter");
		ASSERT_TRUE(t.shows("Some words"));
		ASSERT_TRUE(t.keymode());
		t.keys(std::string("'") + c.key + "'");
		auto drawn = [&] {
			for (int i = 0; i < 250; i++) {
				if (lower(t) == 10 && rowsof(t.screen(), 12).back().find(c.shows) != std::string::npos)
					return true;
				usleep(20000);
			}
			return false;
		};
		ASSERT_TRUE(drawn()) << t.screen();
		t.keys("C-z");
		ASSERT_TRUE(t.shows("Stopped"));
		ASSERT_TRUE(t.prompt());
		t.type("fg");
		t.keys("Enter");
		ASSERT_TRUE(t.keymode());
		EXPECT_TRUE(drawn()) << t.screen();
		t.keys("q");
		ASSERT_TRUE(t.prompt());
		EXPECT_EQ(lower(t), 11);
	}
}

// However the run ends the scroll region is the whole screen again, the
// terminal's modes are as they were, and the shell's prompt is on a line
// of its own, below the text; after a stop and fg the row comes back.
TEST(StatusRow, EndingsGiveItBack)
{
	NEED(lacking("tmux"));
	static const struct {
		const char *name;
		const char *keys;   // typed, or
		int sig;            // sent
	} endings[] = {
		{ "its end", nullptr, 0 },
		{ "q", "q", 0 },
		{ "Q", "Q", 0 },
		{ "Ctrl-C", "C-c", 0 },
		{ "SIGTERM", nullptr, SIGTERM },
		{ "SIGHUP", nullptr, SIGHUP },
		{ "Ctrl-Z", "C-z", 0 },
	};
	std::string dir = scratchdir();
	writefile("long.txt", "[c40]Some words, and some more words, typed slowly enough to stop them.");
	writefile("short.txt", "[c40]A few words.");
	for (const auto &e : endings) {
		SCOPED_TRACE(e.name);
		term t(60, 12);
		t.type("cd " + dir + " && export XDG_STATE_HOME=" + dir + "/state && stty -a > before && clear");
		t.keys("Enter");
		ASSERT_TRUE(t.prompt());
		bool stop = !strcmp(e.name, "Ctrl-Z"), bysh = !stop && strcmp(e.name, "Ctrl-C");
		// Under sh, which puts back no terminal a job left as it was;
		// but Ctrl-C would end sh too.
		std::string file = e.keys || e.sig ? "long.txt" : "short.txt";
		t.type(!bysh ? READER_BIN " --status -g 0 " + file
			     : "sh -c \"" READER_BIN " --status -g 0 " + file + "; stty -a > after\"");
		t.keys("Enter");
		if (e.keys || e.sig) {
			ASSERT_TRUE(t.shows("Some words"));
			ASSERT_TRUE(t.shows(" " + file));
			ASSERT_TRUE(t.keymode());
			EXPECT_EQ(lower(t), 10);
		}
		if (e.keys)
			t.keys(e.keys);
		if (e.sig)
			(void)!system(("pkill -" + std::to_string(e.sig) + " -P " + std::to_string(t.child())).c_str());
		ASSERT_TRUE(t.prompt()) << t.screen();
		EXPECT_EQ(lower(t), 11) << t.screen();
		std::vector<std::string> r = rowsof(t.screen(), 12);
		int last = 11;
		while (last > 0 && r[last].empty())
			last--;
		EXPECT_EQ(r[last], "$") << t.screen();
		if (!bysh) {
			t.type("stty -a > after");
			t.keys("Enter");
			ASSERT_TRUE(t.prompt());
		}
		for (int i = 0; i < 100 && readwhole("after").empty(); i++)
			usleep(20000);
		EXPECT_EQ(readwhole("before"), readwhole("after"));
		unlink("after");
		if (stop) {
			ASSERT_TRUE(t.clear());
			t.type("fg");
			t.keys("Enter");
			bool back = false;
			for (int i = 0; i < 250 && !back; i++) {
				back = lower(t) == 10 && rowsof(t.screen(), 12).back().rfind(" long.txt", 0) == 0;
				usleep(20000);
			}
			EXPECT_TRUE(back) << t.screen();
			t.keys("q");
			ASSERT_TRUE(t.prompt());
			EXPECT_EQ(lower(t), 11);
		}
	}
}
