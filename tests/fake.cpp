/*
 * Plays texts in process on a virtual clock, and gives the tests scratch files, shell commands and
 * checks for tools. The playing functions share one record, tr, with its places, file and view;
 * resetplayer() puts it and the virtual platform's globals back to a known state. Bytes for the
 * console arrive in sink(), which stores each with the clock in released, where printed() and
 * trace() read them. Playing clears nothing, so output and clock run on until the next
 * resetplayer(). The file and shell helpers work in the current directory, which scratchdir()
 * sets.
 */
#include "fake.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/mman.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "driver.h"
#include "interp.h"
#include "pace.h"
#include "present.h"
#include "keys.h"
#include "place.h"
#include "platform_virtual.h"
#include "source.h"
#include "status.h"
#include "typed.h"

reading tr;
static places tp;
static tfile tf;
static view tview;
static seeker tsk;
std::vector<release> released;
// Copied at startup, since resetplayer() sets mainstring and mainend to null.
const char *const builtinstring = mainstring;
const char *const builtinend = mainend;
// Owns the bytes that tr.mainstring points into, so they last until the next textbuiltin().
static std::string textbuf;

static void
sink(unsigned char c)
{
	released.push_back({ c, vnow });
}

void
resetplayer()
{
	statusend();
	readingstart(&tr, 1, nullptr, nullptr, &tf, &tview);
	placesinit(&tp);
	tr.pl = &tp;
	tp.sk = &tsk;
	mainstring = mainend = nullptr;
	vregion = false;
	vaside = nullptr;
	pacestart(0, 1);
	onkey = typed;
	canback = false;
	vkeys = nullptr;
	// The DOS console's bytes, a byte a character, as plain to compare.
	vtty = false;
	vwidth = 0;
	vheight = 24;
	tr.utf8 = false;
	presentstart(tr.v, { out_cp850, "", false, false, tr.utf8 });
	statusinit(&tr, false, false);   // after the view, which it looks at
	vnow = vreads = vend = 0;
	vstop = false;
	vsink = sink;
	// Cleared last, so that whatever the calls above may print is not counted as the text's.
	released.clear();
}

std::string
printed()
{
	std::string s;

	for (const release &r : released)
		s += (char)r.c;
	return s;
}

std::string
trace()
{
	std::string s;
	char buf[32];

	for (const release &r : released) {
		if (r.c == '\n')
			s += "\\n";
		else if (r.c >= 0x20 && r.c < 0x7f)
			s += (char)r.c;
		else {
			// An escape byte at tick 5 comes out as "\x1b@5 ".
			snprintf(buf, sizeof buf, "\\x%02x", r.c);
			s += buf;
		}
		snprintf(buf, sizeof buf, "@%lld ", (long long)r.tick);
		s += buf;
	}
	snprintf(buf, sizeof buf, "|%lld", (long long)vnow);
	return s + buf;
}

int
runreader(std::vector<std::string> args)
{
	std::vector<char *> argv;

	// Inserted before any pointer is taken, as inserting may move the strings; argv then points
	// into args, this function's own copy.
	args.insert(args.begin(), "reader");
	for (std::string &a : args)
		argv.push_back(&a[0]);
	argv.push_back(nullptr);
	return reader_main((int)args.size(), argv.data());
}

std::string
scrambled(const char *key, const std::string &text)
{
	std::string s = "#";

	// Exactly nine bytes are taken, NUL or not: the first seeds x, the other eight d.
	s.append(key, 9);
	unsigned char x = key[0], d[8];

	memcpy(d, key + 1, 8);
	for (unsigned char p : text) {
		// The step comes before the character, so the first one is already coded one step on. With
		// x & 0x7f at 5, 'a' (0x61) becomes 0x64, stored as 0x65; the added 1 keeps ASCII from
		// ever giving a NUL.
		keystep(&x, d);
		s += (char)((p ^ (x & 0x7f)) + 1);
	}
	return s;
}

