// The command line of the built player: options, messages on standard
// error, exit statuses.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fake.h"

static const std::string usage = "usage: reader [OPTION]... [FILE]...\n";
static const std::string tryhelp = usage + "Try 'reader --help' for more.\n";

TEST(CommandLine, OptionsAndStatus)
{
	static const std::string unreleased = "reader: --hold: nothing could release a hold: the keys are off "
					      "(--no-keys) or there is no terminal to read them from, and there is no --control socket\n";
	static const struct {
		const char *args;
		int status;
		std::string out, err;   // out: its start only
	} cases[] = {
		// Asked for help or the version: standard output, at once.
		{ "--help", 0, usage, "" },
		{ "-h x.txt", 0, usage, "" },
		{ "--version", 0, "reader " READER_VERSION "\n", "" },
		{ "-V", 0, "reader " READER_VERSION "\n", "" },
		// What cannot be written is said, as while playing.
		{ "--help >/dev/full", 1, "", "reader: write error: No space left on device\n" },
		{ "-V >/dev/full", 1, "", "reader: write error: No space left on device\n" },
		// Usage errors: said before anything plays.
		{ "--bogus x.txt", 2, "", "reader: unknown option '--bogus'\n" + tryhelp },
		{ "-x", 2, "", "reader: unknown option '-x'\n" + tryhelp },
		{ "-g abc x.txt", 2, "", "reader: --gap: 'abc' is not a whole number of milliseconds\n" + tryhelp },
		{ "--gap=-5 x.txt", 2, "", "reader: --gap: '-5' is out of range (0 to 2147483647)\n" + tryhelp },
		{ "-g -5 x.txt", 2, "", "reader: --gap: '-5' is out of range (0 to 2147483647)\n" + tryhelp },
		{ "-g 1.5 x.txt", 2, "", "reader: --gap: '1.5' is not a whole number of milliseconds\n" + tryhelp },
		{ "-g - x.txt", 2, "", "reader: --gap: '-' is not a whole number of milliseconds\n" + tryhelp },
		{ "-g 99999999999 x.txt", 2, "", "reader: --gap: '99999999999' is out of range (0 to 2147483647)\n" + tryhelp },
		{ "-s 0x10 x.txt", 2, "", "reader: --speed: '0x10' is not a number\n" + tryhelp },
		{ "-s 1e308 x.txt", 2, "", "reader: --speed: '1e308' is out of range (0.0625 to 64)\n" + tryhelp },
		{ "-s 1e99999 x.txt", 2, "", "reader: --speed: '1e99999' is out of range (0.0625 to 64)\n" + tryhelp },
		{ "-s -2 x.txt", 2, "", "reader: --speed: '-2' is out of range (0.0625 to 64)\n" + tryhelp },
		{ "-s 1e x.txt", 2, "", "reader: --speed: '1e' is not a number\n" + tryhelp },
		{ "-s 2e-1 -g 0 x.txt", 0, "X", "" },
		{ "-s 1,5 x.txt", 2, "", "reader: --speed: '1,5' is not a number\n" + tryhelp },
		{ "-s 100 x.txt", 2, "", "reader: --speed: '100' is out of range (0.0625 to 64)\n" + tryhelp },
		{ "-s .5 -g 0 x.txt", 0, "X", "" },
		{ "-i 0 x.txt", 2, "", "reader: --idle-limit: '0' is out of range (above 0, up to 86400)\n" + tryhelp },
		{ "--idle-limit=-1 x.txt", 2, "", "reader: --idle-limit: '-1' is out of range (above 0, up to 86400)\n" + tryhelp },
		{ "-i 86400.5 x.txt", 2, "", "reader: --idle-limit: '86400.5' is out of range (above 0, up to 86400)\n" + tryhelp },
		{ "-i 1s x.txt", 2, "", "reader: --idle-limit: '1s' is not a number of seconds\n" + tryhelp },
		{ "-i 0.25 -g 0 x.txt", 0, "X", "" },
		{ "--idle-limit=86400 -g 0 x.txt", 0, "X", "" },
		// Options may follow the FILEs, as GNU tools have them.
		{ "x.txt -g 0", 0, "X", "" },
		{ "-g 0 x.txt -g", 2, "", "reader: option '-g' needs a value\n" + tryhelp },
		{ "-g 0 x.txt --bogus", 2, "", "reader: unknown option '--bogus'\n" + tryhelp },
		{ "--loop -xl x.txt", 2, "", "reader: unknown option '-x'\n" + tryhelp },
		{ "--no x.txt", 2, "", "reader: option '--no' is ambiguous\n" + tryhelp },
		{ "-g", 2, "", "reader: option '-g' needs a value\n" + tryhelp },
		{ "--loop=1", 2, "", "reader: option '--loop' takes no value\n" + tryhelp },
		{ "-g 0 ./-g", 0, "G", "" },
		{ "--hold=word x.txt", 2, "", "reader: --hold: 'word' is not paragraph, sentence, pause or none\n" + tryhelp },
		// Holds with nothing to release them: refused before anything plays.
		{ "--hold=paragraph --no-keys x.txt", 2, "", unreleased },
		{ "--hold=pause --hold=sentence x.txt < x.txt", 2, "", unreleased },
		{ "--hold=pause --hold=none --no-keys -g 0 x.txt", 0, "X", "" },
		// Files: each that cannot be opened named, the others played.
		{ "-g0 x.txt", 0, "X", "" },
		{ "-g 0 -- -g", 0, "G", "" },
		{ "-g 0 missing.txt x.txt missing.txt", 1, "X", "reader: missing.txt: No such file or directory\n" },
		{ "-g 0 dir", 1, "", "reader: dir: Is a directory\n" },
		{ "-g 0 x.txt/y", 1, "", "reader: x.txt/y: Not a directory\n" },
		{ "-g 0 - < x.txt", 0, "X", "" },
		{ "-g 0 x.txt - x.txt < g.txt", 0, "XGX", "" },
	};
	scratchdir();
	writefile("x.txt", "X");
	writefile("-g", "G");
	writefile("g.txt", "G");
	mkdir("dir", 0755);
	for (const auto &t : cases) {
		SCOPED_TRACE(t.args);
		ran r = shell("timeout 10 " READER_BIN " " + std::string(t.args));
		EXPECT_EQ(r.status, t.status);
		EXPECT_EQ(r.out.substr(0, t.out.size()), t.out);
		EXPECT_EQ(r.err, t.err);
	}
	// The help names every option.
	std::string help = shell(READER_BIN " --help").out;
	for (const char *o : { "-g, --gap=MS", "-l, --loop", "-L, --list=LIST", "--clear", "--hold=WHERE", "-h, --help", "-V, --version",
		     "space", "pause, go on", "man reader", "after the FILEs" })
		EXPECT_NE(help.find(o), std::string::npos) << o;
	// On an 80-column terminal, each option's help in one column.
	for (const std::string &l : lines(help)) {
		EXPECT_LE(l.size(), 79u) << l;
		if (l.compare(0, 3, "  -") && l.compare(0, 8, "      --"))
			continue;
		size_t d = l.find_first_not_of(' ', l.find(' ', l.find("--")));
		EXPECT_TRUE(d == std::string::npos || d == 23) << l;
	}
}

