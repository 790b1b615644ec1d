// Keys typed while the player plays, in a real terminal emulator (tmux):
// what the screen shows, and the terminal given back as it was.
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "fake.h"
#include "term.h"

// A line of 36 characters at 100 ms, so that keys come in the middle.
static const char text[] = "[c100]0123456789abcdefghijklmnopqrstuvwxyz[]\n";

TEST(Terminal, PauseGoOnAndSwallowKeys)
{
	NEED(lacking("tmux"));
	std::string dir = scratchdir();
	writefile("t.txt", text);
	term t;
	t.type("cd " + dir + " && stty -a > before; " READER_BIN " -g 0 t.txt; echo STATUS=$?; stty -a > after");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("0123"));
	ASSERT_TRUE(t.keymode());
	t.keys("Space");
	std::string paused = t.still();
	t.type("xyzzy");
	t.keys("Enter");
	EXPECT_EQ(t.still(), paused) << "it went on while paused, or echoed";
	t.keys("Space");
	ASSERT_TRUE(t.shows("STATUS=0"));
	std::string s = t.screen();
	EXPECT_NE(s.find("0123456789abcdefghijklmnopqrstuvwxyz\nSTATUS=0"), std::string::npos) << s;
	EXPECT_EQ(s.find("xyzzy"), std::string::npos) << "typed keys reached the shell";
	EXPECT_EQ(readwhole("before"), readwhole("after"));
}

TEST(Terminal, QuitSkipAndSpeed)
{
	NEED(lacking("tmux"));
	static const struct {
		const char *name;
		const char *key;
		const char *args;
		const char *after;   // what the screen shows after the characters of t.txt
	} cases[] = {
		// q ends at once, with the prompt on a line of its own.
		{ "q", "q", "t.txt t.txt", "\nSTATUS=0\n" },
		// ...with the status of the run so far.
		{ "q after one missing", "q", "missing.txt t.txt 2>/dev/null", "\nSTATUS=1\n" },
		// n starts the next text on a line of its own, as > does.
		{ "n", "n", "t.txt u.txt", "\nU\nSTATUS=0\n" },
		{ ">", "'>'", "t.txt u.txt", "\nU\nSTATUS=0\n" },
		// Q as q, keeping the place, and saying so below.
		{ "Q", "Q", "t.txt t.txt", "\nreader: t.txt: place kept at 0%; -r starts a sentence before\n it\nSTATUS=0\n" },
		// ...or saying it cannot, where the text is not a file's.
		{ "Q on standard input", "Q", "- < t.txt", "\nreader: stdin: no place kept: only a regular file's can be\nSTATUS=0\n" },
		// Each press ends a text, however they come.
		{ "> > at once", "'>>'", "t.txt u.txt v.txt", "\nV\nSTATUS=0\n" },
		// At 64 times the speed the rest comes at once.
		{ "+", "+ + + + + + + + + + + + + + + + + + + +", "t.txt", "\nSTATUS=0\n" },
	};
	std::string dir = scratchdir();
	writefile("t.txt", text);
	writefile("u.txt", "U\n");
	writefile("v.txt", "V\n");
	ASSERT_EQ(symlink(READER_BIN, "r"), 0);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		term t;
		t.type("cd " + dir + " && export XDG_STATE_HOME=$PWD/state");
		t.keys("Enter");
		ASSERT_TRUE(t.clear());
		t.type(std::string("./r -g 0 ") + c.args + "; echo STATUS=$?");
		t.keys("Enter");
		ASSERT_TRUE(t.shows("0123"));
		ASSERT_TRUE(t.keymode());
		double start = seconds();
		t.keys(c.key);
		ASSERT_TRUE(t.shows("\nSTATUS="));
		EXPECT_LT(seconds() - start, 2.0) << "the key took no effect";   // the rest takes 3 s
		ASSERT_TRUE(t.prompt());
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

// Q that keeps no place says why once the terminal is given back, and
// where the places could not be written, ends with status 1.
TEST(Terminal, QuitKeepingNone)
{
	NEED(lacking("tmux"));
	static const struct {
		const char *name, *run, *after;
	} cases[] = {
		{ "nothing shown", "XDG_STATE_HOME=$PWD/state ./r -g 0 late.txt",
			"reader: late.txt: no place kept: nothing of it had shown\nSTATUS=0" },
		{ "places unwritable", "XDG_STATE_HOME=$PWD/plain ./r -g 0 t.txt",
			"reader: t.txt: no place kept\nSTATUS=1" },
		{ "in the gap after the last", "XDG_STATE_HOME=$PWD/state ./r -g 3000 short.txt",
			"reader: short.txt: no place kept: it had played to its end\nSTATUS=0" },
	};
	std::string dir = scratchdir();
	writefile("t.txt", "[c100]0123456789 0123456789 0123456789");
	writefile("late.txt", "[p5000]Late.");
	writefile("short.txt", "Short.\n");
	writefile("plain", "");
	ASSERT_EQ(symlink(READER_BIN, "r"), 0);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		term t(80, 12);
		t.type("cd " + dir + " && clear && " + c.run + "; echo STATUS=$?");
		t.keys("Enter");
		ASSERT_TRUE(t.keymode());
		if (!strcmp(c.name, "in the gap after the last")) {
			ASSERT_TRUE(t.shows("Short.\n"));
		} else if (strcmp(c.name, "nothing shown")) {
			ASSERT_TRUE(t.shows("012"));
		}
		t.keys("Q");
		ASSERT_TRUE(t.shows("\nSTATUS=")) << t.screen();
		ASSERT_TRUE(t.prompt());
		EXPECT_NE(t.screen().find(c.after), std::string::npos) << t.screen();
	}
}