void
textbuiltin(const std::string &text)
{
	textbuf = text;
	tr.stringmode = true;
	tr.mainstring = tr.stringnow = textbuf.c_str();
	// The end comes from the size, so a NUL inside text does not cut it short.
	tr.mainend = tr.mainstring + textbuf.size();
}

void
play(const std::string &text)
{
	textbuiltin(text);
	startclock(&tr);
	readfile(&tr, "");
}

std::string
playtext(const std::string &text)
{
	play(text);
	return trace();
}

const lookcase looks[] = {
	{ "UTF-8 into a pipe", { out_utf8, "", false, true, true }, 0 },
	{ "UTF-8 on a terminal", { out_utf8, "", true, true, true }, 11 },
	{ "UTF-8 on a wide terminal", { out_utf8, "", true, true, true }, 81 },
	{ "code page 850", { out_cp850, "", false, false, false }, 0 },
	{ "code page 850 of UTF-8", { out_cp850, "", false, false, true }, 0 },
	{ "ISO-8859-1 into a pipe", { out_other, "ISO-8859-1", false, true, true }, 0 },
	{ "KOI8-R on a terminal", { out_other, "KOI8-R", true, true, true }, 21 },
	{ "BIG5-HKSCS into a pipe", { out_other, "BIG5-HKSCS", false, true, true }, 0 },
};
const int nlooks = sizeof looks / sizeof *looks;

static std::string startstold;   // where sentences and paragraphs started, as told

// ...and the first bytes from there, looked at as far on as a label is,
// which may read on past the bytes at hand.
static void
toldstart(reading *r, int k)
{
	unsigned char b;

	startstold += std::to_string(srcpos(r)) + (k == starts_paragraph ? "p" : "s");
	// Called only for its reading ahead; b is overwritten below. An entry looks like "0pAlph ",
	// with fewer bytes near the text's end.
	peekstored(r, 1023, &b);
	for (int i = 0; i < 4 && peekstored(r, i, &b); i++)
		startstold += (char)b;
	startstold += ' ';
}

std::string
shownby(const std::string &text, int look, bool file, int way)
{
	// Has to come first: the look, the way and the starts hook below replace what it sets.
	resetplayer();
	setlocale(LC_CTYPE, "C.UTF-8");   // for the widths
	tr.utf8 = looks[look].l.utf8;
	vtty = looks[look].l.tty;
	vwidth = looks[look].width;
	presentstart(tr.v, looks[look].l);
	tr.stepwise = way == by_steps;
	tr.steprun = way == by_pacekit;
	startstold.clear();
	tp.starts = toldstart;
	if (file) {
		if (playbytes(text) != 0)
			abort();
	} else
		play(text);
	// The NUL is added as a char; as a string literal it would add nothing.
	return printed() + '\0' + startstold;
}

int
playbytes(const std::string &text)
{
	char path[64];
	int fd = memfd_create("text", 0);
	if (fd < 0 || write(fd, text.data(), text.size()) != (ssize_t)text.size())
		abort();
	// Opening this path starts at offset 0, though the write left fd at the end; fd stays open
	// until readfile() returns, as the path depends on it.
	snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
	tr.stringmode = false;
	int r = readfile(&tr, path);
	close(fd);
	return r;
}

