// pacekit: scrambles, unscrambles and measures texts for the player, with
// the player's own character source and interpreter on a virtual clock.
#include <errno.h>
#include <math.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "chars.h"
#include "interp.h"
#include "keys.h"
#include "platform.h"
#include "platform_virtual.h"
#include "present.h"
#include "source.h"

static const char usage[] =
	"usage: pacekit scramble [-o OUT] FILE\n"
	"       pacekit unscramble [-o OUT] FILE\n"
	"       pacekit stats FILE...\n"
	"       pacekit cast [-o OUT] [--cols N] [--rows N] [--gap MS] [--speed FACTOR]\n"
	"                    [--idle-limit SECS] [--title T] FILE...\n"
	"       pacekit --help | --version\n"
	"\n"
	"scramble    write FILE scrambled with a fresh key, as the player reads it\n"
	"unscramble  write the text of FILE as the player reads it\n"
	"stats       time, characters, lines and brackets of each FILE, played\n"
	"            one after another as the player would, and doubtful markup\n"
	"cast        an asciicast v2 recording of the FILEs as the player plays them\n"
	"            on a UTF-8 terminal of N columns (80), in no time\n"
	"\n"
	"A FILE of - is standard input.\n";

enum {
	maxscramble = 64 << 20,   // bytes: a text to scramble is held whole
	keytries = 1 << 20,       // texts up to this size try keys without NUL
	maxwarnings = 100,        // printed per file; the rest are counted
};

static int
bad(const char *fmt, const char *what)
{
	fputs("pacekit: ", stderr);
	fprintf(stderr, fmt, what);
	fputs("\n", stderr);
	fputs(usage, stderr);
	return 2;
}

// Says why a file could not be opened or read.
static void
failed(const char *path)
{
	fprintf(stderr, "pacekit: %s: %s\n", path, strerror(errno ? errno : EIO));
}

// Where a command writes: standard output, or a temporary file beside OUT
// that takes OUT's name only once all of it is on the disk, so that no
// half-written file is ever left under that name.
static struct {
	FILE *f;
	const char *name;   // OUT, or null for standard output
	std::string tmp;    // the temporary file
} out;

static bool
outopen(const char *name)
{
	int fd;
	mode_t mask;

	out.name = name;
	if (!name) {
		out.f = stdout;
		errno = 0;   // what a failed write leaves here is said at the end
		return true;
	}
	out.tmp = std::string(name) + ".XXXXXX";
	if ((fd = mkstemp(&out.tmp[0])) < 0) {
		failed(name);
		return false;
	}
	mask = umask(0);
	umask(mask);
	fchmod(fd, 0666 & ~mask);
	if (!(out.f = fdopen(fd, "wb"))) {
		failed(name);
		close(fd);
		unlink(out.tmp.c_str());
		return false;
	}
	errno = 0;
	return true;
}

// Finishes the output; ok says whether all of it was made. False, with
// the reason said, when it could not be written.
static bool
outclose(bool ok)
{
	bool written;

	written = fflush(out.f) == 0 && !ferror(out.f);
	if (!out.name) {
		if (!written)
			failed("standard output");
		return written && ok;
	}
	written = written && fsync(fileno(out.f)) == 0;
	written = fclose(out.f) == 0 && written;
	if (written && ok && rename(out.tmp.c_str(), out.name) == 0)
		return true;
	if (ok)
		failed(out.name);
	unlink(out.tmp.c_str());
	return false;
}

