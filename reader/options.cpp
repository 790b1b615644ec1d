/*
 * Turns the command line into opts and items, from one table whose rows drive the getopt_long
 * set-up, the handling of each option and the help. parseoptions resets both, then takes the
 * arguments in order: a row sets its flag or calls its setter, and a FILE or LIST is appended to
 * items. A setter that refuses a value tells through outside whether it was out of range, and bad
 * words the error. The strings kept are pointers into argv, which must outlive opts and items.
 */
#include "options.h"

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <math.h>

#include <algorithm>

#include "chars.h"
#include "reading.h"
#include "typed.h"

options opts;
item *items;
int nitems;

const char usageline[] = "usage: reader [OPTION]... [FILE]...\n";

// Fails unless the whole of arg is a number; *v may then hold part of one. With fraction, 5. and
// .5 pass but a lone point does not. No range is checked: too many digits give infinity, and 0e999
// is 0 times infinity, a NaN, which the caller must refuse.
bool
argnumber(const char *arg, bool fraction, double *v)
{
	const char *p = arg + (*arg == '-' || *arg == '+'), *digits = p;
	double f = 1;
	long e = 0;

	*v = 0;
	for (; *p >= '0' && *p <= '9'; p++)
		*v = *v * 10 + (*p - '0');
	if (fraction && *p == '.' && (p > digits || (p[1] >= '0' && p[1] <= '9')))
		for (p++; *p >= '0' && *p <= '9'; p++)
			*v += (*p - '0') * (f /= 10);
	if (p == digits)
		return false;
	if (fraction && (*p == 'e' || *p == 'E')) {
		const char *q = p + 1 + (p[1] == '-' || p[1] == '+');
		if (*q < '0' || *q > '9')
			return false;
		// Capped so that e cannot overflow; 100000 is already far past any double's exponent.
		for (; *q >= '0' && *q <= '9'; q++)
			e = std::min(e * 10 + (*q - '0'), 100000L);
		*v *= pow(10, p[1] == '-' ? -e : e);
		p = q;
	}
	if (*arg == '-')
		*v = -*v;
	return !*p;
}

static bool outside;   // the last value was a number, but out of range

static bool
setgap(const char *arg)
{
	double v;

	if (!argnumber(arg, false, &v))
		return false;
	// No fraction was allowed, so the cast below drops nothing.
	if ((outside = v < 0 || v > INT32_MAX))
		return false;
	opts.gap = (int32_t)v;
	return true;
}

static bool
setspeed(const char *arg)
{
	double v;

	if (!argnumber(arg, true, &v))
		return false;
	// Negated so that a NaN counts as outside: it would pass v < 1.0 / 16 || v > 64.
	if ((outside = !(v >= 1.0 / 16 && v <= 64)))
		return false;
	opts.speed = v;
	opts.speedset = true;
	return true;
}

static bool
setidle(const char *arg)
{
	double v;

	if (!argnumber(arg, true, &v))
		return false;
	// 0 is refused because opts.idle holds it for no cut at all; a NaN fails here too.
	if ((outside = !(v > 0 && v <= 86400)))
		return false;
	opts.idle = v;
	return true;
}

bool
holdwhere(const char *where, int *holds)
{
	static const struct {
		const char *name;
		int bits;
	} wheres[] = {
		// name        bits
		{ "paragraph", hold_paragraph },
		{ "sentence",  hold_sentence },
		{ "pause",     hold_pause },
		{ "none",      0 },
	};

	for (const auto &w : wheres)
		if (!strcmp(where, w.name)) {
			*holds = w.bits ? *holds | w.bits : 0;
			return true;
		}
	return false;
}

static bool
sethold(const char *arg)
{
	// Repeated options build on each other in order: paragraph, none, sentence leaves sentence
	// alone.
	return holdwhere(arg, &opts.hold);
}

static bool
setcontrol(const char *arg)
{
	opts.control = arg;
	return *arg != 0;
}

static bool
setlist(const char *arg)
{
	// Needs no bounds check: an argument yields at most one item, and items has room for argc + 1.
	items[nitems++] = { arg, true };
	return true;
}

