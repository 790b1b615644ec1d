#include "options.h"

#include <errno.h>
#include <getopt.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "chars.h"

options opts;

const char usageline[] = "usage: reader [OPTION]... [FILE]...\n";

static bool
help(const char *)
{
	return true;
}

static bool
setgap(const char *arg)
{
	char *end;
	long n;

	if (*arg < '0' || *arg > '9')
		return false;
	errno = 0;
	n = strtol(arg, &end, 10);
	if (*end || n > INT32_MAX || errno)
		return false;
	opts.gap = (int32_t)n;
	return true;
}

static bool
setloop(const char *)
{
	opts.loop = true;
	return true;
}

static bool
setspeed(const char *arg)
{
	char *end;
	double v;

	if ((*arg < '0' || *arg > '9') && *arg != '.')
		return false;
	v = strtod(arg, &end);
	if (*end || !(v >= 1.0 / 16 && v <= 64))
		return false;
	opts.speed = v;
	return true;
}

static bool
setnokeys(const char *)
{
	opts.nokeys = true;
	return true;
}

static bool
setnowrap(const char *)
{
	opts.nowrap = true;
	return true;
}

static bool
setcp850(const char *)
{
	opts.cp850 = true;
	return true;
}

// One row per option; set() takes the option's value, if it has one, and
// says whether it was a good one.
static const struct row {
	const char *name;          // long name
	char letter;               // short name, or 0
	const char *value;         // what the value is, for the usage; null: none
	bool (*set)(const char *); // takes the value
	const char *want;          // what a good value is, for the message
	const char *help;
} rows[] = {
	{ "gap", 'g', "MS", setgap, "a whole number of milliseconds",
		"wait MS milliseconds after each FILE (3000)" },
	{ "loop", 'l', nullptr, setloop, nullptr, "play the FILEs over and over" },
	{ "speed", 's', "FACTOR", setspeed, "a factor from 0.0625 to 64",
		"play FACTOR times as fast as written (1)" },
	{ "no-keys", 0, nullptr, setnokeys, nullptr, "ignore the keys typed while playing" },
	{ "no-wrap", 0, nullptr, setnowrap, nullptr, "let words break at the terminal's edge" },
	{ "cp850", 0, nullptr, setcp850, nullptr, "write code page 850 bytes, as the DOS console took them" },
	{ "help", 'h', nullptr, help, nullptr, "show this help and exit" },
	{ "version", 'V', nullptr, help, nullptr, "show the version and exit" },
};
enum { nrows = sizeof rows / sizeof rows[0] };

static void
usage()
{
	char left[64];

	fputs(usageline, stdout);
	fputs("Type each FILE onto the terminal at the pace its markup sets; with no\n"
	      "FILE, the built-in text, or the texts listed in playlist.txt (once) or\n"
	      "playloop.txt (for ever). A FILE of - is standard input.\n\n", stdout);
	for (const row &r : rows) {
		snprintf(left, sizeof left, "%c%c%s --%s%s%s", r.letter ? '-' : ' ',
			r.letter ? r.letter : ' ', r.letter ? "," : " ", r.name,
			r.value ? "=" : "", r.value ? r.value : "");
		printf("  %-20s %s\n", left, r.help);
	}
	fputs("\nExit status: 0 when every text could be opened, 1 when one could not,\n"
	      "2 for a bad option.\n", stdout);
}

// A usage error: fmt with up to three strings from the command line,
// shown as names are.
static int
bad(const char *fmt, const char *a, const char *b = "", const char *c = "")
{
	const char *arg[3] = { a, b, c };
	int k = 0;

	fputs("reader: ", stderr);
	for (const char *p = fmt; *p; p++)
		if (p[0] == '%' && p[1] == 's' && k < 3) {
			putname(stderr, arg[k++]);
			p++;
		} else
			fputc(*p, stderr);
	fputc('\n', stderr);
	fputs(usageline, stderr);
	fputs("Try 'reader --help' for more.\n", stderr);
	return -3;
}

int
parseoptions(int argc, char **argv)
{
	struct option longopts[nrows + 1] = {};
	char shortopts[2 + 2 * nrows + 1] = "+:", *s = shortopts + 2;
	const row *r;
	int c, i;

	opts = { 3000, false, 1, false, false, false };
	// An option without a short name answers with 256 and its row.
	for (i = 0; i < nrows; i++) {
		longopts[i] = { rows[i].name, rows[i].value ? required_argument : no_argument,
			nullptr, rows[i].letter ? rows[i].letter : 256 + i };
		if (!rows[i].letter)
			continue;
		*s++ = rows[i].letter;
		if (rows[i].value)
			*s++ = ':';
	}
	*s = 0;
	optind = 0;
	opterr = 0;
	while ((c = getopt_long(argc, argv, shortopts, longopts, &i)) != -1) {
		if (c == '?') {
			const char *arg = argv[optind - 1];
			if (optopt && !strncmp(arg, "--", 2)) {
				char name[64];
				snprintf(name, sizeof name, "%.*s", (int)strcspn(arg, "="), arg);
				return bad("option '%s' takes no value", name);
			}
			if (optopt) {
				char o[3] = { '-', (char)optopt, 0 };
				return bad("unknown option '%s'", o);
			}
			return bad("unknown option '%s'", argv[optind - 1]);
		}
		if (c == ':')
			return bad("option '%s' needs a value", argv[optind - 1]);
		for (r = rows; c < 256 && r->letter != c; r++)
			;
		if (c >= 256)
			r = rows + (c - 256);
		if (c == 'h' || c == 'V') {
			if (c == 'h')
				usage();
			else
				puts("reader " READER_VERSION);
			return fflush(stdout) == 0 && !ferror(stdout) ? -1 : -2;
		}
		if (!r->set(optarg))
			return bad("--%s: '%s' is not %s", r->name, optarg, r->want);
	}
	return optind;
}
