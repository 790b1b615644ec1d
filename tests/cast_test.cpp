// pacekit cast: asciicast v2 recordings of a text at its exact pace, and
// what a real client makes of them.
#include <gtest/gtest.h>
#include <math.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fake.h"

static ran
pacekit(const std::string &args)
{
	return shell(PACEKIT_BIN " " + args);
}

static std::vector<std::string>
lines(const std::string &s)
{
	std::vector<std::string> v;
	for (size_t a = 0, b; a < s.size(); a = b + 1) {
		b = s.find('\n', a);
		v.push_back(s.substr(a, b - a));
		if (b == std::string::npos)
			break;
	}
	return v;
}

// The header, then an event for each clock reading at which characters
// go out, at its time in seconds, and one to end the final gap.
TEST(Cast, Recording)
{
	scratchdir();
	writefile("t.txt", "[c1000]a\"\\\\\t\nb");
	ran r = pacekit("cast --gap 500 --title 'A \"t\"' t.txt");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	std::vector<std::string> l = lines(r.out);
	ASSERT_EQ(l.size(), 8u) << r.out;
	EXPECT_EQ(l[0].substr(0, 53), "{\"version\": 2, \"width\": 80, \"height\": 24, \"timestamp\"");
	EXPECT_NE(l[0].find(", \"idle_time_limit\": 2, \"title\": \"A \\\"t\\\"\", "
		"\"env\": {\"TERM\": \"xterm-256color\"}}"), std::string::npos) << l[0];
	std::vector<std::string> events(l.begin() + 1, l.end());
	EXPECT_EQ(events, (std::vector<std::string>{
		"[1.000000, \"o\", \"a\"]",
		"[2.000000, \"o\", \"\\\"\"]",
		"[3.000000, \"o\", \"\\\\\"]",
		"[4.000000, \"o\", \"\\t\"]",
		"[5.000000, \"o\", \"\\r\\n\"]",
		"[6.000000, \"o\", \"b\"]",
		"[7.505495, \"o\", \"\"]",   // b's 1000 ms and the gap, 1.5 s: the longest wait
	}));
}

// The title, given or the files' names, is UTF-8 whatever the bytes.
TEST(Cast, Title)
{
	static const struct {
		const char *args, *title;
	} cases[] = {
		{ "a.txt caf\xe9.txt", "a.txt caf\xc3\xa9.txt" },
		{ "--title 'cr\xc3\xa8me \xe9' a.txt", "cr\xc3\xa8me \xc3\xa9" },
		{ "--title '' a.txt", "" },
	};
	scratchdir();
	writefile("a.txt", "a");
	writefile("caf\xe9.txt", "b");
	for (const auto &t : cases) {
		SCOPED_TRACE(t.args);
		ran r = pacekit("cast --gap 0 " + std::string(t.args));
		EXPECT_EQ(r.status, 0) << r.err;
		EXPECT_NE(r.out.find(", \"title\": \"" + std::string(t.title) + "\", \"env\""),
			std::string::npos) << r.out.substr(0, r.out.find('\n'));
	}
}

// Random delays are drawn as the player draws them: within their bounds.
TEST(Cast, RandomDelays)
{
	scratchdir();
	writefile("t.txt", "[cR500/100]abcdefghij");
	ran r = pacekit("cast --gap 0 t.txt");
	std::vector<std::string> l = lines(r.out);
	ASSERT_EQ(l.size(), 12u);
	double before = 0;
	for (size_t i = 1; i < l.size(); i++) {
		double t = atof(l[i].c_str() + 1);
		EXPECT_GE(t - before, 0.400 - 0.011) << l[i];
		EXPECT_LE(t - before, 0.599 + 0.011) << l[i];
		before = t;
	}
}

// Words wrap at --cols as on a terminal of that width; the longest wait
// sets the idle limit, unless --idle-limit says.
TEST(Cast, ColumnsAndIdleLimit)
{
	scratchdir();
	writefile("t.txt", "[c100]hello world[p5000] x");
	ran r = pacekit("cast --cols 11 --rows 5 t.txt");
	EXPECT_NE(r.out.find("\"width\": 11, \"height\": 5,"), std::string::npos);
	EXPECT_NE(r.out.find("\"idle_time_limit\": 6,"), std::string::npos);
	EXPECT_NE(r.out.find("[1.109890, \"o\", \"\\b\\b\\b\\b    \\r\\nworld\"]"), std::string::npos) << r.out;
	r = pacekit("cast --idle-limit 2.5 --speed 2 t.txt");
	EXPECT_NE(r.out.find("\"idle_time_limit\": 2.5,"), std::string::npos);
	EXPECT_NE(r.out.find("[0.054945, \"o\", \"h\"]"), std::string::npos) << r.out;
}