// One row per option; set() takes the option's value, if it has one, and
// says whether it was a good one. An option of no value sets its flag.
static const struct row {
	const char *name;          // long name
	char letter;               // short name, or 0
	const char *value;         // what the value is, for the usage; null: none
	bool (*set)(const char *); // takes the value, or
	bool options::*flag;       // ...is set
	const char *want;          // what a good value is, for the message
	const char *range;         // ...and where it lies
	const char *help;
} rows[] = {
	// name, letter, value, set or flag, want, range; help
	{ "gap", 'g', "MS", setgap, nullptr, "a whole number of milliseconds", "0 to 2147483647",
		"wait MS milliseconds after each FILE (3000)" },
	{ "list", 'L', "LIST", setlist, nullptr, nullptr, nullptr,
		"play the texts LIST names, a line each, and the gaps it sets" },
	{ "loop", 'l', nullptr, nullptr, &options::loop, nullptr, nullptr, "play the FILEs and LISTs over and over" },
	{ "speed", 's', "FACTOR", setspeed, nullptr, "a number", "0.0625 to 64",
		"play FACTOR times as fast as written (1)" },
	{ "idle-limit", 'i', "SECS", setidle, nullptr, "a number of seconds", "above 0, up to 86400",
		"cut each wait between two characters to SECS at most" },
	{ "resume", 'r', nullptr, nullptr, &options::resume, nullptr, nullptr,
		"start each text where Q left it, a sentence before" },
	{ "clear", 0, nullptr, nullptr, &options::clear, nullptr, nullptr, "clear the screen before each text" },
	{ "status", 0, nullptr, nullptr, &options::status, nullptr, nullptr, "show the status line from the start" },
	{ "hold", 0, "WHERE", sethold, nullptr, "paragraph, sentence, pause or none", nullptr,
		"wait for a key at each WHERE: paragraph, sentence, pause (none)" },
	{ "control", 0, "PATH", setcontrol, nullptr, "a path", nullptr,
		"take commands on a Unix socket at PATH, and tell what plays" },
	{ "no-keys", 0, nullptr, nullptr, &options::nokeys, nullptr, nullptr, "ignore the keys typed while playing" },
	{ "no-wrap", 0, nullptr, nullptr, &options::nowrap, nullptr, nullptr, "let words break at the terminal's edge" },
	{ "accessible", 0, nullptr, nullptr, &options::accessible, nullptr, nullptr,
		"show each sentence whole, appended, no controls: for screen readers" },
	{ "cp850", 0, nullptr, nullptr, &options::cp850, nullptr, nullptr, "write code page 850 bytes, as the DOS console took them" },
	{ "help", 'h', nullptr, nullptr, nullptr, nullptr, nullptr, "show this help and exit" },
	{ "version", 'V', nullptr, nullptr, nullptr, nullptr, nullptr, "show the version and exit" },
};
// Sizes both getopt tables in parseoptions, so a new row needs no count changed.
enum { nrows = sizeof rows / sizeof rows[0] };

// An option and its help in a column of its own, within 80 columns: a
// long option above its help, a long help on more lines.
static void
helprow(const char *left, const char *help)
{
	enum { at = 23, width = 79 };
	int col = printf("  %s", left);

	// At least one space must part the two: -i, --idle-limit=SECS takes 2 + 21 = 23 columns, so
	// its help starts on the next line.
	if (col >= at) {
		putchar('\n');
		col = 0;
	}
	for (const char *p = help; *p; p += strspn(p, " ")) {
		int n = (int)strcspn(p, " ");
		// The 1 is the space before the word. A line's first word is never broken off, so one too
		// long for the column runs over the edge.
		if (col > at && col + 1 + n > width) {
			putchar('\n');
			col = 0;
		}
		col += col < at ? printf("%*s", at - col, "") : printf(" ");
		col += printf("%.*s", n, p);
		p += n;
	}
	putchar('\n');
}

static void
usage()
{
	char left[64];

	fputs(usageline, stdout);
	fputs("Type each FILE onto the terminal at the pace its markup sets; with no\n"
	      "FILE, the built-in text, or the texts listed in playlist.txt (once) or\n"
	      "playloop.txt (for ever). Options may come before or after the FILEs;\n"
	      "-- ends them, and ./-x names a file -x. A FILE or LIST of - is standard\n"
	      "input; the names in a LIST are taken from its folder.\n\n", stdout);
	for (const row &r : rows) {
		// Without a letter, blanks take the place of "-g,", which keeps the long names in line.
		snprintf(left, sizeof left, "%c%c%s --%s%s%s", r.letter ? '-' : ' ',
			r.letter ? r.letter : ' ', r.letter ? "," : " ", r.name,
			r.value ? "=" : "", r.value ? r.value : "");
		helprow(left, r.help);
	}
	fputs("\nKeys while playing, on a terminal:\n", stdout);
	// A row with no does is a heading; one with no keys ends the table.
	for (const keyinfo *k = keyhelp; k->keys; k++)
		if (k->does)
			printf("    %-18s %s\n", k->keys, k->does);
		else
			printf("  %s\n", k->keys);
	fputs("With --hold, space, Enter, right, down and PgDn go on from a hold, and\n"
	      "PgDn, down, PgUp and up hold where they take the text.\n", stdout);
	fputs("\nExit status: 0 when every text could be opened, 1 when one could not,\n"
	      "2 for a bad option, for --hold with no keys to release a hold, or for a\n"
	      "--control socket that cannot be made. The manual: man reader.\n", stdout);
}

// A usage error: fmt with up to three strings from the command line,
// shown as names are.
static int
bad(const char *fmt, const char *a, const char *b = "", const char *c = "")
{
	const char *arg[3] = { a, b, c };
	int k = 0;

	fputs("reader: ", stderr);
	// Only %s is understood here; what else fmt holds is written as it stands.
	for (const char *p = fmt; *p; p++)
		if (p[0] == '%' && p[1] == 's' && k < 3) {
			putname(stderr, arg[k++]);
			p++;
		} else
			fputc(*p, stderr);
	fputc('\n', stderr);
	fputs(usageline, stderr);
	fputs("Try 'reader --help' for more.\n", stderr);
	// That is -1 - 2, for exit status 2, which parseoptions passes on.
	return -3;
}

