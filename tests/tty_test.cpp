// Keys typed while the player plays, in a real terminal emulator (tmux):
// what the screen shows, and the terminal given back as it was.
#include <gtest/gtest.h>
#include <unistd.h>

#include "fake.h"

// A tmux server of this test's own, its one window 60 columns wide.
struct term {
	std::string sock;

	term()
	{
		sock = "readertest" + std::to_string(getpid());
		tmux("new-session -d -x 60 -y 12 'bash --norc --noprofile'");
		tmux("set-option -g remain-on-exit on");
		usleep(300000);
	}
	~term() { tmux("kill-server"); }
	void tmux(const std::string &args)
	{
		std::string c = "tmux -L " + sock + " " + args + " >/dev/null 2>&1";
		(void)!system(c.c_str());
	}
	void keys(const std::string &k) { tmux("send-keys -t 0 " + k); }
	void type(const std::string &line) { tmux("send-keys -t 0 -l '" + line + "'"); }
	std::string screen()
	{
		std::string c = "tmux -L " + sock + " capture-pane -p -t 0 > screen";
		(void)!system(c.c_str());
		return readwhole("screen");
	}
	// Clears the screen and waits until it is clear.
	void clear()
	{
		type("clear");
		keys("Enter");
		for (int i = 0; i < 100 && screen().find('\n') < screen().find_last_not_of("\n"); i++)
			usleep(50000);
	}
	// Waits up to 5 s for the screen to show s.
	bool shows(const std::string &s)
	{
		for (int i = 0; i < 100; i++) {
			if (screen().find(s) != std::string::npos)
				return true;
			usleep(50000);
		}
		return false;
	}
};

// A line of 36 characters at 100 ms, so that keys come in the middle.
static const char text[] = "[c100]0123456789abcdefghijklmnopqrstuvwxyz[]\n";

TEST(Terminal, PauseGoOnAndSwallowKeys)
{
	if (!have("tmux"))
		GTEST_SKIP() << "no tmux";
	std::string dir = scratchdir();
	writefile("t.txt", text);
	term t;
	t.type("cd " + dir + " && stty -a > before; " READER_BIN " -g 0 t.txt; echo STATUS=$?; stty -a > after");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("0123"));
	t.keys("Space");
	usleep(200000);
	std::string paused = t.screen();
	t.type("xyzzy");
	t.keys("Enter");
	usleep(600000);
	EXPECT_EQ(t.screen(), paused) << "it went on while paused, or echoed";
	t.keys("Space");
	ASSERT_TRUE(t.shows("STATUS=0"));
	std::string s = t.screen();
	EXPECT_NE(s.find("0123456789abcdefghijklmnopqrstuvwxyz\nSTATUS=0"), std::string::npos) << s;
	EXPECT_EQ(s.find("xyzzy"), std::string::npos) << "typed keys reached the shell";
	EXPECT_EQ(readwhole("before"), readwhole("after"));
}

TEST(Terminal, QuitSkipAndSpeed)
{
	if (!have("tmux"))
		GTEST_SKIP() << "no tmux";
	static const struct {
		const char *name;
		const char *key;
		const char *args;
		const char *after;   // what the screen shows after the characters of t.txt
	} cases[] = {
		// q ends at once, with the prompt on a line of its own.
		{ "q", "q", "t.txt t.txt", "\nSTATUS=0\n" },
		{ "n", "n", "t.txt u.txt", "U\nSTATUS=0\n" },
		// At 64 times the speed the rest comes at once.
		{ "+", "+ + + + + + + + + + + + + + + + + + + +", "t.txt", "\nSTATUS=0\n" },
	};
	std::string dir = scratchdir();
	writefile("t.txt", text);
	writefile("u.txt", "U\n");
	ASSERT_EQ(symlink(READER_BIN, "r"), 0);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		term t;
		t.type("cd " + dir + " && clear");
		t.keys("Enter");
		usleep(200000);
		t.type(std::string("./r -g 0 ") + c.args + "; echo STATUS=$?");
		t.keys("Enter");
		ASSERT_TRUE(t.shows("0123"));
		double start = seconds();
		t.keys(c.key);
		ASSERT_TRUE(t.shows("\nSTATUS="));
		EXPECT_LT(seconds() - start, 2.0) << "the key took no effect";   // the rest takes 3 s
		usleep(100000);
		// The first line is the command; then the characters of t.txt,
		// as far as they came, then what the key made.
		std::string s = t.screen();
		s = s.substr(s.find('\n') + 1);
		s = s.substr(0, s.find("\nSTATUS=") + 10);
		size_t k = s.find_first_not_of("0123456789abcdefghijklmnopqrstuvwxyz");
		EXPECT_EQ(s.substr(k), c.after) << s;
		EXPECT_GE(k, 4u);
		if (c.key[0] == '+') {
			EXPECT_EQ(k, 36u);
		}
	}
}

