// pacekit: scrambles, unscrambles and measures texts for the player, with
// the player's own character source and interpreter on a virtual clock.
// This file reads the command line and runs the command it names.
#include "pacekit.h"

#include <getopt.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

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

static int
bad(const char *fmt, const char *what)
{
	fputs("pacekit: ", stderr);
	fprintf(stderr, fmt, what);
	fputs("\n", stderr);
	fputs(usage, stderr);
	return 2;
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
	const char *what;                // what it writes, or null: only a report
	int files;                       // how many FILEs: 1, or 0 for one or more
	int (*run)(int n, char **files);
} commands[] = {
	{ "scramble", "a scrambled text", 1, scramblecmd },
	{ "unscramble", "an unscrambled text", 1, unscramblecmd },
	{ "stats", nullptr, 0, statscmd },
	{ "cast", "a recording", 0, castcmd },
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
			(c == 'c' ? copts.cols : copts.rows) = (int)v;
			break;
		case 'g':
			if (!number(optarg, 0, INT32_MAX, &v) || v != (int)v)
				return bad("'%s' is no whole number of milliseconds", optarg);
			copts.gap = (int32_t)v;
			break;
		case 's':
			if (!number(optarg, 1.0 / 16, 64, &v))
				return bad("'%s' is no speed from 0.0625 to 64", optarg);
			copts.speed = v;
			break;
		case 'i':
			if (!number(optarg, 0.001, 1e9, &v))
				return bad("'%s' is no number of seconds", optarg);
			copts.idlelimit = v;
			break;
		case 't':
			copts.title = optarg;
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
	status = commands[cmd].run(argc, argv);
	return outclose(status == 0) ? status : 1;
}
