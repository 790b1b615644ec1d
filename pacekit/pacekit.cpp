// pacekit: scrambles, unscrambles and measures texts for the player, with
// the player's own character source and interpreter on a virtual clock.
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <time.h>

#include <string>

#include "interp.h"
#include "keys.h"
#include "platform.h"
#include "platform_virtual.h"
#include "source.h"

static const char usage[] =
	"usage: pacekit scramble [-o OUT] FILE\n"
	"       pacekit unscramble [-o OUT] FILE\n"
	"       pacekit stats FILE...\n"
	"\n"
	"scramble    write FILE scrambled with a fresh key, as the player reads it\n"
	"unscramble  write the text of FILE as the player reads it\n"
	"stats       time, characters, lines and brackets of each FILE, played\n"
	"            one after another as the player would, and doubtful markup\n";

static int
bad()
{
	fputs(usage, stderr);
	return 2;
}

// Reads a text as the player reads it: a plain text in text mode, a
// scrambled one descrambled.
static bool
readtext(const char *path, std::string *text, bool descramble)
{
	unsigned char c;
	int b;

	stringmode = false;
	errno = 0;
	if (!topen(&F, path)) {
		fprintf(stderr, "pacekit: %s: %s\n", path, strerror(errno ? errno : EISDIR));
		return false;
	}
	if (descramble) {
		textstart();
		while (getnext(&c))
			*text += (char)c;
	} else
		while ((b = tgetc(&F)) >= 0)
			*text += (char)b;
	tclose(&F);
	return true;
}

static bool
writeout(const char *out, const std::string &bytes)
{
	FILE *f = out ? fopen(out, "wb") : stdout;
	bool ok;

	if (!f) {
		fprintf(stderr, "pacekit: %s: %s\n", out, strerror(errno));
		return false;
	}
	ok = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
	ok = (out ? fclose(f) : fflush(f)) == 0 && ok;
	if (!ok)
		fprintf(stderr, "pacekit: %s: %s\n", out ? out : "standard output", strerror(errno));
	return ok;
}

// The mark, the key, then each character p stored as (p ^ key) + 1 with
// the automaton one step on.
static std::string
scramble(const std::string &text, const unsigned char key[9])
{
	std::string s = "#";

	s.append((const char *)key, 9);
	keyx = key[0];
	memcpy(keyd, key + 1, 8);
	for (unsigned char p : text) {
		nextkey();
		s += (char)(unsigned char)((p ^ (keyx & 0x7f)) + 1);
	}
	return s;
}

static int
scramblecmd(const char *in, const char *out)
{
	std::string text, s;
	unsigned char key[9];
	bool nul = true;

	if (!readtext(in, &text, false))
		return 1;
	// A stored NUL would end a built-in text early, and a 26 as the last
	// byte reads as an end-of-file mark: try a few keys for neither.
	for (int i = 0; i < 64 && nul; i++) {
		if (getrandom(key, sizeof key, 0) != sizeof key) {
			fprintf(stderr, "pacekit: no random key: %s\n", strerror(errno));
			return 1;
		}
		std::string t = scramble(text, key);
		if ((unsigned char)t.back() == 26)
			continue;
		nul = memchr(t.data() + 10, 0, t.size() - 10) != nullptr;
		if (s.empty() || !nul)
			s = t;
	}
	if (s.empty()) {
		fprintf(stderr, "pacekit: %s: found no key to scramble it with\n", in);
		return 1;
	}
	if (nul)
		fprintf(stderr, "pacekit: %s: the scrambled text holds a NUL byte, so it cannot "
			"serve as a built-in text (it would end there)\n", in);
	return writeout(out, s) ? 0 : 1;
}

static int
unscramblecmd(const char *in, const char *out)
{
	std::string text;

	if (!readtext(in, &text, true))
		return 1;
	return writeout(out, text) ? 0 : 1;
}

// What one file's play has shown.
static struct {
	const char *path;
	long chars, lines, brackets;
	bool random;                 // a random key was active: the time varies
	int64_t bline, bcol;         // where the open bracket stands
	bool fullonce;               // said already that this bracket is full
	std::string warnings;        // printed below the file's line
} st;

static void
warn(int64_t line, int64_t col, const char *fmt, int c = 0)
{
	char buf[256];
	int n;

	n = snprintf(buf, sizeof buf, "%s:%lld:%lld: ", st.path, (long long)line, (long long)col);
	snprintf(buf + n, sizeof buf - n, fmt, c);
	st.warnings += buf;
	st.warnings += '\n';
}

static void
sink(unsigned char c)
{
	st.chars++;
	if (c == '\n')
		st.lines++;
}

static void
checkrandom()
{
	for (keydef &k : def)
		if ((mode & k.bit) && k.func == rand_func && k.count > 1 && k.values[1] > 0)
			st.random = true;
}