// Ctrl-C, and Ctrl-Z followed by fg: the terminal is the shell's again
// while the player is not in the foreground.
TEST(Terminal, GivenBackOnSignals)
{
	if (!have("tmux"))
		GTEST_SKIP() << "no tmux";
	std::string dir = scratchdir();
	writefile("t.txt", text);
	term t;
	t.type("cd " + dir + " && stty -a > before; " READER_BIN " -g 0 t.txt; echo STATUS=$?");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("0123"));
	t.keys("C-z");
	ASSERT_TRUE(t.shows("Stopped"));
	t.type("stty -a > stopped; fg");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("xyz\n"));
	EXPECT_EQ(readwhole("before"), readwhole("stopped"));

	// In the background it plays on without keys, even under tostop.
	t.clear();
	t.type(READER_BIN " -g 0 t.txt");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("0123"));
	t.keys("C-z");
	ASSERT_TRUE(t.shows("Stopped"));
	t.type("stty tostop; bg; wait; stty -tostop; echo WAITED");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("xyz\n"));
	ASSERT_TRUE(t.shows("\nWAITED"));

	// The shell drops the rest of a command line that SIGINT ended.
	t.clear();
	t.type(READER_BIN " -g 0 t.txt");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("0123"));
	t.keys("C-c");
	usleep(300000);
	t.type("echo STATUS=$?; stty -a > after");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("STATUS=130"));
	usleep(200000);
	EXPECT_EQ(readwhole("before"), readwhole("after"));
}

// --no-keys: what is typed is neither obeyed nor echoed nor left over.
TEST(Terminal, NoKeys)
{
	if (!have("tmux"))
		GTEST_SKIP() << "no tmux";
	std::string dir = scratchdir();
	writefile("t.txt", text);
	term t;
	t.type("cd " + dir + " && clear; " READER_BIN " --no-keys -g 0 t.txt; echo STATUS=$?");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("0123"));
	t.type("q n xyzzy");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("xyz\nSTATUS=0"));
	usleep(300000);
	EXPECT_EQ(t.screen().find("xyzzy"), std::string::npos);
}

// At 40 columns no word is split, whatever the words' bytes; what the
// screen shows is the text's words.
TEST(Terminal, WordsNeverBreak)
{
	if (!have("tmux"))
		GTEST_SKIP() << "no tmux";
	std::string dir = scratchdir();
	std::string text;
	// Some in UTF-8, some in Windows-1252, and each as it shows.
	static const char *words[][2] = {
		{ "millisecondes", "millisecondes" }, { "caract\xc3\xa8res", "caract\xc3\xa8res" },
		{ "\xe9l\xe8ve", "\xc3\xa9l\xc3\xa8ve" }, { "\xab", "\xc2\xab" }, { "mot", "mot" },
		{ "\xbb,", "\xc2\xbb," }, { "l\xe2\x80\x99\xc3\xa9" "cran", "l\xe2\x80\x99\xc3\xa9" "cran" },
		{ "a", "a" }, { "tr\xe8s-longtemps", "tr\xc3\xa8s-longtemps" },
		{ "\x80" "100", "\xe2\x82\xac" "100" }, { "voil\xe0.", "voil\xc3\xa0." },
	};
	std::string utf8;
	for (int i = 0; i < 60; i++) {
		const char *sep = i % 17 == 16 ? "\n" : " ";
		text += std::string(words[(i * 5 + i / 11) % 11][0]) + sep;
		utf8 += std::string(words[(i * 5 + i / 11) % 11][1]) + sep;
	}
	writefile("w.txt", text);
	term t;
	t.tmux("resize-window -x 40 -y 40");
	t.type("cd " + dir + " && clear && " READER_BIN " -g 0 w.txt; echo; echo END");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("\nEND"));
	std::string s = t.screen();
	s = s.substr(s.find('\n', s.find("w.txt")) + 1);
	s = s.substr(0, s.find("\nEND"));
	// The words of the screen, and of the text as UTF-8.
	auto wordsof = [](const std::string &x) {
		std::vector<std::string> w;
		std::string cur;
		for (char c : x + " ")
			if (c == ' ' || c == '\n') {
				if (!cur.empty())
					w.push_back(cur);
				cur.clear();
			} else
				cur += c;
		return w;
	};
	EXPECT_EQ(wordsof(s), wordsof(utf8)) << s;
	size_t lines = 0;
	for (size_t a = 0, b; a < s.size(); a = b + 1, lines++) {
		b = s.find('\n', a);
		if (b == std::string::npos)
			b = s.size();
		EXPECT_LE(s.substr(a, b - a).size(), 80u);
	}
	EXPECT_GT(lines, 10u) << "not wrapped at all";
}

// A text's escape sequences neither clear the screen nor set the title;
// and under LANG=C the accents show.
TEST(Terminal, TextsCannotDriveTheTerminal)
{
	if (!have("tmux"))
		GTEST_SKIP() << "no tmux";
	std::string dir = scratchdir();
	writefile("e.txt", "before\x1b\\[2J\x1b\\]2;PWNED\x07 caf\xe9\n");
	term t;
	t.type("cd " + dir + " && clear && echo MARK && LANG=C LC_ALL=C " READER_BIN " -g 0 e.txt; echo END");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("\nEND"));
	std::string s = t.screen();
	EXPECT_NE(s.find("MARK\n"), std::string::npos) << "the screen was cleared";
	EXPECT_NE(s.find("before\xe2\x86\x90[2J\xe2\x86\x90]2;PWNED caf\xc3\xa9\n"), std::string::npos) << s;
	t.tmux("display-message -p -t 0 '#{pane_title}' > title");
	EXPECT_EQ(readwhole("title").find("PWNED"), std::string::npos);
}
