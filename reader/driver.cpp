#include "driver.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include <algorithm>

#include "chars.h"
#include "interp.h"
#include "keys.h"
#include "options.h"
#include "platform.h"
#include "present.h"
#include "source.h"

enum {
	idlenap = 46,         // clock units slept after a pass that showed nothing
	longestnap = 364,     // ...growing pass by pass up to this
	maxsaid = 4096,       // names said not to open, kept to say each once
};

static int status;            // the run's exit status so far
static uint64_t said[maxsaid];   // hashes of those names; 0 is a free slot
static int nsaid;

// Says why a text cannot be played, once a run for each name, however
// often a loop comes back to it.
static void
cannotopen(const char *name)
{
	int e = errno ? errno : ENOENT;
	uint64_t h = 1469598103934665603u;
	unsigned i;

	status = 1;
	for (const char *p = name; *p; p++)
		h = (h ^ (unsigned char)*p) * 1099511628211u;
	h |= 1;
	for (i = h % maxsaid; said[i] && said[i] != h; i = (i + 1) % maxsaid)
		;
	if (said[i] || nsaid == maxsaid - 1)
		return;
	said[i] = h;
	conflush();   // after what was played before it
	if (++nsaid == maxsaid - 1)
		fputs("reader: too many texts that cannot be opened; no more are named\n", stderr);
	else {
		fputs("reader: ", stderr);
		putname(stderr, name);
		fprintf(stderr, ": %s\n", strerror(e));
	}
}

// A pass of a loop that showed nothing and waited for nothing would spin:
// nap, longer the longer nothing comes, but soon find a file that appears.
struct pass {
	int64_t start;    // the clock when it began
	int64_t before;   // characters shown by then
	int64_t nap;      // the next nap
};

static void
passbegin(pass *p)
{
	p->start = clockread();
	p->before = shown;
}

static void
passend(pass *p)
{
	if (shown == p->before && clockread() == p->start) {
		sleepuntil(p->start + p->nap);
		p->nap = std::min<int64_t>(p->nap * 2, longestnap);
	} else
		p->nap = idlenap;
	passbegin(p);
}

// One text and the gap after it, on a schedule of its own.
static void
playone(const char *name, int32_t gap, bool gapifmissing)
{
	startclock();
	errno = 0;
	if (readfile(name) == 0)
		wt(gap);
	else {
		cannotopen(name);
		if (gapifmissing)
			wt(gap);
	}
}

static tfile list = { -1, 0, 0, false, false, false, {} };

static bool
blank(int c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

bool
listline(const char *line, char *name, int32_t *gap)
{
	const char *p = line;
	int64_t n = 0;
	int sign = 1;
	int i = 0;

	while (blank(*p))
		p++;
	if (!*p)
		return false;
	while (*p && !blank(*p) && i < linesize - 1)
		name[i++] = *p++;
	name[i] = 0;
	while (blank(*p))
		p++;
	if (*p == '-' || *p == '+')
		sign = *p++ == '-' ? -1 : 1;
	if (*p < '0' || *p > '9')
		return true;
	for (; *p >= '0' && *p <= '9'; p++)
		if ((n = n * 10 + (*p - '0')) > INT32_MAX)
			n = (int64_t)INT32_MAX + 1;
	n *= sign;
	*gap = n > INT32_MAX ? INT32_MAX : (int32_t)n;
	return true;
}

// Reads the next piece of a line: through its newline, or 255 bytes of
// a longer one. False at the end of the list.
static bool
nextline(char *buf)
{
	int c, i = 0;

	while (i < linesize - 1 && (c = tgetc(&list)) >= 0) {
		buf[i++] = (char)c;
		if (c == '\n')
			break;
	}
	buf[i] = 0;
	return i > 0;
}

static void
playlist(bool loop)
{
	char line[linesize], name[linesize];
	int32_t gap = 3000;
	pass p = { 0, 0, idlenap };

	passbegin(&p);
	for (;;) {
		settle();
		if (interrupted())
			break;
		if (!nextline(line)) {
			trewind(&list);
			if (!loop)
				break;
			passend(&p);
			continue;
		}
		if (listline(line, name, &gap))
			playone(name, gap, false);
	}
	tclose(&list);
}

// The FILEs named on the command line, each followed by the gap even when
// it cannot be opened; over and over with --loop.
static void
playfiles(int n, char **files)
{
	pass p = { 0, 0, idlenap };

	passbegin(&p);
	do {
		for (int i = 0; i < n; i++) {
			settle();
			if (interrupted())
				return;
			playone(files[i], opts.gap, true);
		}
		if (opts.loop)
			passend(&p);
	} while (opts.loop);
}

// A list file: false when there is none; one that is there but cannot be
// read is said.
static bool
openlist(const char *name)
{
	errno = 0;
	if (topen(&list, name))
		return true;
	if (errno != ENOENT)
		cannotopen(name);
	return false;
}

int
reader_main(int argc, char **argv)
{
	int first = parseoptions(argc, argv);

	if (first < 0)
		return -1 - first;
	// Standard input read as a text leaves the keys to the terminal.
	bool stdintext = false;
	for (int i = first; i < argc; i++)
		stdintext |= !strcmp(argv[i], "-");
	startplay(opts.speed, opts.nokeys ? keys_swallowed : keys_on, stdintext);
	const char *cs = concodeset();
	look l = { opts.cp850 ? out_cp850 : strcmp(cs, "UTF-8") ? out_other : out_utf8, cs, contty(),
		!opts.nowrap };
	presentstart(l);
	utf8in = !opts.cp850;
	status = 0;
	memset(said, 0, sizeof said);
	nsaid = 0;
	srandom((unsigned)time(nullptr));
	stringnow = mainstring;
	if (first < argc) {
		stringmode = false;
		playfiles(argc - first, argv + first);
	} else if (mainstring)
		readfile("");
	else if (openlist("playlist.txt")) {
		stringmode = false;
		playlist(false);
	} else if (status == 0 && openlist("playloop.txt")) {
		stringmode = false;
		playlist(true);
	} else if (status == 0) {
		fputs("reader: nothing to play: no FILE given, no built-in text, and no "
		      "playlist.txt or playloop.txt here\n", stderr);
		status = 1;
	}
	settle();
	conflush();
	return status;
}