// Texts follow each other as they are: one that ends in the middle of a
// line goes on on that line, one that ends a line leaves no blank line,
// and the run ends on a fresh line for the prompt.
TEST(Terminal, TextsFollowEachOther)
{
	NEED(lacking("tmux"));
	static const struct {
		const char *name;
		const char *args;
		const char *shown;   // after the command line, through the status
	} cases[] = {
		{ "mid-line", "a.txt b.txt", "Ab. Cd.\nSTATUS=0\n" },
		{ "a line each", "l.txt l.txt", "Ab.\nAb.\nSTATUS=0\n" },
		{ "a list", "-L list.txt", "Ab. Cd.Ab.\nSTATUS=0\n" },
		{ "into a pipe", "a.txt b.txt | cat", "Ab. Cd.STATUS=0\n" },
		// A message on the terminal has a line of its own.
		{ "a message between", "a.txt no.txt b.txt", "Ab.\nreader: no.txt: No such file or directory\nCd.\nSTATUS=1\n" },
	};
	std::string dir = scratchdir();
	writefile("a.txt", "[c20]Ab. ");
	writefile("b.txt", "Cd.");
	writefile("l.txt", "[c20]Ab.\n");
	writefile("list.txt", "a.txt 0\nb.txt 0\nl.txt 0\n");
	ASSERT_EQ(symlink(READER_BIN, "r"), 0);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		term t;
		t.type("cd " + dir);
		t.keys("Enter");
		ASSERT_TRUE(t.clear());
		t.type(std::string("./r -g 0 ") + c.args + "; echo STATUS=$?");
		t.keys("Enter");
		ASSERT_TRUE(t.shows("STATUS="));
		ASSERT_TRUE(t.prompt());
		// The first line is the command.
		std::string s = t.screen();
		s = s.substr(s.find('\n') + 1);
		EXPECT_EQ(s.substr(0, s.find("STATUS=") + 9), c.shown) << s;
	}
}

// Ctrl-C, and Ctrl-Z followed by fg: the terminal is the shell's again
// while the player is not in the foreground.
TEST(Terminal, GivenBackOnSignals)
{
	NEED(lacking("tmux"));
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
	ASSERT_TRUE(t.clear());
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
	ASSERT_TRUE(t.clear());
	t.type(READER_BIN " -g 0 t.txt");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("0123"));
	t.keys("C-c");
	ASSERT_TRUE(t.prompt());
	t.type("echo STATUS=$?; stty -a > after");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("STATUS=130"));
	ASSERT_TRUE(t.prompt());
	EXPECT_EQ(readwhole("before"), readwhole("after"));
}

// --no-keys: what is typed is neither obeyed nor echoed nor left over.
TEST(Terminal, NoKeys)
{
	NEED(lacking("tmux"));
	std::string dir = scratchdir();
	writefile("t.txt", text);
	term t;
	t.type("cd " + dir + " && clear; " READER_BIN " --no-keys -g 0 t.txt; echo STATUS=$?");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("0123"));
	t.type("q n xyzzy");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("xyz\nSTATUS=0"));
	ASSERT_TRUE(t.prompt());
	EXPECT_EQ(t.screen().find("xyzzy"), std::string::npos);
}

// At 40 columns no word is split, whatever the words' bytes; what the
// screen shows is the text's words.
TEST(Terminal, WordsNeverBreak)
{
	NEED(lacking("tmux"));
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
	NEED(lacking("tmux"));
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

// However the player comes back to the foreground (fg of a job running in
// the background, which sends no SIGCONT; after Ctrl-Z and bg; after a
// SIGSTOP from elsewhere; paused all the while), its keys work again and
// nothing typed is echoed; the terminal is the shell's again at the end.
TEST(Terminal, KeysComeBackWithTheForeground)
{
	NEED(lacking("tmux"));
	static const struct {
		const char *name;
		const char *start;   // how it is started
		const char *away;    // keys, or "STOP", that take it away
		bool paused;
	} cases[] = {
		{ "started in the background", "./r -g 0 t.txt &", "", false },
		{ "Ctrl-Z, bg", "./r -g 0 t.txt", "C-z", false },
		{ "paused, Ctrl-Z, bg", "./r -g 0 t.txt", "C-z", true },
		{ "SIGSTOP", "./r -g 0 t.txt", "STOP", false },
	};
	std::string dir = scratchdir();
	writefile("t.txt", text);
	ASSERT_EQ(symlink(READER_BIN, "r"), 0);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		term t;
		t.type("cd " + dir + " && stty -a > before");
		t.keys("Enter");
		ASSERT_TRUE(t.clear());
		t.type(c.start);
		t.keys("Enter");
		ASSERT_TRUE(t.shows("01"));
		if (*c.away) {
			ASSERT_TRUE(t.keymode());
			if (c.paused)
				t.keys("Space");
			if (!strcmp(c.away, "STOP"))
				kill(t.child(), SIGSTOP);
			else
				t.keys(c.away);
			ASSERT_TRUE(t.shows("Stopped"));
			ASSERT_TRUE(t.prompt());
			if (strcmp(c.away, "STOP")) {
				t.type("bg");
				t.keys("Enter");
				ASSERT_TRUE(t.prompt());
			}
		}
		t.type("fg; echo STATUS=$?; stty -a > after");
		t.keys("Enter");
		ASSERT_TRUE(t.keymode());
		t.type("xyzzy");
		if (c.paused)
			t.keys("Space");
		t.keys("q");
		ASSERT_TRUE(t.shows("STATUS=0"));
		ASSERT_TRUE(t.prompt());
		EXPECT_EQ(t.screen().find("xyzzy"), std::string::npos) << t.screen();
		EXPECT_EQ(readwhole("before"), readwhole("after"));
	}
}

