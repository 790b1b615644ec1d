// pacekit: scrambles, unscrambles and measures texts for the player, with
// the player's own character source and interpreter on a virtual clock.
// This file reads the command line and runs the command it names.
#include "options.h"
#include "pacekit.h"
#include "place.h"

#include <getopt.h>
#include <langinfo.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static const char usage[] =
	"usage: pacekit scramble [-o OUT] FILE\n"
	"       pacekit unscramble [-o OUT] FILE\n"
	"       pacekit stats [-q] FILE...\n"
	"       pacekit cast [-o OUT] [--cols N] [--rows N] [--gap MS] [--speed FACTOR]\n"
	"                    [--idle-limit SECS] [--title T] [--markers KIND] [--seed N]\n"
	"                    [--hold WHERE]... [--format v2|v3] FILE...\n"
	"       pacekit vtt|srt [-o OUT] [--gap MS] [--speed FACTOR] [--seed N]\n"
	"                    [--chapters] FILE...\n"
	"       pacekit ssml [-o OUT] [--gap MS] [--speed FACTOR] [--seed N]\n"
	"                    [--break-min MS] [--lang TAG] FILE...\n"
	"       pacekit remote PATH COMMAND [ARG]... | --json ARRAY | --events\n"
	"       pacekit --help | --version\n"
	"\n"
	"scramble    write FILE scrambled with a fresh key, as the player reads it\n"
	"unscramble  write the text of FILE as the player reads it\n"
	"stats       time, characters, lines and brackets of each FILE, played\n"
	"            one after another as the player would, and doubtful markup;\n"
	"            -q (--quiet) leaves out what may well be meant: the active\n"
	"            keys a bracket switches off, and brackets that read as prose\n"
	"cast        an asciicast v2 recording of the FILEs as the player plays them\n"
	"            on a UTF-8 terminal of N columns (80), in no time, with a marker\n"
	"            at each paragraph; KIND: paragraph, sentence or none; or one\n"
	"            at each place the player holds with --hold=WHERE (paragraph,\n"
	"            sentence, pause), for a web player's pauseOnMarkers; --format v3\n"
	"            writes asciicast v3\n"
	"vtt, srt    WebVTT or SubRip captions of the same run: a cue per sentence,\n"
	"            cut into cues of 80 characters at most; --chapters: a cue per\n"
	"            paragraph, labelled with its first words\n"
	"ssml        SSML 1.1 speech of the same run: a <p> per paragraph, an <s> per\n"
	"            sentence, a <break> for each pause and each delay of l, b or s\n"
	"            of MS (250) or more; TAG: the text's language (und)\n"
	"remote      send COMMAND to the player listening at PATH (--control) and\n"
	"            print its reply; an ARG that reads as a number is one; exit 0\n"
	"            on success, 1 on an error, 2 when PATH cannot be reached;\n"
	"            --json sends ARRAY as it is, --events prints what the player\n"
	"            tells until it ends\n"
	"\n"
	"R's random delays are drawn from seed N (1): the same seed, the same times\n"
	"in every export.\n"
	"\n"
	"A FILE of - is standard input.\n";

static const char pkusage[] = "usage: pacekit COMMAND [OPTION]... FILE...\n";

// A bad command line: what is wrong, then how to ask for more.
static int
misused(const char *fmt, const char *a, const char *b = "")
{
	fputs("pacekit: ", stderr);
	fprintf(stderr, fmt, a, b);
	fputc('\n', stderr);
	fputs(pkusage, stderr);
	fputs("Try 'pacekit --help' for more.\n", stderr);
	return 2;
}

// A number option of cast, in decimal as the player takes its own, whole
// unless fraction: false when it is no number in the bounds.
static bool
number(const char *arg, bool fraction, double lo, double hi, double *v)
{
	return argnumber(arg, fraction, v) && *v >= lo && *v <= hi;
}

