// Playing on the virtual clock, and the temporary files the tests need.
#pragma once
#include <stdint.h>

#include <string>
#include <vector>

#include "present.h"
#include "reading.h"

struct release {
	unsigned char c;
	int64_t tick;
};

// The tests' player: a record of its own, with places and a file.
extern reading tr;

// Back to the state of a fresh run: keys, mode, schedule, clock, and a
// source without a built-in text; the build's own is kept here.
void resetplayer();
extern const char *const builtinstring;
extern const char *const builtinend;

// What the console received since resetplayer(), with the clock reading
// at which each byte went out.
extern std::vector<release> released;

// The bytes alone, and a trace: each byte with its clock reading, then
// "|" and the clock after the last wait: "a@5 b@10 |14".
std::string printed();
std::string trace();

// The player's main on the virtual clock, as the command line
// "reader ARGS..." would run it: its exit status.
int runreader(std::vector<std::string> args);

// text stored scrambled under a key of nine bytes, as a writer of
// scrambled texts stores it: the mark, the key, then each character p as
// (p ^ (keyx & 0x7f)) + 1 with the automaton one step on.
std::string scrambled(const char *key, const std::string &text);

// Makes text the built-in text, from its start.
void textbuiltin(const std::string &text);

// Plays text as the built-in text is played, its schedule starting now;
// playtext() returns the trace.
void play(const std::string &text);
std::string playtext(const std::string &text);

// The looks a text can be shown in: UTF-8, code page 850 and other sets,
// into a pipe and on terminals of a few widths.
struct lookcase {
	const char *name;
	look l;
	int width;   // the terminal's
};
extern const lookcase looks[];
extern const int nlooks;

// What a text shows in one of them, played from a file or as the built-in
// text, so; after a NUL, where the places told that sentences and
// paragraphs start.
enum {
	by_player,    // at full speed, as the player plays
	by_pacekit,   // ...with nothing between the steps, as pacekit plays
	by_steps,     // a step a character
};
std::string shownby(const std::string &text, int look, bool file, int way);
// text played by tr from a file of its own, as readfile plays it: its status.
int playbytes(const std::string &text);

// The widths of vector the processor has for presentvec: 0 and up.
std::vector<int> vectors();

// A fresh directory for a test, made the current one; removed with the
// test's files when the next one is made or the program ends.
std::string scratchdir();
void writefile(const std::string &path, const std::string &bytes);
std::string readwhole(const std::string &path);

// A shell command run in the test's directory, its output and errors in
// files there.
struct ran {
	int status;   // the exit status, or -1 for a death by a signal
	std::string out, err;
};
ran shell(const std::string &cmd);
// The built pacekit with args, through the shell.
ran pacekit(const std::string &args);
// s cut at its line ends, the last line's end left out.
std::vector<std::string> lines(const std::string &s);

// Whether each of the blank-separated commands is on the PATH.
bool have(const std::string &commands);

// What a test lacks of the blank-separated commands, with the Debian
// package to install for it: "" when it has them all.
std::string lacking(const std::string &commands);
// Skips the test when it lacks something, saying what; fails it instead
// where READER_NEED_TOOLS is set, as .ci/run, which installs every tool
// the tests use, sets it.
#define NEED(lack) \
	do { \
		std::string lack_ = (lack); \
		if (!lack_.empty() && needtools()) \
			FAIL() << lack_ << " (READER_NEED_TOOLS is set)"; \
		if (!lack_.empty()) \
			GTEST_SKIP() << lack_; \
	} while (0)
bool needtools();

// The monotonic clock, in seconds.
double seconds();

// The keys a terminal without a row prints when '?' is typed, each line
// ending in nl: those that work there, a group's name above its first.
std::string keyslisted(const std::string &nl);