// After Ctrl-Z and fg the text goes on where the shell left the cursor,
// at the start of a line: the words that follow fill that line, with no
// line left empty before them.
TEST(Terminal, GoesOnAtTheShellsLine)
{
	NEED(lacking("tmux"));
	std::string dir = scratchdir();
	std::string words = "[c40]";
	for (char c = 'a'; c <= 'o'; c++)
		words += std::string(6, c) + (c < 'o' ? " " : "\n");
	writefile("w.txt", words);
	term t(60, 24);
	t.type("cd " + dir + " && clear && " READER_BIN " -g 0 w.txt");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("iii"));
	t.keys("C-z");
	ASSERT_TRUE(t.prompt());
	t.type("fg");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("oooooo"));
	ASSERT_TRUE(t.prompt());
	std::string s = t.screen();
	size_t job = s.find(READER_BIN " -g 0 w.txt\n", s.find("$ fg"));
	ASSERT_NE(job, std::string::npos) << s;
	std::string next = s.substr(s.find('\n', job) + 1);
	next = next.substr(0, next.find('\n'));
	EXPECT_NE(next.find("oooooo"), std::string::npos) << s;
}

// Keys are heard while the text's source has nothing to give yet.
TEST(Terminal, KeysWhileTheSourceWaits)
{
	NEED(lacking("tmux"));
	std::string dir = scratchdir();
	term t;
	t.type("cd " + dir + " && clear && " READER_BIN
		" -g 0 <(printf '[]first\\n'; sleep 6; printf 'second\\n'); echo STATUS=$?");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("first"));
	ASSERT_TRUE(t.keymode());
	double start = seconds();
	t.keys("q");
	ASSERT_TRUE(t.shows("STATUS=0"));
	EXPECT_LT(seconds() - start, 3.0) << "q waited for the source";
}

// Paused, with hang-ups ignored, on a terminal that goes away: the player
// ends, rather than wait for a key that cannot come.
TEST(Terminal, EndsWhenTheTerminalGoes)
{
	NEED(lacking("tmux"));
	std::string dir = scratchdir();
	writefile("t.txt", text);
	pid_t pid;
	{
		term t;
		t.type("cd " + dir + " && sh -c \"trap \\\"\\\" HUP; exec " READER_BIN " -g 0 t.txt\"");
		t.keys("Enter");
		ASSERT_TRUE(t.shows("01"));
		ASSERT_TRUE(t.keymode());
		t.keys("Space");
		// Paused: the screen stands still.
		std::string was;
		for (int i = 0; i < 100 && t.screen() != was; i++) {
			was = t.screen();
			usleep(300000);
		}
		ASSERT_EQ(t.screen(), was);
		pid = t.child();
		ASSERT_GT(pid, 0);
	}
	int i;
	for (i = 0; i < 100 && kill(pid, 0) == 0; i++)
		usleep(50000);
	EXPECT_LT(i, 100) << "still there after 5 s";
	if (i == 100)
		kill(pid, SIGKILL);
}

// Every signal that ends the process by default gives the terminal back
// first, then ends it as the signal does; so does a reader of the pipe
// that leaves, quietly. (SIGINT, after which the shell runs no more of the
// line, is tried above.)
TEST(Terminal, GivenBackBeforeDeath)
{
	NEED(lacking("tmux"));
	static const int sigs[] = { SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGUSR1, SIGUSR2, SIGALRM,
		SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF, SIGTERM, SIGHUP, 0 };
	std::string dir = scratchdir();
	writefile("t.txt", text);
	term t;
	t.type("cd " + dir + " && ulimit -c 0 && stty -a > before");
	t.keys("Enter");
	ASSERT_TRUE(t.prompt());
	for (int sig : sigs) {
		SCOPED_TRACE(sig ? strsignal(sig) : "a reader that leaves");
		ASSERT_TRUE(t.clear());
		// Under sh, which puts back no terminal a job left as it was, as
		// bash does for one that a signal ended.
		t.type(sig ? "sh -c \"" READER_BIN " -g 0 t.txt; echo STATUS=\\$?; stty -a > after\"" :
			     "sh -c \"" READER_BIN " -g 0 t.txt | head -c 3; echo; echo STATUS=0; stty -a > after\"");
		t.keys("Enter");
		ASSERT_TRUE(t.shows(sig ? "01" : "012"));
		ASSERT_TRUE(t.keymode());
		if (sig) {
			(void)!system(("pkill -" + std::to_string(sig) + " -P " + std::to_string(t.child())).c_str());
		}
		ASSERT_TRUE(t.shows("STATUS=" + std::to_string(sig ? 128 + sig : 0) + "\n"));
		ASSERT_TRUE(t.prompt());
		EXPECT_EQ(readwhole("before"), readwhole("after"));
	}
}

// Moves, in a real terminal: right after any of them, made while
// paused, the screen shows what straight playback of the text up to the
// place the move went to shows there, row for row, and the cursor after
// it; whether what was typed since was erased or the screen drawn again.
// Each key comes in a pause that follows a word of the text.
static const char moving[] =
	"[c1]The first sentence is long enough to wrap at forty columns, and more. Second one here. "
	"Third one follows right now bravo[p800], and it ends. Fourth here.\n"
	"\n"
	"[c2s5]Golf[p800] starts a new paragraph with its first sentence. Then another charlie[p800] one "
	"comes. And more text, to fill the screen so that it scrolls away, row after row, until the "
	"top is gone. Last sentence of the paragraph delta[p800] here.\n"
	"\n"
	"[]Alpha[p800] is a part at full speed, long enough to run past the screen's rows, and then some "
	"more words to fill them up. [c1]Then[p800] back to pace echo[p800] for a while. Final foxtrot[p800] words.\n";

struct move {
	const char *name;
	const char *after;   // the word the keys follow, paused after it
	const char *keys;    // as tmux send-keys takes them
	const char *to;      // where the text the move goes to goes on: its first
	                     // bytes there, "" for its start
};

// The screen and the cursor, without the status row when there is one.
static std::string
textrows(const std::string &s, bool bar)
{
	if (!bar)
		return s;
	size_t cur = s.rfind('\n', s.size() - 2) + 1, last = s.rfind('\n', cur - 2);
	return s.substr(0, last + 1) + s.substr(cur);
}