TEST(CommandLine, UnreadableFile)
{
	// Root reads every file: play as nobody.
	std::string as = geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "";
	if (!as.empty())
		NEED(lacking("setpriv"));
	chmod(scratchdir().c_str(), 0755);
	writefile("x.txt", "X");
	chmod("x.txt", 0);
	ran r = shell(as + READER_BIN " -g 0 x.txt");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "reader: x.txt: Permission denied\n");
}

TEST(CommandLine, NothingToPlay)
{
	scratchdir();
	ran r = shell(LISTREADER_BIN);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.out, "");
	EXPECT_EQ(r.err, "reader: nothing to play: no FILE given, no built-in text, and no "
		"playlist.txt or playloop.txt here\n");
	// Options are not texts.
	EXPECT_EQ(shell(LISTREADER_BIN " -g 10").err, r.err);
	// Nor is a pipe or a file on standard input unless named '-': that
	// is said, as one would take it for the text.
	const std::string unnamed = "reader: standard input is read only when named '-', as in: cat FILE | reader -\n";
	writefile("x.txt", "X");
	for (const char *in : { "echo x |", "< x.txt" })
		EXPECT_EQ(shell(std::string(in) + " " LISTREADER_BIN).err, unnamed + r.err) << in;
	EXPECT_EQ(shell(LISTREADER_BIN " < /dev/null").err, r.err);
	EXPECT_EQ(shell("echo x | " LISTREADER_BIN " -g 0 -").out, "x\n");
	mkdir("playlist.txt", 0755);
	r = shell(LISTREADER_BIN);
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "reader: playlist.txt: Is a directory\n");
}