// Reads a plain text as the player reads it, in text mode, up to max
// bytes. False, having said why, when it cannot.
static bool
readplain(const char *path, std::string *text, size_t max)
{
	int b;
	bool ok = true;

	stringmode = false;
	errno = 0;
	if (!topen(&F, path)) {
		failed(path);
		return false;
	}
	while ((b = tgetc(&F)) >= 0)
		if (text->size() < max)
			*text += (char)b;
		else {
			fprintf(stderr, "pacekit: %s: more than %d MiB, too long a text to scramble\n",
				path, (int)(max >> 20));
			ok = false;
			break;
		}
	tclose(&F);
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
scramblecmd(const char *in)
{
	std::string text, s;
	unsigned char key[9];
	bool nul = true;

	if (!readplain(in, &text, maxscramble))
		return 1;
	// A stored NUL would end a built-in text early, and a 26 as the last
	// byte reads as an end-of-file mark: try a few keys for neither. Only
	// a text short enough to be built in is worth many tries.
	for (int i = 0; i < 64 && (nul || s.empty()); i++) {
		if (getrandom(key, sizeof key, 0) != sizeof key) {
			fprintf(stderr, "pacekit: no random key: %s\n", strerror(errno));
			return 1;
		}
		std::string t = scramble(text, key);
		if ((unsigned char)t.back() == 26)
			continue;
		nul = memchr(t.data() + 10, 0, t.size() - 10) != nullptr;
		if (s.empty() || !nul)
			s.swap(t);
		if (text.size() > keytries)
			break;
	}
	if (s.empty()) {
		fprintf(stderr, "pacekit: %s: found no key to scramble it with\n", in);
		return 1;
	}
	if (nul)
		fprintf(stderr, "pacekit: %s: the scrambled text holds a NUL byte, so it cannot "
			"serve as a built-in text (it would end there)\n", in);
	fwrite(s.data(), 1, s.size(), out.f);
	return 0;
}

// Streams the text of a file as the player reads it, descrambled.
static int
unscramblecmd(const char *in)
{
	unsigned char c;

	stringmode = false;
	errno = 0;
	if (!topen(&F, in)) {
		failed(in);
		return 1;
	}
	textstart();
	while (getnext(&c))
		putc(c, out.f);
	tclose(&F);
	return 0;
}

// What one file's play has shown.
static struct {
	const char *path;
	long chars, lines, brackets;
	bool random;                 // a random key was active: the time varies
	int64_t bline, bcol;         // where the open bracket stands
	bool fullonce;               // said already that this bracket is full
	long controls;               // control bytes shown, but tabs and newlines
	std::string warnings;        // printed below the file's line
	long nwarnings;              // warnings found, printed or not
} st;

static void
warn(int64_t line, int64_t col, const char *fmt, int c = 0)
{
	char buf[256];
	int n;

	if (st.nwarnings++ >= maxwarnings)
		return;
	n = line ? snprintf(buf, sizeof buf, "%s:%lld:%lld: ", st.path, (long long)line, (long long)col)
		: snprintf(buf, sizeof buf, "%s: ", st.path);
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
	else if (c < ' ' && c != '\t')
		st.controls++;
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
	case note_undefined:
		warn(l, col, "byte 0x%02X is neither UTF-8 nor a Windows-1252 character", c);
		break;
	case note_signed:
		if (c == ' ' || c == '\t')
			warn(l, col, "a blank inside a number is ignored: the digits around it make one number");
		else
			warn(l, col, "'%c' inside a bracket is ignored: the number after it is positive", c);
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

// What the files shown so far add up to, for the total line.
static struct {
	long chars, lines, brackets;
	bool random;
} sum;

static void
figures(const char *name, int64_t ms, long chars, long lines, long brackets, bool random)
{
	printf("%s: %lld ms (%s), %ld %s, %ld %s, %ld %s%s\n", name,
		(long long)ms, human(ms).c_str(),
		chars, plural(chars, "character", "characters"),
		lines, plural(lines, "line", "lines"),
		brackets, plural(brackets, "bracket", "brackets"),
		random ? "; random delays: varies between runs" : "");
}

static int
statscmd(int n, char **files)
{
	const int64_t day = 24 * 3600 * 1000LL;
	int64_t run = 0;
	int status = 0;

	vsink = sink;
	marknote = heard;
	// One console byte a character, so that the sink counts characters.
	presentstart({ out_cp850, "", false, false });
	srandom((unsigned)time(nullptr));
	stringmode = false;
	for (int i = 0; i < n; i++) {
		st = {};
		st.path = files[i];
		checkrandom();   // keys carry over from the file before
		startclock();
		errno = 0;
		if (readfile(files[i])) {
			failed(files[i]);
			status = 1;
		} else {
			if (crypted && st.controls)
				warn(1, 1, "begins with '#', so it is read as scrambled, but it does not "
					"descramble to text; begin a plain text with \\# to show a '#'");
			if (ttime > day)
				warn(0, 0, "the delays add up to more than 24 hours: is a value too large?");
			figures(files[i], ttime, st.chars, st.lines, st.brackets, st.random);
			fputs(st.warnings.c_str(), stdout);
			if (st.nwarnings > maxwarnings)
				printf("%s: %ld more warnings left out\n", files[i], st.nwarnings - maxwarnings);
			sum.chars += st.chars;
			sum.lines += st.lines;
			sum.brackets += st.brackets;
			sum.random |= st.random;
		}
		run = ttime > INT64_MAX - run ? INT64_MAX : run + ttime;
		wt(3000);
		run += 3000;
	}
	if (n > 1)
		figures("total, with the gaps", run, sum.chars, sum.lines, sum.brackets, sum.random);
	return status;
}

// What pacekit cast records: the events, each the bytes a terminal got at
// one reading of the clock.
static struct {
	int cols = 80, rows = 24;
	int32_t gap = 3000;
	double speed = 1;
	double idlelimit = 0;      // seconds; 0: the longest wait, rounded up
	const char *title;
	std::string events;        // the event lines, written after the header
	std::string data;          // the bytes of the event being gathered
	int64_t at = -1;           // its clock reading
	int64_t last;              // the reading of the event before it
	int64_t longest;           // the longest wait between events
} cast;

// Seconds since the start with six decimals, from clock units of 1/91 s.
static std::string
seconds(int64_t ticks)
{
	char buf[32];
	int64_t us = (ticks * 1000000 + 45) / 91;

	snprintf(buf, sizeof buf, "%lld.%06lld", (long long)(us / 1000000), (long long)(us % 1000000));
	return buf;
}

// A JSON string: quotes, backslashes and control characters escaped.
static std::string
json(const std::string &s)
{
	std::string j = "\"";
	char buf[8];

	for (unsigned char c : s)
		if (c == '"' || c == '\\')
			j += '\\', j += (char)c;
		else if (c == '\n')
			j += "\\n";
		else if (c == '\r')
			j += "\\r";
		else if (c == '\t')
			j += "\\t";
		else if (c == '\b')
			j += "\\b";
		else if (c < 0x20 || c == 0x7f) {
			snprintf(buf, sizeof buf, "\\u%04x", c);
			j += buf;
		} else
			j += (char)c;
	return j + "\"";
}

static void
event()
{
	if (cast.at < 0)
		return;
	cast.events += "[" + seconds(cast.at) + ", \"o\", " + json(cast.data) + "]\n";
	cast.longest = std::max(cast.longest, cast.at - cast.last);
	cast.last = cast.at;
	cast.data.clear();
	cast.at = -1;
}

// The terminal's output processing turns a newline into CR LF.
static void
castsink(unsigned char c)
{
	if (vnow != cast.at) {
		event();
		cast.at = vnow;
	}
	if (c == '\n')
		cast.data += '\r';
	cast.data += (char)c;
}

// The title given, else the names of the files. Bytes that are no UTF-8
// are taken as Windows-1252, as in a text, so the header stays UTF-8.
static std::string
titleof(int n, char **files)
{
	std::string t, u;
	unsigned char b[4];
	int32_t c;

	if (cast.title)
		t = cast.title;
	else
		for (int i = 0; i < n; i++)
			t += (i ? " " : "") + std::string(files[i]);
	for (size_t i = 0; i < t.size(); i++) {
		const unsigned char *p = (const unsigned char *)t.data() + i;
		int k = utf8dec(p, (int)(t.size() - i), &c);
		if (k > 0)
			i += k - 1;
		else
			c = *p < 0x80 ? *p : fromwin(*p);
		u.append((char *)b, utf8enc(c, b));
	}
	return u;
}

static int
castcmd(int n, char **files)
{
	int status = 0;
	char head[512];

	vsink = castsink;
	vtty = true;
	vwidth = cast.cols;
	utf8in = true;
	presentstart({ out_utf8, "", true, true });
	srandom((unsigned)time(nullptr));
	stringmode = false;
	startplay(cast.speed, keys_off);
	for (int i = 0; i < n; i++) {
		startclock();
		errno = 0;
		if (readfile(files[i])) {
			failed(files[i]);
			status = 1;
		}
		wt(cast.gap);
	}
	settle();   // the last gap too: a looping web player pauses there
	event();
	cast.at = vnow;
	event();
	double limit = cast.idlelimit > 0 ? cast.idlelimit : ceil(cast.longest / 91.0);
	snprintf(head, sizeof head, "{\"version\": 2, \"width\": %d, \"height\": %d, \"timestamp\": %lld, "
		"\"idle_time_limit\": %g, ", cast.cols, cast.rows, (long long)time(nullptr), limit > 0 ? limit : 1);
	fputs(head, out.f);
	fprintf(out.f, "\"title\": %s, ", json(titleof(n, files)).c_str());
	fputs("\"env\": {\"TERM\": \"xterm-256color\"}}\n", out.f);
	fputs(cast.events.c_str(), out.f);
	return status;
}

// A number option of cast: false when it is no number in the bounds.
static bool
number(const char *arg, double lo, double hi, double *v)
{
	char *end;

	if ((*arg < '0' || *arg > '9') && *arg != '.')
		return false;
	*v = strtod(arg, &end);
	return !*end && *v >= lo && *v <= hi;
}

static const struct option longopts[] = {
	{ "help", no_argument, nullptr, 'h' },
	{ "version", no_argument, nullptr, 'V' },
	{ "output", required_argument, nullptr, 'o' },
	{ "cols", required_argument, nullptr, 'c' },
	{ "rows", required_argument, nullptr, 'r' },
	{ "gap", required_argument, nullptr, 'g' },
	{ "speed", required_argument, nullptr, 's' },
	{ "idle-limit", required_argument, nullptr, 'i' },
	{ "title", required_argument, nullptr, 't' },
	{ nullptr, 0, nullptr, 0 },
};

// The commands: name, whether it writes a scrambled or plain text to OUT,
// and what it does with its FILEs.
static const struct {
	const char *name;
	const char *what;    // what it writes, or null: only a report
	int files;           // how many FILEs: 1, or 0 for one or more
} commands[] = {
	{ "scramble", "a scrambled text", 1 },
	{ "unscramble", "an unscrambled text", 1 },
	{ "stats", nullptr, 0 },
	{ "cast", "a recording", 0 },
};

// --help and --version: what they print must arrive.
static int
help(const char *text)
{
	out.f = stdout;
	fputs(text, stdout);
	return outclose(true) ? 0 : 1;
}

int
main(int argc, char **argv)
{
	const char *name = nullptr;
	int c, cmd, status;

	if (argc < 2)
		return bad("%s", "no command given");
	if (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))
		return help(usage);
	if (!strcmp(argv[1], "--version") || !strcmp(argv[1], "-V"))
		return help("pacekit " READER_VERSION "\n");
	for (cmd = 0; cmd < (int)(sizeof commands / sizeof commands[0]); cmd++)
		if (!strcmp(argv[1], commands[cmd].name))
			break;
	if (cmd == sizeof commands / sizeof commands[0])
		return bad(argv[1][0] == '-' ? "unknown option '%s'" : "unknown command '%s'", argv[1]);

	opterr = 0;
	argc--, argv++;
	while ((c = getopt_long(argc, argv, ":o:", longopts, nullptr)) != -1) {
		double v;
		if (strchr("crgsit", c) && c && cmd != 3)
			c = '?', optopt = 0;
		switch (c) {
		case 'c':
		case 'r':
			if (!number(optarg, 1, 1000, &v) || v != (int)v)
				return bad("'%s' is no number of columns or rows from 1 to 1000", optarg);
			(c == 'c' ? cast.cols : cast.rows) = (int)v;
			break;
		case 'g':
			if (!number(optarg, 0, INT32_MAX, &v) || v != (int)v)
				return bad("'%s' is no whole number of milliseconds", optarg);
			cast.gap = (int32_t)v;
			break;
		case 's':
			if (!number(optarg, 1.0 / 16, 64, &v))
				return bad("'%s' is no speed from 0.0625 to 64", optarg);
			cast.speed = v;
			break;
		case 'i':
			if (!number(optarg, 0.001, 1e9, &v))
				return bad("'%s' is no number of seconds", optarg);
			cast.idlelimit = v;
			break;
		case 't':
			cast.title = optarg;
			break;
		case 'o':
			if (commands[cmd].what) {
				name = optarg;
				break;
			}
			// fall through
		case '?':
			if (c == 'o' || (optopt && c == '?')) {
				char opt[3] = { '-', (char)(c == 'o' ? c : optopt), 0 };
				return bad("unknown option '%s'", opt);
			}
			return bad("unknown option '%s'", argv[optind - 1]);
		case ':':
			return bad("option '%s' needs a value", argv[optind - 1]);
		case 'h':
			return help(usage);
		case 'V':
			return help("pacekit " READER_VERSION "\n");
		}
	}
	argc -= optind;
	argv += optind;
	if (argc == 0)
		return bad("%s", "no FILE given");
	if (commands[cmd].files && argc > commands[cmd].files)
		return bad("%s", "one FILE only");
	if (commands[cmd].what && cmd < 3 && !name && isatty(STDOUT_FILENO)) {
		fprintf(stderr, "pacekit: refusing to write %s to a terminal; use -o or a pipe\n",
			commands[cmd].what);
		return 2;
	}
	if (!outopen(name))
		return 1;
	if (cmd == 0)
		status = scramblecmd(argv[0]);
	else if (cmd == 1)
		status = unscramblecmd(argv[0]);
	else if (cmd == 2)
		status = statscmd(argc, argv);
	else
		status = castcmd(argc, argv);
	return outclose(status == 0) ? status : 1;
}