static void
movesshow(const char *text, int cols, int rows, const std::vector<move> &moves, const char *prep = "",
	const char *opts = "")
{
	NEED(lacking("tmux"));
	bool bar = strstr(opts, "--status");
	std::string dir = scratchdir();
	std::string cmd = std::string("cd ") + dir + " && " + prep + " clear; " READER_BIN " -g 0 " + opts + " ";
	for (const move &m : moves) {
		SCOPED_TRACE(std::string(m.name) + " at " + std::to_string(cols) + "x" + std::to_string(rows) + " " + opts);
		// Straight playback of the text up to that place, fast, and a
		// pause that does not end.
		std::string cut(text);
		ASSERT_NE(cut.find(m.to), std::string::npos) << m.to;
		cut = cut.substr(0, cut.find(m.to)) + "[p999999999]";
		writefile("t.txt", cut);
		std::string straight;
		{
			term t(cols, rows);
			t.type(cmd + "-s 64 t.txt");
			t.keys("Enter");
			ASSERT_TRUE(t.keymode());
			straight = textrows(t.still(), bar);
		}
		writefile("t.txt", text);
		term t(cols, rows);
		t.type(cmd + "t.txt");
		t.keys("Enter");
		ASSERT_TRUE(t.shows(m.after));
		ASSERT_TRUE(t.keymode());
		t.keys("Space");
		// Still for longer than the pause after the word: paused there.
		std::string paused = textrows(t.still(1500), bar);
		std::string shown = paused.substr(0, paused.rfind('\n', paused.size() - 2));
		shown.erase(shown.find_last_not_of("\n ") + 1);
		ASSERT_GE(shown.size(), strlen(m.after));
		ASSERT_EQ(shown.substr(shown.size() - strlen(m.after)), m.after) << "paused past the word\n" << paused;
		t.keys(m.keys);
		for (int i = 0; i < 200 && textrows(t.screen() + t.cursor(), bar) != straight; i++)
			usleep(50000);
		EXPECT_EQ(textrows(t.still(), bar), straight);
	}
}

static const std::vector<move> back = {
	{ "a sentence back", "bravo", "b", "Third one" },
	{ "two back", "bravo", "b b", "Second one" },
	{ "five back, scrolled off", "charlie", "Left Left Left Left Left", "Second one" },
	{ "a paragraph back", "charlie", "Up", "Golf" },
	{ "two paragraphs back, scrolled off", "echo", "PgUp PgUp", "Golf" },
	{ "the text's start, after a run at full speed", "echo", "Home", "" },
	{ "a sentence back after the run at full speed", "echo", "b", "[c1]Then" },
	{ "the start with <", "echo", "'<'", "" },
	{ "a sentence back, then a paragraph", "bravo", "b Up", "" },
	{ "two characters back", "bravo", ", ,", "vo[p800]" },
	{ "two paragraphs back from the next one's first word", "Alpha", "Up Up", "Golf" },
};

static const std::vector<move> on = {
	{ "the rest of the sentence", "bravo", "f", "Fourth" },
	{ "the rest of the paragraph", "bravo", "Down", "[c2s5]" },
	{ "on twice", "bravo", "Right PgDn", "[c2s5]Golf" },
	{ "back, then on", "charlie", "Up Down", "[]Alpha" },
};

// A few cases a test, so that they run side by side.
static std::vector<move>
some(const std::vector<move> &all, size_t from, size_t n)
{
	return std::vector<move>(all.begin() + from, all.begin() + std::min(all.size(), from + n));
}

TEST(Terminal, MovesBack80a) { movesshow(moving, 80, 6, some(back, 0, 4)); }
TEST(Terminal, MovesBack80b) { movesshow(moving, 80, 6, some(back, 4, 4)); }
TEST(Terminal, MovesBack80c) { movesshow(moving, 80, 6, some(back, 8, 3)); }
TEST(Terminal, MovesBack40a) { movesshow(moving, 40, 10, some(back, 0, 4)); }
TEST(Terminal, MovesBack40b) { movesshow(moving, 40, 10, some(back, 4, 4)); }
TEST(Terminal, MovesBack40c) { movesshow(moving, 40, 10, some(back, 8, 3)); }
TEST(Terminal, MovesOn) { movesshow(moving, 40, 10, on); }
// With --clear the player knows where the text began on the screen, and
// erases where that gives straight playback's screen.
TEST(Terminal, MovesBackCleared) { movesshow(moving, 40, 10, some(back, 0, 5), "", "--clear"); }

// Drawn again when the place scrolled off, deep in the text: the screen's
// rows above it are the last that straight playback leaves there.
TEST(Terminal, MovesRedraw)
{
	movesshow(moving, 30, 6, { { "a paragraph back, scrolled off", "foxtrot", "Up", "[]Alpha" },
		{ "two paragraphs back, scrolled off", "foxtrot", "Up Up", "[c2s5]Golf" } });
}

// Paragraphs of three sentences at 80x24, the move back less than a
// screenful but with the screen scrolled since: every row above the place
// is there; with the status row, one fewer.
static std::string
paragraphs()
{
	std::string t = "[c1]";
	for (int i = 1; i <= 30; i++)
		t += "Paragraph " + std::to_string(i) + " begins with a first sentence that is long enough to wrap "
			"around. Its second sentence is here. And a third one ends it, number" + std::to_string(i) +
			(i == 18 ? "[p800]" : "") + ".\n\n";
	return t;
}

TEST(Terminal, MovesBackAFewParagraphs)
{
	std::string t = paragraphs();
	std::vector<move> m = { { "six paragraphs back", "number18", "Up Up Up Up Up Up", "Paragraph 13 " } };
	movesshow(t.c_str(), 80, 24, m);
	movesshow(t.c_str(), 80, 24, m, "", "--status");
}

