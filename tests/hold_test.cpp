// Holds (--hold) in a real terminal emulator (tmux): where the text
// waits, the keys that release it, and a presentation clicker's keys.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake.h"
#include "term.h"

// The screen's rows but the status row, blanks at the end left out; and
// the status row, its blanks at the end left out.
static std::string
textof(const std::string &screen)
{
	std::string s = screen;
	s.erase(s.find_last_not_of("\n") + 1);
	s.erase(s.rfind('\n') + 1);
	s.erase(s.find_last_not_of("\n ") + 1);
	return s;
}

static std::string
rowof(const std::string &screen)
{
	std::string s = screen;
	s.erase(s.find_last_not_of("\n ") + 1);
	return s.substr(s.rfind('\n') + 1);
}

// The screen once it has stood still for a second.
static std::string
stands(term &t)
{
	t.still(1000);
	return t.screen();
}

static bool
endswith(const std::string &s, const std::string &end)
{
	return s.size() >= end.size() && !s.compare(s.size() - end.size(), end.size(), end);
}

// At each hold the text shown so far stands still, the status row saying
// hold and how many are ahead; each release key lets the text go on at its
// pace and does nothing more: right after the first word that follows
// shows, the rest of what follows is still to come.
static void
releases(const char *where)
{
	NEED(lacking("tmux"));
	static const char text[] =
		"[c50]Alpha beta.[p300] Gamma delta epsilon zeta.\n\nEta theta iota.[p300] Kappa lambda mu nu.\n";
	struct stop {
		const char *shown;   // the text's end at the hold
		const char *row;     // the status row's
		const char *key;     // what releases it, as tmux send-keys names it
		const char *next;    // the first word after it, and
		const char *later;   // ...one that is still to come then
	};
	static const struct {
		const char *where;
		std::vector<stop> stops;
	} cases[] = {
		{ "paragraph", { { "zeta.", "hold  0 holds", "Down", "Eta", "iota." } } },
		{ "paragraph", { { "zeta.", "hold  0 holds", "PgDn", "Eta", "iota." } } },
		{ "sentence", {
			{ "beta.", "hold  2 holds", "Space", "Gamma", "zeta." },
			{ "zeta.", "hold  1 hold", "Enter", "Eta", "iota." },
			{ "iota.", "hold  0 holds", "Right", "Kappa", "nu." } } },
		{ "pause", {
			{ "beta.", "hold  1 hold", "PgDn", "Gamma", "zeta." },
			{ "iota.", "hold  0 holds", "Down", "Kappa", "nu." } } },
		{ "pause", {
			{ "beta.", "hold  1 hold", "Right", "Gamma", "zeta." },
			{ "iota.", "hold  0 holds", "Enter", "Kappa", "nu." } } },
	};
	std::string dir = scratchdir();
	writefile("t.txt", text);
	for (const auto &c : cases) {
		if (strcmp(c.where, where))
			continue;
		SCOPED_TRACE(c.where);
		term t(60, 10);
		t.type("cd " + dir + " && clear && " READER_BIN " -g 0 --status --hold=" + c.where + " t.txt; echo STATUS=$?");
		t.keys("Enter");
		ASSERT_TRUE(t.keymode());
		for (const stop &s : c.stops) {
			SCOPED_TRACE(s.key);
			ASSERT_TRUE(t.shows(s.shown));
			std::string held = stands(t);
			EXPECT_TRUE(endswith(textof(held), s.shown)) << held;
			EXPECT_TRUE(endswith(rowof(held), s.row)) << held;
			t.keys(s.key);
			ASSERT_TRUE(t.shows(s.next));
			std::string after = t.screen();
			EXPECT_EQ(after.find(s.later), std::string::npos) << "all at once:\n" << after;
		}
		ASSERT_TRUE(t.shows("STATUS=0"));
	}
}

TEST(Hold, AtParagraphs) { releases("paragraph"); }
TEST(Hold, AtSentences) { releases("sentence"); }
TEST(Hold, AtPauses) { releases("pause"); }

// At a hold, what draws the screen again (the keys' page closed, a resize)
// leaves the hold as it was: the same count, and one key releases it; a
// move on (f) holds at the next, counted once, and one key goes on; End
// gives the rest and holds no more.
TEST(Hold, DrawnAgain)
{
	NEED(lacking("tmux"));
	std::string dir = scratchdir();
	writefile("t.txt", "[c50]Alpha beta.[p300] Gamma delta epsilon zeta.\n\nEta theta iota.[p300] Kappa lambda mu nu.\n");
	term t(60, 10);
	t.type("cd " + dir + " && clear && " READER_BIN " -g 0 --status --hold=sentence t.txt; echo STATUS=$?");
	t.keys("Enter");
	ASSERT_TRUE(t.keymode());
	ASSERT_TRUE(t.shows("beta."));
	std::string held = stands(t);
	ASSERT_TRUE(endswith(rowof(held), "hold  2 holds")) << held;
	t.keys("'?'");
	ASSERT_TRUE(t.shows("keys 1/"));
	t.keys("q");
	EXPECT_TRUE(endswith(rowof(stands(t)), "hold  2 holds")) << t.screen();
	EXPECT_EQ(textof(t.screen()), textof(held));
	t.tmux("resize-window -t 0 -x 59 -y 10");
	EXPECT_TRUE(endswith(rowof(stands(t)), "hold  2 holds")) << t.screen();
	t.tmux("resize-window -t 0 -x 60 -y 10");
	EXPECT_TRUE(endswith(rowof(stands(t)), "hold  2 holds")) << t.screen();
	t.keys("f");
	ASSERT_TRUE(t.shows("zeta."));
	held = stands(t);
	EXPECT_TRUE(endswith(rowof(held), "hold  1 hold")) << held;
	t.keys("Space");
	ASSERT_TRUE(t.shows("Eta"));
	// End at a hold: the rest, and no hold left to wait at.
	ASSERT_TRUE(t.shows("hold  0 holds"));
	t.keys("End");
	ASSERT_TRUE(t.shows("STATUS=0"));
	EXPECT_NE(t.screen().find("nu."), std::string::npos) << t.screen();
}

