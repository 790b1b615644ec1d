// The screen in a real terminal emulator (tmux) as a reader uses it: the
// keys' page over the text, the text drawn again for a new size, words at
// the line's end.
#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "fake.h"
#include "term.h"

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

} // namespace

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