// In a scrambled text, and in one of wide characters.
TEST(Terminal, MovesScrambled)
{
	movesshow(moving, 40, 10, { back[1], back[3], on[0] },
		PACEKIT_BIN " scramble -o s.txt t.txt && mv s.txt t.txt &&");
}

TEST(Terminal, MovesWide)
{
	static const char wide[] =
		"[c2]\xe6\x96\x87\xe5\xad\x97\xe3\x81\xaf\xe5\xb9\x85\xe3\x81\x8c\xe4\xba\x8c\xe3\x81\xa4\xe3\x80\x82 "
		"Words and \xe4\xb8\x96\xe7\x95\x8c between them, wrapping at forty columns here. "
		"Another \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e sentence bravo[p800] goes on. The charlie[p800] end.\n";
	movesshow(wide, 40, 10, { { "a sentence back", "bravo", "b", "Another" },
		{ "two back", "bravo", "b b", "" }, { "the rest of the sentence", "bravo", "f", "The charlie" } });
}

// Into a file, with keys from the terminal: what was written cannot be
// taken back, so back moves do nothing; forward moves write at once what
// they skip. The bytes are the text's own either way.
TEST(Terminal, MovesIntoAFile)
{
	NEED(lacking("tmux"));
	std::string dir = scratchdir();
	writefile("t.txt", "[c20]One two three. Four five[p800] six. Seven eight nine. Ten.\n\nEleven twelve[p800]. "
		"Thirteen.\n");
	ASSERT_EQ(shell(READER_BIN " -g 0 t.txt > straight").status, 0);
	term t;
	t.type("cd " + dir + " && " READER_BIN " -g 0 t.txt > out; echo STATUS=$?");
	t.keys("Enter");
	ASSERT_TRUE(t.keymode());
	for (int i = 0; i < 200 && readwhole("out").find("five") == std::string::npos; i++)
		usleep(20000);
	t.keys("b Left Up Home");
	t.keys("f");
	for (int i = 0; i < 200 && readwhole("out").find("twelve") == std::string::npos; i++)
		usleep(20000);
	t.keys("Down");
	ASSERT_TRUE(t.shows("STATUS=0"));
	EXPECT_EQ(readwhole("out"), readwhole("straight"));
}

// A search, typed at the prompt: the screen right after Enter is
// straight playback's at the start of the sentence that holds the word,
// paused there as it was; or at the word, in the sentence being typed;
// or, found only before, at its sentence from the text's start.
static const char searched[] =
	"[c1]The first sentence is long enough to wrap at forty columns, and more. Second one here. "
	"Third one follows right now bravo[p800], and it ends. Fourth here.\n"
	"\n"
	"[c2s5]Golf[p800] starts a new paragraph with its first sentence. Then another charlie[p800] one "
	"comes. A cut wo[p1]rd is here. Some \xc3\x89lan and more text, to fill the screen so that it scrolls "
	"away, row after row, until the top is gone. Last sentence delta[p800] here at the end.\n";

static const std::vector<move> search = {
	{ "found ahead", "bravo", "/ c h a r l i e Enter", "Then another" },
	{ "found later in the sentence being typed", "bravo", "/ e n d s Enter", "ends. Fourth" },
	{ "a word cut by markup", "bravo", "/ w o r d Enter", "A cut" },
	{ "letters folded", "bravo", "/ \xc3\xa9 L A N Enter", "Some " },
	{ "blanks as one, across a line's end", "bravo", "/ h e r e . Space Space g o l f Enter", "Fourth here" },
	{ "the same again", "bravo", "/ o n e Enter / Enter", "Some " },
	{ "edited", "bravo", "/ c h x BSpace a r l i e Enter", "Then another" },
	{ "given up", "bravo", "/ c h a r Escape", "[p800], and it" },
	{ "at the end: the word ahead", "delta", "/ e n d Enter", "end.\n" },
	{ "found more than a screenful ahead", "bravo", "/ d e l t a Enter", "Last sentence" },
};
// These say so on the bottom row, which the status row keeps.
static const std::vector<move> searchsays = {
	{ "found only behind: from the start", "charlie", "/ b r a v o Enter", "Third one" },
	{ "not found: it stays", "bravo", "/ z z z Enter", "[p800], and it" },
	{ "at the end: the word only behind", "delta", "/ s e n t e n c e Enter", "" },
};

TEST(Terminal, Search40a) { movesshow(searched, 40, 10, some(search, 0, 5)); }
TEST(Terminal, Search40b) { movesshow(searched, 40, 10, some(search, 5, 4)); }
TEST(Terminal, SearchSays) { movesshow(searched, 40, 10, searchsays, "", "--status"); }
TEST(Terminal, SearchStatusRow)
{
	movesshow(searched, 80, 6, { search[0], search[1], search[2], search[3], search[9] }, "", "--status");
}
// Where the text has reached the bottom row, the row the prompt takes
// is given back to it after: the screen is straight playback's again.
TEST(Terminal, SearchAtTheBottom)
{
	movesshow(searched, 40, 6, { search[1], search[7], search[8], search[0], search[9] });
}