// A loop that meets a missing name again and again names it once.
TEST(CommandLine, LoopsNameAMissingTextOnce)
{
	scratchdir();
	writefile("x.txt", "x");
	writefile("playloop.txt", "missing.txt 0\nx.txt 100\nmissing.txt\n");
	ran r = shell("timeout -s INT 1 " LISTREADER_BIN);
	EXPECT_GE(r.out.size(), 5u);
	EXPECT_EQ(r.err, "reader: missing.txt: No such file or directory\n");

	r = shell("timeout -s INT 1 " READER_BIN " --loop -g 100 x.txt missing.txt");
	EXPECT_GE(r.out.size(), 5u);
	EXPECT_EQ(r.out.find_first_not_of('x'), std::string::npos);
	EXPECT_EQ(r.err, "reader: missing.txt: No such file or directory\n");
}

// A name in a message never reaches the terminal as it is: the controls
// in it (here an OSC 52 clipboard request, a CSI) show as '?'.
TEST(CommandLine, NamesInMessagesCannotDriveTheTerminal)
{
	static const struct {
		const char *how;
		const char *cmd;
		const char *err;
	} cases[] = {
		{ "a FILE", READER_BIN " -g 0 \"$(printf 'e\\033]52;c;SGVsbG8=\\007.txt')\"",
			"reader: e?]52;c;SGVsbG8=?.txt: No such file or directory\n" },
		{ "a list line", "printf 'e\\033]52;c;SGVsbG8=\\007.txt\\n' > playlist.txt; " LISTREADER_BIN,
			"reader: e?]52;c;SGVsbG8=?.txt: No such file or directory\n" },
		{ "C1 and a byte that is no UTF-8", READER_BIN " -g 0 \"$(printf 'e\\302\\233\\377')\"",
			"reader: e??: No such file or directory\n" },
		{ "a byte-order mark in a list", "printf '\\357\\273\\277\\357\\273\\277c.txt\\n' > l.txt; "
			READER_BIN " -L l.txt", "reader: ?c.txt: No such file or directory\n" },
		{ "a right-to-left override", READER_BIN " -g 0 \"$(printf 'e\\342\\200\\256txt.exe')\"",
			"reader: e?txt.exe: No such file or directory\n" },
		{ "an option's value", READER_BIN " -g \"$(printf '\\033[2J')\" x.txt",
			"reader: --gap: '?[2J' is not a whole number of milliseconds\n" },
		{ "pacekit's", PACEKIT_BIN " stats \"$(printf 'e\\033]0;T\\007.txt')\"",
			"pacekit: e?]0;T?.txt: No such file or directory\n" },
	};
	scratchdir();
	for (const auto &t : cases) {
		SCOPED_TRACE(t.how);
		ran r = shell(std::string("LC_ALL=C.UTF-8 ") + t.cmd);
		EXPECT_EQ(r.err.substr(0, strlen(t.err)), t.err);
	}
}