TEST(Cast, Errors)
{
	static const struct {
		const char *args;
		int status;
		const char *err;
	} cases[] = {
		{ "cast -o out.cast t.txt missing.txt", 1, "pacekit: missing.txt: No such file or directory\n" },
		{ "cast --cols 0 t.txt", 2, "pacekit: '0' is no number of columns or rows from 1 to 1000\n" },
		{ "cast --speed 100 t.txt", 2, "pacekit: '100' is no speed from 0.0625 to 64\n" },
		{ "cast --gap x t.txt", 2, "pacekit: 'x' is no whole number of milliseconds\n" },
		{ "cast", 2, "pacekit: no FILE given\n" },
		{ "stats --cols=5 t.txt", 2, "pacekit: unknown option '--cols=5'\n" },
	};
	scratchdir();
	writefile("t.txt", "x");
	for (const auto &t : cases) {
		SCOPED_TRACE(t.args);
		ran r = pacekit(t.args);
		EXPECT_EQ(r.status, t.status);
		EXPECT_EQ(r.err.substr(0, strlen(t.err)), t.err);
	}
	struct stat sb;
	EXPECT_NE(stat("out.cast", &sb), 0) << "a recording was left";
}

// Accents in both encodings, a line to wrap at forty columns, and an
// escape sequence that a terminal must not obey.
static const char wrapped[] =
	"[c5w20]caf\xc3\xa9 \xab cr\xe8me \xbb, a line long enough to wrap at forty columns.\n"
	"\x1b\\[31m not red \xe2\x82\xac\n";

// Debian's asciinema gives back what the player shows on a terminal of the
// same width, and plays the recording to its end. Both open /dev/tty, so
// they run on a pseudo-terminal.
TEST(Cast, RealClient)
{
	if (!have("asciinema"))
		GTEST_SKIP() << "no asciinema";
	scratchdir();
	writefile("t.txt", wrapped);
	ASSERT_EQ(pacekit("cast --cols 40 -o t.cast t.txt").status, 0);
	ran shown = shell("script -qec 'stty cols 40 rows 24; " READER_BIN " --no-keys -g 0 t.txt' /dev/null");
	ran catted = shell("script -qec 'stty -opost; asciinema cat t.cast' /dev/null");
	EXPECT_EQ(catted.status, 0) << catted.err;
	EXPECT_EQ(catted.out, shown.out);
	EXPECT_NE(shown.out.find("\r\n"), shown.out.rfind("\r\n")) << "not wrapped";
	ran played = shell("timeout 30 script -qec 'stty raw -echo; asciinema play -s 1000 t.cast' /dev/null");
	EXPECT_EQ(played.status, 0) << played.err;
}

static bool
havewebplayer()
{
	return have("tmux chromium node") &&
	    access(WEB_DIR "/node_modules/asciinema-player/package.json", R_OK) == 0 &&
	    access(WEB_DIR "/node_modules/playwright-core/package.json", R_OK) == 0;
}

// asciinema-player, embedded in a page as the README shows and played in
// headless Chromium to its end, shows what the player shows at the end of
// the text in a terminal of the same size (tmux). A screenshot of the last
// frame is left in the build directory.
TEST(Cast, WebPlayer)
{
	if (!havewebplayer())
		GTEST_SKIP() << "needs tmux, chromium, node and npm ci --prefix tests/web";
	std::string dir = scratchdir();
	writefile("t.txt", wrapped);
	ASSERT_EQ(pacekit("cast --cols 40 --rows 8 --gap 0 -o t.cast t.txt").status, 0);
	std::string tmux = "tmux -L cast" + std::to_string(getpid()) + " ";
	shell(tmux + "new-session -d -x 40 -y 8 -c " + dir + " '" READER_BIN
		" --no-keys -g 0 t.txt; tmux wait-for -S shown; sleep 60'");
	shell("timeout 30 " + tmux + "wait-for shown");
	ran screen = shell(tmux + "capture-pane -p");
	shell(tmux + "kill-server");
	ran web = shell("timeout 120 node " WEB_DIR "/lastframe.mjs t.cast " LAST_FRAME_PNG);
	ASSERT_EQ(web.status, 0) << web.err;
	EXPECT_NE(screen.out.find("\xe2\x86\x90[31m not red"), std::string::npos) << screen.out;
	EXPECT_EQ(web.out, screen.out);
	EXPECT_EQ(readwhole(LAST_FRAME_PNG).substr(1, 3), "PNG");
}