// What the search says stays on the bottom row until a key, which gives
// the hidden row back with the screen as it was; from a pipe still open,
// only what has come is searched.
TEST(Terminal, SearchSaysSo)
{
	NEED(lacking("tmux"));
	static const struct {
		const char *run;     // after the player's options
		const char *after;   // paused after this word
		const char *word;
		const char *says;
		bool stays;          // the text where it was
	} cases[] = {
		{ "t.txt", "bravo", "zzz", " /zzz: not found", true },
		{ "--status t.txt", "charlie", "bravo", " /bravo: none ahead, from the start", false },
		{ "- < t.txt", "bravo", "zzz", " /zzz: not found", true },
		{ "- < fifo", "bravo", "zzz", " /zzz: not found in what has come", true },
	};
	std::string dir = scratchdir();
	writefile("t.txt", searched);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.run);
		unlink("fifo");
		ASSERT_EQ(mkfifo("fifo", 0600), 0);
		term t(40, 10);
		t.type("cd " + dir + " && { cat t.txt; sleep 30; } > fifo & cd " + dir + " && clear && " READER_BIN
			" -g 0 " + c.run);
		t.keys("Enter");
		ASSERT_TRUE(t.shows(c.after));
		ASSERT_TRUE(t.keymode());
		t.keys("Space");
		std::string before = t.still(1500);
		t.keys("/");
		t.type(c.word);
		// The prompt, on the bottom row, the text paused above it.
		ASSERT_TRUE(t.shows("/" + std::string(c.word)));
		std::string p = t.still();
		size_t row = p.rfind('\n', p.rfind('\n', p.size() - 2) - 1) + 1;
		EXPECT_EQ(p.substr(row, strlen(c.word) + 2), "/" + std::string(c.word) + "\n") << p;
		EXPECT_EQ(p.substr(0, p.find(c.after)), before.substr(0, before.find(c.after)));
		t.keys("Enter");
		ASSERT_TRUE(t.shows(c.says)) << t.screen();
		std::string s = t.screen();
		s.erase(s.find_last_not_of("\n") + 1);
		EXPECT_EQ(s.substr(s.rfind('\n') + 1).substr(0, strlen(c.says)), c.says);
		EXPECT_NE(t.still(), before) << "the message went without a key";
		if (!c.stays)
			continue;
		t.keys("x");
		EXPECT_TRUE(t.becomes(before)) << t.screen();
	}
}

// From a pipe still open, a word in what has come is found as in a file.
TEST(Terminal, SearchAPipe)
{
	NEED(lacking("tmux"));
	std::string dir = scratchdir();
	writefile("t.txt", searched);
	ASSERT_EQ(mkfifo("fifo", 0600), 0);
	term t(40, 10);
	t.type("cd " + dir + " && { cat t.txt; sleep 30; } > fifo & cd " + dir + " && clear && " READER_BIN " -g 0 - < fifo");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("bravo"));
	ASSERT_TRUE(t.keymode());
	t.keys("Space");
	t.still(1500);
	t.keys("/");
	t.type("charlie");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("Golf starts"));
	std::string s = t.still();
	s.erase(s.find_last_not_of("\n", s.rfind('\n', s.size() - 2)) + 1);
	EXPECT_EQ(s.substr(s.size() - strlen("first sentence.")), "first sentence.") << s;
}

TEST(Terminal, SearchScrambled)
{
	movesshow(searched, 40, 10, { search[0], search[1], search[2], searchsays[0] },
		PACEKIT_BIN " scramble -o s.txt t.txt && mv s.txt t.txt &&", "--status");
}

TEST(Terminal, SearchWide)
{
	static const char wide[] =
		"[c2]\xe6\x96\x87\xe5\xad\x97\xe3\x81\xaf\xe5\xb9\x85\xe3\x81\x8c\xe4\xba\x8c\xe3\x81\xa4\xe3\x80\x82 "
		"Words and bravo[p800] between them, wrapping at forty columns here. "
		"Another \xe6\x97\xa5\xe6\x9c\xac\xe8\xaa\x9e sentence goes on. The \xe4\xb8\x96\xe7\x95\x8c end.\n";
	movesshow(wide, 40, 10, { { "ahead", "bravo", "/ \xe4\xb8\x96 \xe7\x95\x8c Enter", "The " },
		{ "behind", "bravo", "/ \xe5\xb9\x85 Enter", "" } }, "", "--status");
}

// End, and G, however the terminal sends it: the rest of the text at
// once, paused as it was; into a file, written at once.
TEST(Terminal, End)
{
	static const std::vector<move> ends = {
		{ "End", "bravo", "End", "[]" },
		{ "G", "charlie", "G", "[]" },
		{ "ESC [ F", "bravo", "-H 1b 5b 46", "[]" },
		{ "ESC [ 4 ~", "bravo", "-H 1b 5b 34 7e", "[]" },
		{ "ESC [ 8 ~", "bravo", "-H 1b 5b 38 7e", "[]" },
		{ "ESC O F", "bravo", "-H 1b 4f 46", "[]" },
	};
	std::string t = std::string(searched) + "[]";   // where its end is
	movesshow(t.c_str(), 40, 10, ends);
}

TEST(Terminal, EndIntoAFile)
{
	NEED(lacking("tmux"));
	std::string dir = scratchdir();
	writefile("t.txt", "[c20]One two three. Four five[p800] six.\n\nSeven eight[p5000] nine. Ten.\n");
	ASSERT_EQ(shell(READER_BIN " -g 0 t.txt > straight").status, 0);
	term t;
	t.type("cd " + dir + " && " READER_BIN " -g 0 t.txt > out; echo STATUS=$?");
	t.keys("Enter");
	ASSERT_TRUE(t.keymode());
	for (int i = 0; i < 200 && readwhole("out").find("five") == std::string::npos; i++)
		usleep(20000);
	double key = seconds();
	t.keys("End");
	ASSERT_TRUE(t.shows("STATUS=0"));
	EXPECT_LT(seconds() - key, 4.0) << "the pause was waited out";
	EXPECT_EQ(readwhole("out"), readwhole("straight"));
}

// How many letters of the alphabet the screen shows in a row.
static size_t
letters(const std::string &s)
{
	size_t at = s.find("abc");
	if (at == std::string::npos)
		return 0;
	size_t n = 0;
	while (at + n < s.size() && s[at + n] == (char)('a' + n))
		n++;
	return n;
}