// The long option arg (--name or --name=value) is the start of more than
// one name.
static bool
ambiguous(const char *arg)
{
	size_t n = strcspn(arg + 2, "=");
	int k = 0;

	// --no begins no-keys and no-wrap, so k is 2; --st begins status alone, so k is 1.
	for (const row &r : rows)
		k += !strncmp(r.name, arg + 2, n) && strlen(r.name) != n;
	// A name given in full wins, even if it also begins a longer one.
	for (const row &r : rows)
		if (strlen(r.name) == n && !strncmp(r.name, arg + 2, n))
			return false;
	return k > 1;
}

int
parseoptions(int argc, char **argv)
{
	// The extra entry stays zero: the end mark getopt_long looks for.
	struct option longopts[nrows + 1] = {};
	// The leading - has FILEs returned in their places, and the : tells a missing value (':') from
	// an unknown option ('?'). Each row adds two characters at most.
	char shortopts[2 + 2 * nrows + 1] = "-:", *s = shortopts + 2;
	const row *r;
	int c, i, at;

	// Filled by position: the values must follow the order of the fields in struct options.
	opts = { 3000, false, 1, false, false, false, false, false, false, 0, 0, false, false, nullptr };
	free(items);
	items = (item *)calloc(argc + 1, sizeof *items);
	nitems = 0;
	if (!items) {
		fputs("reader: out of memory\n", stderr);
		return -2;
	}
	// An option without a short name answers with 256 and its row.
	for (i = 0; i < nrows; i++) {
		// From 256 up, no value can meet a letter, the 1 of a FILE, or getopt's ':' and '?'.
		longopts[i] = { rows[i].name, rows[i].value ? required_argument : no_argument,
			nullptr, rows[i].letter ? rows[i].letter : 256 + i };
		if (!rows[i].letter)
			continue;
		*s++ = rows[i].letter;
		if (rows[i].value)
			*s++ = ':';
	}
	*s = 0;
	// 0 rather than 1 makes getopt start afresh, even after an earlier call stopped midway.
	optind = 0;
	opterr = 0;
	// In the order given: FILEs come as 1, and so the lists stay in
	// their places among them.
	for (at = 1; (c = getopt_long(argc, argv, shortopts, longopts, &i)) != -1; at = optind) {
		// at is optind from before the call, so arg is the argument this answer came from; optind
		// itself may have moved on.
		const char *arg = argv[at < argc ? at : argc - 1];
		if (c == 1) {
			items[nitems++] = { optarg, false };
			continue;
		}
		if (c == '?') {
			bool islong = !strncmp(arg, "--", 2);
			// Asked first, since getopt leaves optopt 0 for an ambiguous name as for an unknown
			// one.
			if (islong && ambiguous(arg)) {
				char name[64];
				snprintf(name, sizeof name, "%.*s", (int)strcspn(arg, "="), arg);
				return bad("option '%s' is ambiguous", name);
			}
			// optopt is set for a long option only when it is known but was given a value it does
			// not take.
			if (islong && optopt) {
				char name[64];
				snprintf(name, sizeof name, "%.*s", (int)strcspn(arg, "="), arg);
				return bad("option '%s' takes no value", name);
			}
			// Names the one bad letter, so -lz complains of -z.
			if (optopt) {
				char o[3] = { '-', (char)optopt, 0 };
				return bad("unknown option '%s'", o);
			}
			char name[64];
			snprintf(name, sizeof name, "%.*s", (int)strcspn(arg, "="), arg);
			return bad("unknown option '%s'", name);
		}
		// optind is already past the option, which was the last argument.
		if (c == ':')
			return bad("option '%s' needs a value", argv[optind - 1]);
		for (r = rows; c < 256 && r->letter != c; r++)
			;
		if (c >= 256)
			r = rows + (c - 256);
		// These rows have neither flag nor set, so they must not reach the code below. What
		// follows them on the command line is not looked at.
		if (c == 'h' || c == 'V') {
			if (c == 'h')
				usage();
			else
				puts("reader " READER_VERSION);
			// Flushed here so that a failed write still changes the exit status: -1 stands for 0,
			// -2 for 1.
			if (fflush(stdout) == 0 && !ferror(stdout))
				return -1;
			// as a run's write error is said; a reader that left, quietly
			if (errno == EPIPE)
				return -1;
			fprintf(stderr, "reader: write error: %s\n", strerror(errno ? errno : EIO));
			return -2;
		}
		// A setter that finds no number returns before it touches outside, which would keep an
		// earlier value.
		outside = false;
		if (r->flag)
			opts.*r->flag = true;
		else if (!r->set(optarg))
			return outside ? bad("--%s: '%s' is out of range (%s)", r->name, optarg, r->range)
				       : bad("--%s: '%s' is not %s", r->name, optarg, r->want);
	}
	// What follows -- is left to this loop, so a name starting with - is a FILE here.
	for (i = optind; i < argc; i++)
		items[nitems++] = { argv[i], false };
	return 0;
}