// Lists from anywhere: standard input, with their troubles named; and a
// playlist.txt that cannot be read leaves playloop.txt to be tried.
TEST(CommandLine, Lists)
{
	static const struct {
		const char *name;
		const char *cmd;
		int status;
		const char *out, *err;   // out: its start only
	} cases[] = {
		{ "standard input", "printf 'x.txt 0\\nx.txt 0\\n' | " READER_BIN " -L -", 0, "XX", "" },
		{ "standard input, and keys", "printf 'x.txt 0\\n' | " READER_BIN " -L - -L -", 0, "XX", "" },
		// What cannot be read again is read once, its names taken
		// from here.
		{ "a pipe by its name", "printf 'x.txt 0\\n' | " READER_BIN " -L /dev/stdin", 0, "X", "" },
		{ "a process substitution", "bash -c '" READER_BIN " -L <(echo x.txt 0)'", 0, "X", "" },
		{ "a FIFO, twice", "mkfifo f; printf 'x.txt 0\\n' > f & timeout 10 " READER_BIN " -L f -L f", 0, "XX", "" },
		{ "a pipe, looping", "printf 'x.txt 50\\n' | timeout -s INT 1 " READER_BIN " -l -L /dev/stdin", 124,
			"XXX", "" },
		// One that never ends is refused once it is past all a pipe
		// keeps, not kept until the memory is gone (here the files'
		// limit stops it first).
		{ "a device without end", "bash -c 'ulimit -f 262144; timeout 20 " READER_BIN " -L /dev/zero'", 1, "",
			"reader: /dev/zero: File too large\n" },
		{ "an unclosed quote", "printf '\"x.txt 0\\nx.txt 0\\n' > l.txt; " READER_BIN " -L l.txt", 0, "X",
			"reader: l.txt:1: no closing quote; the line is skipped\n" },
		{ "playlist.txt a folder", "mkdir playlist.txt; echo 'x.txt 50' > playloop.txt; "
			"timeout -s INT 1 " LISTREADER_BIN, 124, "XXX", "reader: playlist.txt: Is a directory\n" },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		scratchdir();
		writefile("x.txt", "X");
		ran r = shell(t.cmd);
		EXPECT_EQ(r.status, t.status);
		EXPECT_EQ(r.out.substr(0, strlen(t.out)), t.out);
		EXPECT_EQ(r.err, t.err);
	}
}

// A text that starts with '#' is scrambled, even one that reads as a
// plain text (a Markdown title): the player says so once, and plays it
// scrambled. One written \# starts with a '#', and a UTF-16 text is never
// scrambled.
TEST(CommandLine, TextsThatStartWithAHash)
{
	static const std::string said = "reader: h.txt: starts with '#', so it plays as a scrambled text; "
		"write '\\#' for a '#' in a plain text\n";
	static const struct {
		const char *name;
		std::string stored;
		const char *out;   // null: noise, not the text
		std::string err;
	} cases[] = {
		{ "a Markdown title", "# A title\nand the words.\n", nullptr, said },
		{ "written \\#", "\\# A title\n", "# A title\n# A title\n", "" },
		{ "UTF-16", std::string("\xff\xfe#\0 \0A\0\n\0", 10), "# A\n# A\n", "" },
		{ "scrambled, its key no text", std::string(10, '\0').replace(0, 1, "#") + "I\x17\"", "Hi!Hi!", "" },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		scratchdir();
		writefile("h.txt", t.stored);
		ran r = shell(READER_BIN " -g 0 h.txt h.txt");
		EXPECT_EQ(r.status, 0);
		if (t.out) {
			EXPECT_EQ(r.out, t.out);
		} else {
			EXPECT_EQ(r.out.find("title"), std::string::npos) << r.out;
			EXPECT_EQ(r.out.find("words"), std::string::npos) << r.out;
		}
		EXPECT_EQ(r.err, t.err);
	}
}