// '.' while paused: each press shows one character more, counted on the
// screen right after it, and the text stays paused there.
static void
stepshow(const char *args)
{
	NEED(lacking("tmux"));
	std::string dir = scratchdir();
	writefile("slow.txt", "[c400]abcdefghijklmnopqrstuvwxyz\n");
	term t;
	t.type("cd " + dir + " && clear && " READER_BIN " -g 0 " + args + "; echo STATUS=$?");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("abc"));
	ASSERT_TRUE(t.keymode());
	t.keys("Space");
	// Paused: the screen stands still for three characters' time.
	size_t n = letters(t.still(1200));
	ASSERT_GE(n, 3u);
	ASSERT_LT(n, 26u - 3);
	for (int press = 1; press <= 3; press++) {
		t.keys(".");
		std::string s;
		for (int i = 0; i < 250 && letters(s = t.screen()) == n + press - 1; i++)
			usleep(20000);
		EXPECT_EQ(letters(s), n + press) << "after press " << press << ":\n" << s;
		EXPECT_EQ(letters(t.still(1200)), n + press) << "after press " << press << ", paused";
	}
	t.keys("q");
	ASSERT_TRUE(t.shows("STATUS=0"));
}

TEST(Terminal, StepWhilePaused) { stepshow("slow.txt"); }
TEST(Terminal, StepWhilePausedWithTheStatusRow) { stepshow("--status slow.txt"); }
TEST(Terminal, StepWhilePausedIntoAPipe) { stepshow("slow.txt | cat"); }

// A forward move in a long pause: the rest of the sentence at once, and
// the next at the text's pace, long before the pause would have ended.
TEST(Terminal, OnInAPause)
{
	NEED(lacking("tmux"));
	static const struct {
		const char *key;
		const char *text;
		const char *end;   // the text's last words
	} cases[] = {
		{ "f", "[c10]Hello there[p5000] world. Next sentence.\n", "world. Next sentence." },
		{ "Down", "[c10]Hello there[p5000] world.\n\nNext paragraph.\n", "Next paragraph." },
	};
	std::string dir = scratchdir();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.key);
		writefile("p.txt", c.text);
		term t;
		t.type("cd " + dir + " && clear && " READER_BIN " -g 0 p.txt; echo STATUS=$?");
		t.keys("Enter");
		ASSERT_TRUE(t.shows("there"));
		ASSERT_TRUE(t.keymode());
		double key = seconds();
		t.keys(c.key);
		ASSERT_TRUE(t.shows(c.end));
		EXPECT_LT(seconds() - key, 2.0) << "the pause was waited out";
		ASSERT_TRUE(t.shows("STATUS=0"));
	}
}

// A back press soon after the one before goes on from where that one
// went, though the text typed on meanwhile: to the sentence before, whose
// pause then holds the screen.
TEST(Terminal, BackTwiceSoonAfter)
{
	NEED(lacking("tmux"));
	std::string dir = scratchdir();
	writefile("s.txt", "[c40]First one. [p2000]Second one. Third one goes on for a while, and then on and on "
			   "until the end.\n");
	term t(80, 12);
	t.type("cd " + dir + " && clear && " READER_BIN " -g 0 s.txt; echo STATUS=$?");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("Third one g"));
	ASSERT_TRUE(t.keymode());
	t.keys("b");
	usleep(200000);   // the time between the presses, which the test is about
	t.keys("b");
	EXPECT_TRUE(t.last("First one.")) << t.screen();
	ASSERT_TRUE(t.shows("STATUS=0"));
}

// A terminal whose terminfo entry cannot move the cursor back or erase
// (dumb, an editor's shell buffer; one not known; none named) gets the
// bytes a pipe would, laid out for its width: back moves and the status
// row do nothing, '?' prints the keys as lines between the text's, and
// --clear says once that it cannot. What the player writes, as the
// terminal gets it, holds no control but line ends.
TEST(Terminal, NoControlsWithoutThem)
{
	NEED(lacking("tmux"));
	static const char *const terms[] = { "TERM=dumb", "TERM=no-such-terminal", "-u TERM" };
	std::string dir = scratchdir();
	writefile("d.txt", "[c30]One two three. Four five[p800] six. Seven eight nine.\n");
	// The keys that do something here, each group's name above them.
	std::string keys = keyslisted("\r\n");
	ASSERT_NE(keys.find("quit:\r\n  q or Q: "), std::string::npos);
	ASSERT_EQ(keys.find("view:"), std::string::npos);
	for (const char *e : terms) {
		SCOPED_TRACE(e);
		term t(100, 24);   // the keys' lines unwrapped
		t.type("cd " + dir + " && clear");
		t.keys("Enter");
		ASSERT_TRUE(t.prompt());
		unlink("bytes");
		t.tmux("pipe-pane -o -t 0 'cat >> " + dir + "/bytes'");
		// The markers split in the command, so that only its output
		// has them whole.
		t.type(std::string("printf \"ST\"\"ART\\n\"; env ") + e + " " READER_BIN
			" --status --clear -g 0 d.txt d.txt 2> err; printf \"DO\"\"NE\\n\"");
		t.keys("Enter");
		ASSERT_TRUE(t.shows("Four five"));
		ASSERT_TRUE(t.keymode());
		t.keys("b Left Up Home g '<' , o '?'");
		std::string all;
		for (int i = 0; i < 500 && all.find("DONE\r\n") == std::string::npos; i++) {
			usleep(20000);
			all = readwhole("bytes");
		}
		size_t from = all.find("START\r\n"), to = all.find("DONE\r\n");
		ASSERT_NE(from, std::string::npos) << all;
		ASSERT_NE(to, std::string::npos) << all;
		std::string out = all.substr(from + 7, to - from - 7);
		EXPECT_EQ(out, "One two three. Four five\r\n" + keys + " six. Seven eight nine.\r\n"
			       "One two three. Four five six. Seven eight nine.\r\n") << out;
		EXPECT_EQ(readwhole("err"), "reader: --clear: the terminal cannot clear its screen (no clear in a terminfo entry "
					    "for TERM); each text starts on a line of its own\n");
		t.tmux("pipe-pane -t 0");
	}
}