// A clicker's keys with holds: PgDn while typing gives the rest of the
// paragraph at once and holds; F5 and Esc do nothing; '.' at a hold shows
// a character a press and it still holds; a move while held moves, and it
// still holds; PgUp while typing goes back to the paragraph's start and
// holds there.
TEST(Hold, Clicker)
{
	NEED(lacking("tmux"));
	std::string dir = scratchdir();
	writefile("t.txt", "[c80]Alpha beta gamma delta. Epsilon zeta eta theta iota kappa.\n\n"
			   "Lambda mu nu xi omicron pi rho sigma tau upsilon.\n");
	term t(60, 10);
	t.type("cd " + dir + " && clear && " READER_BIN " -g 0 --status --hold=pause t.txt; echo STATUS=$?");
	t.keys("Enter");
	ASSERT_TRUE(t.keymode());
	ASSERT_TRUE(t.shows("Alpha be"));
	double key = seconds();
	t.keys("PgDn");
	ASSERT_TRUE(t.shows("kappa."));
	EXPECT_LT(seconds() - key, 1.5) << "typed at its pace";
	std::string held = stands(t);
	EXPECT_TRUE(endswith(textof(held), "kappa.")) << held;
	EXPECT_TRUE(endswith(rowof(held), "hold  0 holds")) << held;

	t.keys("F5");
	t.keys("Escape");
	EXPECT_EQ(stands(t), held) << "F5 or Esc did something";

	for (const char *shown : { "L", "La", "Lam" }) {
		t.keys(".");
		std::string s;
		for (int i = 0; i < 250 && textof(s = t.screen()) == textof(held); i++)
			usleep(20000);
		SCOPED_TRACE(shown);
		EXPECT_TRUE(endswith(textof(s), std::string("kappa.\n\n") + shown)) << s;
		held = stands(t);
		EXPECT_TRUE(endswith(textof(held), std::string("kappa.\n\n") + shown)) << held;
		EXPECT_TRUE(endswith(rowof(held), "hold  0 holds")) << held;
	}

	t.keys("b");   // back to the sentence's start: the paragraph's
	for (int i = 0; i < 250 && !endswith(textof(t.screen()), "kappa."); i++)
		usleep(20000);
	held = stands(t);
	EXPECT_TRUE(endswith(textof(held), "kappa.")) << held;
	EXPECT_TRUE(endswith(rowof(held), "hold  0 holds")) << held;

	t.keys("Space");
	ASSERT_TRUE(t.shows("Lambda mu n"));
	t.keys("PgUp");
	for (int i = 0; i < 250 && !endswith(textof(t.screen()), "kappa."); i++)
		usleep(20000);
	held = stands(t);
	EXPECT_TRUE(endswith(textof(held), "kappa.")) << held;
	EXPECT_TRUE(endswith(rowof(held), "hold  0 holds")) << held;

	t.keys("q");
	ASSERT_TRUE(t.shows("STATUS=0"));
}

// A message on the status row gives way: -r's "resumed at" at the hold
// the text plays on to, the row saying hold there, and "a place is kept"
// at the first key, here the space that pauses.
TEST(Hold, MessageGivesWay)
{
	NEED(lacking("tmux"));
	std::string dir = scratchdir();
	writefile("t.txt", "[c50]Alpha beta gamma.[p300] Gamma delta epsilon zeta. Eta theta iota kappa.\n");
	std::string run = "cd " + dir + " && clear && XDG_STATE_HOME=" + dir + "/state " READER_BIN " -g 0 --status ";
	term t(60, 10);
	t.type(run + "t.txt");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("Eta th"));
	t.keys("Q");
	ASSERT_TRUE(t.prompt());
	t.type(run + "--hold=sentence -r t.txt");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("t.txt: resumed at"));
	ASSERT_TRUE(t.shows("hold  0 holds")) << t.screen();
	EXPECT_TRUE(endswith(textof(t.screen()), "zeta.")) << t.screen();
	t.keys("q");
	ASSERT_TRUE(t.prompt());
	t.type(run + "t.txt");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("a place is kept at"));
	t.keys("Space");
	ASSERT_TRUE(t.shows("x1  paused")) << t.screen();
	t.keys("q");
	ASSERT_TRUE(t.prompt());
}