static const struct option longopts[] = {
	{ "help", no_argument, nullptr, 'h' },
	{ "version", no_argument, nullptr, 'V' },
	{ "output", required_argument, nullptr, 'o' },
	{ "quiet", no_argument, nullptr, 'q' },
	{ "cols", required_argument, nullptr, 'c' },
	{ "rows", required_argument, nullptr, 'r' },
	{ "gap", required_argument, nullptr, 'g' },
	{ "speed", required_argument, nullptr, 's' },
	{ "idle-limit", required_argument, nullptr, 'i' },
	{ "title", required_argument, nullptr, 't' },
	{ "markers", required_argument, nullptr, 'm' },
	{ "seed", required_argument, nullptr, 'e' },
	{ "format", required_argument, nullptr, 'f' },
	{ "chapters", no_argument, nullptr, 'C' },
	{ "break-min", required_argument, nullptr, 'b' },
	{ "lang", required_argument, nullptr, 'l' },
	{ "hold", required_argument, nullptr, 'H' },
	{ nullptr, 0, nullptr, 0 },
};

// The commands: what each does with its FILEs, and the options it takes
// besides --help and --version.
static const struct {
	const char *name;
	int (*run)(int n, char **files);
	int files;           // how many FILEs: 1, or 0 for one or more
	const char *opts;    // the letters of its options
	const char *what;    // what it writes, which may not go to a terminal; or null
} commands[] = {
	// name         run            files  opts        what
	{ "scramble",   scramblecmd,   1,     "o",        "a scrambled text" },
	{ "unscramble", unscramblecmd, 1,     "o",        "an unscrambled text" },
	{ "stats",      statscmd,      0,     "q",        nullptr },
	{ "cast",       castcmd,       0,     "ocrgsitmefH", nullptr },
	{ "vtt",        vttcmd,        0,     "ogseC",    nullptr },
	{ "srt",        srtcmd,        0,     "ogseC",    nullptr },
	{ "ssml",       ssmlcmd,       0,     "ogsebl",   nullptr },
};
enum { ncommands = sizeof commands / sizeof commands[0] };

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
	int c, cmd, li, status;
	bool marked = false;   // --markers given

	// Names in messages are shown in the locale's set, as the player's;
	// the C locale's is taken for UTF-8.
	setlocale(LC_CTYPE, "");
	const char *cs = nl_langinfo(CODESET);
	if (!strcmp(cs, "ANSI_X3.4-1968") || !strcmp(cs, "ASCII"))
		setlocale(LC_CTYPE, "C.UTF-8");
	if (argc < 2)
		return misused("%s", "no command given");
	if (!strcmp(argv[1], "--help") || !strcmp(argv[1], "-h"))
		return help(usage);
	if (!strcmp(argv[1], "--version") || !strcmp(argv[1], "-V"))
		return help("pacekit " READER_VERSION "\n");
	if (!strcmp(argv[1], "remote")) {
		// as the other commands take them, before a PATH
		if (argc > 2 && (!strcmp(argv[2], "--help") || !strcmp(argv[2], "-h")))
			return help(usage);
		if (argc > 2 && (!strcmp(argv[2], "--version") || !strcmp(argv[2], "-V")))
			return help("pacekit " READER_VERSION "\n");
		return remotecmd(argc - 2, argv + 2);
	}
	for (cmd = 0; cmd < ncommands; cmd++)
		if (!strcmp(argv[1], commands[cmd].name))
			break;
	if (cmd == ncommands)
		return misused(argv[1][0] == '-' ? "unknown option '%s'" : "unknown command '%s'", argv[1]);

	opterr = 0;
	argc--, argv++;
	for (;;) {
		double v;
		char opt[64];   // the option as the command line names it, without its value
		const char *a;

		li = -1;
		if ((c = getopt_long(argc, argv, ":hVqo:", longopts, &li)) == -1)
			break;
		// A short option with its value may be argv[optind - 1]'s letter
		// or the argument before; a long one in error is that argument.
		a = argv[optind - 1];
		if (li >= 0)
			snprintf(opt, sizeof opt, "--%s", longopts[li].name);
		else if (!strncmp(a, "--", 2) && (c == ':' || (c == '?' && (!optopt || strchr("hVqC", optopt)))))
			snprintf(opt, sizeof opt, "%.*s", (int)strcspn(a, "="), a);
		else
			snprintf(opt, sizeof opt, "-%c", c == '?' || c == ':' ? optopt : c);
		if (c == '?' && optopt && (strchr("hV", optopt) || (strchr("qC", optopt) && strchr(commands[cmd].opts, optopt))))
			return misused("option '%s' takes no value", opt);
		if (c == '?' || (!strchr("hV", c) && !strchr(commands[cmd].opts, c == ':' ? optopt : c)))
			return misused("unknown option '%s'", opt);
		switch (c) {
		case 'c':
		case 'r':
			if (!number(optarg, false, 1, 1000, &v) || v != (int)v)
				return misused("%s: '%s' is no number of columns or rows from 1 to 1000", opt, optarg);
			(c == 'c' ? copts.cols : copts.rows) = (int)v;
			break;
		case 'g':
			if (!number(optarg, false, 0, INT32_MAX, &v) || v != (int)v)
				return misused("%s: '%s' is no whole number of milliseconds", opt, optarg);
			copts.gap = (int32_t)v;
			break;
		case 's':
			if (!number(optarg, true, 1.0 / 16, 64, &v))
				return misused("%s: '%s' is no speed from 0.0625 to 64", opt, optarg);
			copts.speed = v;
			break;
		case 'i':
			if (!number(optarg, true, 0.001, 1e9, &v))
				return misused("%s: '%s' is no number of seconds", opt, optarg);
			copts.idlelimit = v;
			break;
		case 't':
			copts.title = optarg;
			break;
		case 'e':
			if (!number(optarg, false, 0, UINT32_MAX, &v) || v != (unsigned)v)
				return misused("%s: '%s' is no seed from 0 to 4294967295", opt, optarg);
			copts.seed = (unsigned)v;
			break;
		case 'f':
			if (strcmp(optarg, "v2") && strcmp(optarg, "v3"))
				return misused("%s: '%s' is not v2 or v3", opt, optarg);
			copts.format = optarg[1] - '0';
			break;
		case 'C':
			copts.chapters = true;
			break;
		case 'b':
			if (!number(optarg, false, 0, INT32_MAX, &v) || v != (int)v)
				return misused("%s: '%s' is no whole number of milliseconds", opt, optarg);
			copts.breakmin = (int32_t)v;
			break;
		case 'l':
			// A language tag: subtags of letters and digits.
			if (!*optarg || strlen(optarg) > 35 || strspn(optarg, "abcdefghijklmnopqrstuvwxyz"
					"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-") != strlen(optarg) ||
			    optarg[0] == '-' || strstr(optarg, "--") || optarg[strlen(optarg) - 1] == '-')
				return misused("%s: '%s' is no language tag", opt, optarg);
			copts.lang = optarg;
			break;
		case 'm':
			if (!strcmp(optarg, "none"))
				copts.markers = starts_none;
			else if (!strcmp(optarg, "sentence"))
				copts.markers = starts_sentence;
			else if (!strcmp(optarg, "paragraph"))
				copts.markers = starts_paragraph;
			else
				return misused("%s: '%s' is not none, sentence or paragraph", opt, optarg);
			marked = true;
			break;
		case 'H':
			if (!holdwhere(optarg, &copts.holds))
				return misused("%s: '%s' is not paragraph, sentence, pause or none", opt, optarg);
			break;
		case 'o':
			name = optarg;
			break;
		case 'q':
			statsquiet = true;
			break;
		case ':':
			return misused("option '%s' needs a value", opt);
		case 'h':
			return help(usage);
		case 'V':
			return help("pacekit " READER_VERSION "\n");
		}
	}
	argc -= optind;
	argv += optind;
	if (marked && copts.holds)
		return misused("%s", "--markers and --hold both say where the markers go; give one");
	if (argc == 0)
		return misused("%s", "no FILE given");
	if (commands[cmd].files && argc > commands[cmd].files)
		return misused("%s", "one FILE only");
	if (commands[cmd].what && !name && isatty(STDOUT_FILENO)) {
		fprintf(stderr, "pacekit: refusing to write %s to a terminal; use -o or a pipe\n",
			commands[cmd].what);
		return 2;
	}
	if (!outopen(name))
		return 1;
	status = commands[cmd].run(argc, argv);
	return outclose(status == 0) ? status : 1;
}