static void
heard(int what, int c)
{
	int64_t l = srcline, col = srccol;

	switch (what) {
	case note_bracket:
		st.brackets++;
		st.bline = l;
		st.bcol = col;
		st.fullonce = false;
		break;
	case note_bracketend:
		for (keydef &k : def) {
			if (!(mode & k.bit) || k.key == 'p')
				continue;
			if (k.func == rand_func && k.count < 2)
				warn(st.bline, st.bcol, "'%c' is random (R) but needs a base and a spread: its delay stays fixed", k.key);
			else if (k.func == rand_func && k.values[1] == 0)
				warn(st.bline, st.bcol, "'%c' is random (R) with a spread of 0: its delay stays fixed", k.key);
			else if (k.func == sin_func && k.count < 3)
				warn(st.bline, st.bcol, "'%c' sways (S) but needs a centre, an amplitude and a period: its delay stays fixed", k.key);
			else if (k.func == sin_func && k.values[2] == 0)
				warn(st.bline, st.bcol, "'%c' sways (S) with a period of 0: its delay stays fixed", k.key);
		}
		checkrandom();
		break;
	case note_nokey:
		warn(l, col, "'%c' names no key; it selects nothing", c);
		break;
	case note_stray:
		warn(l, col, "digits with no key selected join the next number");
		break;
	case note_capital:
		warn(l, col, "'%c' is no modulator (E, R, S): it clears the key's", c);
		break;
	case note_nosel:
		warn(l, col, "'%c' with no key selected does nothing", c);
		break;
	case note_full:
		if (!st.fullonce)
			warn(l, col, "'%c' holds 128 values at most; the rest are dropped", c);
		st.fullonce = true;
		break;
	case note_endbracket:
		warn(st.bline, st.bcol, "the text ends inside this bracket");
		break;
	case note_endescape:
		warn(l, col, "the text ends right after a backslash");
		break;
	}
}

static std::string
human(int64_t ms)
{
	char buf[64];
	int64_t s = ms / 1000;

	if (ms < 0)
		return "behind its start";
	if (ms < 60000)
		snprintf(buf, sizeof buf, "%.1f s", ms / 1000.0);
	else if (ms < 3600000)
		snprintf(buf, sizeof buf, "%d min %.1f s", (int)(s / 60), (ms % 60000) / 1000.0);
	else
		snprintf(buf, sizeof buf, "%lld h %d min %d s", (long long)(s / 3600),
			(int)(s / 60 % 60), (int)(s % 60));
	return buf;
}

static const char *
plural(long n, const char *one, const char *many)
{
	return n == 1 ? one : many;
}

static int
statscmd(int n, char **files)
{
	int status = 0;

	vsink = sink;
	marknote = heard;
	srandom((unsigned)time(nullptr));
	stringmode = false;
	for (int i = 0; i < n; i++) {
		st = {};
		st.path = files[i];
		checkrandom();   // keys carry over from the file before
		startclock();
		errno = 0;
		if (readfile(files[i])) {
			fprintf(stderr, "pacekit: %s: %s\n", files[i], strerror(errno ? errno : EISDIR));
			status = 1;
		} else {
			printf("%s: %lld ms (%s), %ld %s, %ld %s, %ld %s%s\n", files[i],
				(long long)ttime, human(ttime).c_str(),
				st.chars, plural(st.chars, "character", "characters"),
				st.lines, plural(st.lines, "line", "lines"),
				st.brackets, plural(st.brackets, "bracket", "brackets"),
				st.random ? "; random delays: varies between runs" : "");
			fputs(st.warnings.c_str(), stdout);
		}
		wt(3000);
	}
	return status;
}

int
main(int argc, char **argv)
{
	const char *out = nullptr, *in = nullptr;
	int i;

	if (argc >= 2 && (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))) {
		fputs(usage, stdout);
		return 0;
	}
	if (argc < 3)
		return bad();
	if (!strcmp(argv[1], "stats")) {
		for (i = 2; i < argc; i++)
			if (argv[i][0] == '-' && argv[i][1])
				return bad();
		return statscmd(argc - 2, argv + 2);
	}
	if (strcmp(argv[1], "scramble") && strcmp(argv[1], "unscramble"))
		return bad();
	for (i = 2; i < argc; i++) {
		if (!strcmp(argv[i], "-o") && i + 1 < argc && !out)
			out = argv[++i];
		else if (argv[i][0] == '-' && argv[i][1])
			return bad();
		else if (!in)
			in = argv[i];
		else
			return bad();
	}
	if (!in)
		return bad();
	if (!strcmp(in, "-"))
		in = "/dev/stdin";
	return argv[1][0] == 's' ? scramblecmd(in, out) : unscramblecmd(in, out);
}