// Q says where it kept the place once the terminal is given back, on the
// line above the shell's prompt, the status row gone; a run without -r
// says a place is kept as it starts, in the status row when it is shown,
// else on a line of its own, once.
TEST(Terminal, SaysWhereThePlaceIsKept)
{
	NEED(lacking("tmux"));
	std::string dir = scratchdir();
	std::string text = "[c30]";
	for (int i = 1; i <= 40; i++)
		text += "Sentence " + std::to_string(i) + " is here. ";
	writefile("t.txt", text);
	std::string cmd = "cd " + dir + " && clear; XDG_STATE_HOME=" + dir + "/state " READER_BIN " -g 0 ";
	term t(80, 24);
	t.type(cmd + "--status t.txt");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("Sentence 3 "));
	t.keys("Q");
	ASSERT_TRUE(t.prompt());
	std::string places = readwhole(dir + "/state/reader/places");
	int64_t at = atoll(places.c_str());
	std::string share = std::to_string((at - 5) * 100 / ((int64_t)text.size() - 5)) + "%";
	std::string kept = "reader: t.txt: place kept at " + share + "; -r starts a sentence before it";
	std::string screen = t.screen();
	EXPECT_NE(screen.find(kept + "\n$"), std::string::npos) << screen;
	EXPECT_EQ(screen.find(" t.txt  "), std::string::npos) << screen;

	std::string is = "t.txt: a place is kept at " + share + "; -r starts a sentence before it";
	t.type(cmd + "--status t.txt");
	t.keys("Enter");
	ASSERT_TRUE(t.shows(" " + is)) << t.screen();
	EXPECT_EQ(t.screen().find("reader: " + is), std::string::npos) << t.screen();
	t.keys("q");
	ASSERT_TRUE(t.prompt());
	t.clear();
	t.type(cmd + "t.txt");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("reader: " + is + "\nSentence 1")) << t.screen();
	t.keys("q");
	ASSERT_TRUE(t.prompt());
	screen = t.screen();
	EXPECT_EQ(screen.find("reader: " + is), screen.rfind("reader: " + is)) << screen;
	EXPECT_EQ(readwhole(dir + "/state/reader/places"), places);
}

// A text the player starts from elsewhere than where its screen would
// begin (-r, or '<' to the one before) shows at once what straight
// playback shows there: all the screen's rows, not the place alone on a
// blank screen, nor the text below the one before. Each starts at a
// pause, in which the screen is taken.
TEST(Terminal, StartsElsewhereAsStraightPlayback)
{
	NEED(lacking("tmux"));
	std::string paras = paragraphs();
	paras.insert(paras.find("Its second sentence is here. And a third one ends it, number18"), "[p2000]");
	paras.replace(paras.find("[p800]"), 6, "[p999999999]");
	static const struct {
		const char *name;
		bool paras;          // t.txt: the paragraphs, else what text says
		const char *text;
		const char *first;   // the run that leaves it there
		const char *wait;    // ...what it shows before the keys
		const char *keys;    // ...the keys, once it stands still
		const char *then;    // the run that starts it there, if another
		const char *to;      // where it starts, in t.txt
	} cases[] = {
		{ "resume", true, "", "t.txt", "number18", "Q", "-r t.txt",
			"[p2000]Its second sentence is here. And a third one ends it, number18" },
		{ "before", false, "[p2000][c1]The first text is here.\n", "t.txt u.txt", "is here.", "'<'",
			nullptr, "" },
	};
	std::string dir = scratchdir();
	writefile("u.txt", "[p999999999]The next text.\n");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::string cmd = "cd " + dir + " && clear; XDG_STATE_HOME=" + dir + "/" + c.name + " " READER_BIN " -g 0 ";
		std::string text = c.paras ? paras : c.text;
		writefile("t.txt", text.substr(0, text.find(c.to)) + "[p999999999]");
		std::string straight;
		{
			term t(80, 24);
			t.type(cmd + "t.txt");
			t.keys("Enter");
			ASSERT_TRUE(t.keymode());
			straight = t.still();
		}
		writefile("t.txt", text);
		term t(80, 24);
		t.type(cmd + c.first);
		t.keys("Enter");
		ASSERT_TRUE(t.shows(c.wait));
		t.still();
		t.keys(c.keys);
		if (c.then) {
			ASSERT_TRUE(t.prompt());
			t.type(cmd + c.then);
			t.keys("Enter");
		}
		EXPECT_TRUE(t.becomes(straight)) << straight;
		EXPECT_EQ(t.still(), straight);
	}
}

// Moves typed as a text ends, in the gap after it, were for that text:
// none is made in the next one, which starts at its pace, its first
// sentence typed rather than given at once.
TEST(Terminal, MovesInTheGap)
{
	NEED(lacking("tmux"));
	std::string dir = scratchdir();
	// Nothing waits after a's line end: with the cursor below it, a has
	// ended and the gap begun.
	writefile("a.txt", "[c30]First text here.[c0]\n");
	writefile("b.txt", "[c60]Second one goes. And more there.\n");
	for (const char *key : { "f", "Down", "End", "G", "b", "Up" }) {
		SCOPED_TRACE(key);
		term t(60, 10);
		t.type("cd " + dir + " && clear && " READER_BIN " -g 1500 a.txt b.txt; echo STATUS=$?");
		t.keys("Enter");
		ASSERT_TRUE(t.shows("here."));
		for (int i = 0; i < 200 && t.cursor().compare(0, 4, "0,1\n"); i++)
			usleep(20000);
		ASSERT_EQ(t.cursor(), "0,1\n") << t.screen();
		t.keys(key);
		ASSERT_TRUE(t.shows("Second"));
		std::string s = t.screen();
		EXPECT_EQ(s.find("goes."), std::string::npos) << s;
		ASSERT_TRUE(t.shows("STATUS=0"));
		EXPECT_NE(t.screen().find("First text here.\nSecond one goes. And more there."), std::string::npos)
			<< t.screen();
	}
}