std::vector<int>
vectors()
{
	std::vector<int> v = { 0 };
#ifdef __SSE2__
	if (__builtin_cpu_supports("ssse3") && __builtin_cpu_supports("sse4.1") && __builtin_cpu_supports("popcnt"))
		v.push_back(16);
	// 32 is offered only on top of 16, so the list is 0, or 0 and 16, or all three.
	if (v.size() > 1 && __builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi"))
		v.push_back(32);
#endif
	return v;
}

static std::string current;

static void
removecurrent()
{
	if (!current.empty()) {
		std::string cmd = "rm -rf '" + current + "'";
		if (system(cmd.c_str()) != 0)
			abort();
		current.clear();
	}
}

std::string
scratchdir()
{
	static bool registered;
	char tmpl[] = "/tmp/readertest.XXXXXX";

	// The old directory goes first, even while it is the current one; the template is absolute, so
	// the new one doesn't depend on it.
	removecurrent();
	if (!registered) {
		atexit(removecurrent);
		registered = true;
	}
	if (!mkdtemp(tmpl) || chdir(tmpl) != 0)
		abort();
	current = tmpl;
	return current;
}

void
writefile(const std::string &path, const std::string &bytes)
{
	int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

	if (fd < 0 || write(fd, bytes.data(), bytes.size()) != (ssize_t)bytes.size())
		abort();
	close(fd);
}

std::string
readwhole(const std::string &path)
{
	std::string s;
	char buf[4096];
	ssize_t n;
	int fd = open(path.c_str(), O_RDONLY);

	if (fd < 0)
		return s;
	while ((n = read(fd, buf, sizeof buf)) > 0)
		s.append(buf, n);
	close(fd);
	return s;
}

// The parentheses make the redirections cover all of cmd, as in "a; b". Each call overwrites out
// and err.
ran
shell(const std::string &cmd)
{
	// Standard input is none of the test's: a pipe there is taken as
	// a text one may have meant.
	int s = system(("(" + cmd + ") </dev/null >out 2>err").c_str());
	return { WIFEXITED(s) ? WEXITSTATUS(s) : -1, readwhole("out"), readwhole("err") };
}

bool
have(const std::string &commands)
{
	std::string c = "for c in " + commands + "; do command -v $c >/dev/null || exit 1; done";
	return system(c.c_str()) == 0;
}

// The commands the tests run that a Debian machine may lack.
static const struct {
	const char *command, *package;
} tools[] = {
	// command, package
	{ "tmux", "tmux" },
	{ "asciinema", "asciinema" },
	{ "chromium", "chromium" },
	{ "node", "nodejs" },
	{ "setpriv", "util-linux" },
	{ "python3", "python3" },
	{ "strace", "strace" },
	{ "espeak-ng", "espeak-ng" },
	{ "sox", "sox" },
	{ "script", "bsdutils" },
};

std::string
lacking(const std::string &commands)
{
	std::string lack;
	size_t a = 0, b;

	for (; a < commands.size(); a = b + 1) {
		// The last word has no blank after it, so its end is the string's size; doubled blanks
		// give empty words, skipped below.
		b = std::min(commands.find(' ', a), commands.size());
		// A command not in the table is taken to have a package of its own name.
		std::string c = commands.substr(a, b - a), package = c;
		if (c.empty() || have(c))
			continue;
		for (const auto &t : tools)
			if (c == t.command)
				package = t.package;
		lack += (lack.empty() ? "needs " : ", ") + c + " (apt-get install " + package + ")";
	}
	return lack;
}

bool
needtools()
{
	const char *v = getenv("READER_NEED_TOOLS");
	// Unset, empty and "0" all mean no.
	return v && *v && strcmp(v, "0");
}

double
seconds()
{
	struct timespec ts;
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return ts.tv_sec + ts.tv_nsec / 1e9;
}

ran
pacekit(const std::string &args)
{
	return shell(PACEKIT_BIN " " + args);
}

std::vector<std::string>
lines(const std::string &s)
{
	std::vector<std::string> v;
	for (size_t a = 0, b; a < s.size(); a = b + 1) {
		b = s.find('\n', a);
		v.push_back(s.substr(a, b - a));
		// Needed because npos + 1 wraps to 0 and would start over. "a\n\nb" gives "a", "" and "b";
		// "a\n" gives just "a".
		if (b == std::string::npos)
			break;
	}
	return v;
}

std::string
keyslisted(const std::string &nl)
{
	std::string keys, group;

	// An entry without does names a group. The name waits in group until a key of it is listed, so
	// a group with every key left out leaves no heading.
	for (const keyinfo *k = keyhelp; k->keys; k++)
		if (!k->does)
			group = std::string(k->keys) + ":" + nl;
		else if (!strchr("o/?", k->keys[0])) {   // those that do nothing there
			keys += group + "  " + k->keys + ": " + k->does + nl;
			group.clear();
		}
	return keys;
}
