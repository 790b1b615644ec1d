#include "driver.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "chars.h"
#include "interp.h"
#include "keys.h"
#include "options.h"
#include "place.h"
#include "platform.h"
#include "present.h"
#include "remember.h"
#include "source.h"
#include "status.h"

enum {
	idlenap = 46,         // clock units slept after a pass that showed nothing
	longestnap = 364,     // ...growing pass by pass up to this
	maxsaid = 4096,       // names said not to open, kept to say each once
};

static int status;            // the run's exit status so far
static uint64_t said[maxsaid];   // hashes of what was said; 0 is a free slot
static int nsaid;

// Whether a message about name (and n) is yet to be said: once a run,
// however often a loop comes back to it.
static bool
once(const char *name, long n = 0)
{
	uint64_t h = 1469598103934665603u ^ (uint64_t)n;
	unsigned i;

	for (const char *p = name; *p; p++)
		h = (h ^ (unsigned char)*p) * 1099511628211u;
	h |= 1;
	for (i = h % maxsaid; said[i] && said[i] != h; i = (i + 1) % maxsaid)
		;
	if (said[i] || nsaid == maxsaid - 1)
		return false;
	said[i] = h;
	conflush();   // after what was played before it
	if (++nsaid == maxsaid - 1) {
		fputs("reader: too many messages; no more are said\n", stderr);
		return false;
	}
	return true;
}

// Says why a text or a list cannot be played.
static void
cannotopen(const char *name)
{
	int e = errno ? errno : ENOENT;

	status = 1;
	if (once(name)) {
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

static int played;         // texts opened so far
static bool looping;       // a list plays over and over
static const char *playing;   // what messages call the text being played

static void
hashsaid()
{
	if (once(playing, -1)) {
		fputs("reader: ", stderr);
		putname(stderr, playing);
		fputs(": starts with '#' but is not scrambled; it plays as plain text; write '\\#' for a '#'\n",
			stderr);
	}
}

// Says of the text name what msg says: in the status row, or else on
// standard error.
static void
tell(const char *name, const char *msg)
{
	char line[512];

	nameform(name, line, sizeof line - 128);
	snprintf(line + strlen(line), 128, "%s", msg);
	if (statussay(line))
		return;
	conflush();
	fputs("reader: ", stderr);
	putname(stderr, name);
	fprintf(stderr, "%s\n", msg);
}

// One text and the gap after it, on a schedule of its own; a fresh line
// or a clear screen first, as asked. name is what messages call it, and
// the status line, with its number among count.
static void
playone(const char *path, const char *name, int32_t gap, bool gapifmissing, int number, int count)
{
	startclock();
	if (!(opts.clear && presentclear()) && played)
		presentline();
	errno = 0;
	playing = name;
	statustext(name, number, count, gap, opts.loop || looping);
	// Where Q left it, if it did: a text that changed since starts at
	// its beginning, and one played to its end forgets the place.
	textid id;
	int64_t at = 0;
	int fd = strcmp(path, "-") ? open(path, O_RDONLY | O_CLOEXEC) : -1, kept = 0;
	bool known = fd >= 0 && textidof(fd, path, &id);
	if (fd >= 0)
		close(fd);
	if (known && (kept = recall(&id, &at)) < 0) {
		tell(name, ": changed since its place was kept; it starts at the beginning");
		remember(&id, -1);
	} else if (kept > 0 && opts.resume && at > 0) {
		char msg[64];
		snprintf(msg, sizeof msg, ": resumed at %d%%", (int)(at * 100 / std::max<int64_t>(id.size, 1)));
		tell(name, msg);
		resumeat = at;
	}
	errno = 0;
	if (readfile(path) == 0) {
		played++;
		if (quitting && known && keepat >= 0)
			remember(&id, keepat);
		else if (kept > 0 && !quitting && !skipping && !wentback)
			remember(&id, -1);
		if (!quitting)
			wt(gap);
	} else {
		cannotopen(name);
		if (gapifmissing)
			wt(gap);
	}
}

static tfile list;

static bool
blank(int c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

int
listline(const char *line, char *name, int32_t *gap)
{
	const char *p = line;
	int64_t n = 0;
	int sign = 1;
	int i = 0;

	while (blank(*p))
		p++;
	if (!*p || *p == '#')
		return 0;
	if (*p == '"') {
		// A name in quotes may hold blanks; \" is a quote in it.
		for (p++; *p && *p != '"' && i < linesize - 1; p++)
			name[i++] = p[0] == '\\' && p[1] == '"' ? *++p : *p;
		if (*p++ != '"')
			return -1;
	} else
		while (*p && !blank(*p) && i < linesize - 1)
			name[i++] = *p++;
	name[i] = 0;
	while (blank(*p))
		p++;
	if (*p == '-' || *p == '+')
		sign = *p++ == '-' ? -1 : 1;
	if (*p < '0' || *p > '9')
		return 1;
	for (; *p >= '0' && *p <= '9'; p++)
		if ((n = n * 10 + (*p - '0')) > INT32_MAX)
			n = (int64_t)INT32_MAX + 1;
	n *= sign;
	*gap = n > INT32_MAX ? INT32_MAX : (int32_t)n;
	return 1;
}

// Reads the next piece of a line: through its newline, or 255 bytes of
// a longer one. False at the end of the list. A byte-order mark that
// opens the list is no part of it.
static bool
nextline(char *buf, long *lineno)
{
	int c, i = 0;

	while (i < linesize - 1 && (c = tgetc(&list)) >= 0) {
		buf[i++] = (char)c;
		if (c == '\n')
			break;
	}
	buf[i] = 0;
	if (*lineno == 0 && !strncmp(buf, "\xef\xbb\xbf", 3))
		memmove(buf, buf + 3, i - 2);
	if (i > 0 && (i < linesize - 1 || buf[i - 1] == '\n'))
		++*lineno;
	return i > 0;
}

// Where a name of the list at path is: in the list's folder, unless it
// is absolute. A name "-" is a file of that name, not standard input.
static const char *
inlist(const char *path, const char *name, char *buf, size_t size)
{
	const char *slash = strrchr(path, '/');

	if (name[0] == '/' || (!slash && strcmp(name, "-")))
		return name;
	if (!slash || !strcmp(path, "-"))
		snprintf(buf, size, "./%s", name);
	else
		snprintf(buf, size, "%.*s/%s", (int)(slash - path), path, name);
	return buf;
}

// How many texts the list names; it is read again from its start.
static int
entries()
{
	char line[linesize], name[linesize];
	long lineno = 0;
	int32_t gap = 0;
	int n = 0;

	trewind(&list);
	while (nextline(line, &lineno))
		n += listline(line, name, &gap) == 1;
	trewind(&list);
	return n;
}

// The list at path, already open, its gap kept in *gap, from its last
// text if fromend; over and over with loop. '<' at a text goes back to
// the one before: true when that is before the list's first.
static bool
playlist(const char *path, int32_t *gap, bool loop, bool fromend)
{
	char line[linesize], name[linesize], where[2 * linesize + 4096];
	long lineno = 0;
	int count = entries(), entry = 0, skipto = fromend ? count - 1 : 0;
	int32_t passgap = *gap;
	pass p = { 0, 0, idlenap };

	passbegin(&p);
	for (;;) {
		settle(true);
		if (interrupted() || quitting)
			break;
		if (!nextline(line, &lineno)) {
			trewind(&list);
			lineno = 0;
			entry = skipto = 0;
			passgap = *gap;
			if (!loop)
				break;
			passend(&p);
			continue;
		}
		switch (listline(line, name, gap)) {
		case 1:
			// On the way back the texts before are passed over.
			if (entry++ < skipto)
				break;
			looping = loop;
			playone(inlist(path, name, where, sizeof where), name, *gap, false, entry, count);
			if (!wentback)
				break;
			wentback = false;
			if ((skipto = entry - 2) < 0 && !loop) {
				tclose(&list);
				return true;
			}
			if (skipto < 0)
				skipto = entries() - 1;
			trewind(&list);
			lineno = 0;
			entry = 0;
			*gap = passgap;
			break;
		case -1:
			if (once(path, lineno)) {
				fputs("reader: ", stderr);
				putname(stderr, path);
				fprintf(stderr, ":%ld: no closing quote; the line is skipped\n", lineno);
			}
			break;
		}
	}
	tclose(&list);
	return false;
}

// A list to read: false when it cannot be, said unless quiet says it may
// be missing. Standard input, once read, is kept for the passes to come.
static bool
openlist(const char *name, bool quiet)
{
	static int kept = -1;
	char path[64];

	errno = 0;
	if (!strcmp(name, "-")) {
		if (kept < 0 && (kept = memfd_create("list", MFD_CLOEXEC)) >= 0) {
			char buf[65536];
			ssize_t n;
			while ((n = read(0, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))
				if (n > 0 && write(kept, buf, n) != n)
					break;
		}
		snprintf(path, sizeof path, "/proc/self/fd/%d", kept);
		if (kept >= 0 && topen(&list, path))
			return true;
	} else if (topen(&list, name))
		return true;
	if (!quiet || errno != ENOENT)
		cannotopen(name);
	return false;
}

// What the command line names, in its order: each FILE followed by the
// gap even when it cannot be opened, and each list with the gaps it sets;
// over and over with --loop. A loop of FILEs none of which opens ends
// after its first pass; one with a list goes on, as its files may come.
static void
playitems()
{
	int32_t *gaps = (int32_t *)calloc(nitems, sizeof *gaps);
	bool lists = false;
	pass p = { 0, 0, idlenap };

	for (int i = 0; i < nitems; i++) {
		gaps[i] = 3000;
		lists |= items[i].list;
	}
	passbegin(&p);
	do {
		int before = played;
		bool fromend = false, back;
		for (int i = 0; i < nitems; i++) {
			settle(true);
			if (interrupted() || quitting)
				goto done;
			if (!items[i].list) {
				playone(items[i].name, items[i].name, opts.gap, true, i + 1, nitems);
				back = wentback;
			} else
				back = openlist(items[i].name, false) &&
				       playlist(items[i].name, &gaps[i], false, fromend);
			wentback = fromend = false;
			// '<': the text before, a list's last; round to the last
			// in a loop; the first again at the first.
			if (back) {
				fromend = i > 0 || opts.loop;
				i = i > 0 ? i - 2 : opts.loop ? nitems - 2 : -1;
			}
		}
		if (opts.loop && !lists && played == before) {
			fputs("reader: no FILE could be opened; not looping\n", stderr);
			break;
		}
		if (opts.loop)
			passend(&p);
	} while (opts.loop && !quitting);
done:
	free(gaps);
}

int
reader_main(int argc, char **argv)
{
	int end = parseoptions(argc, argv);
	int32_t gap = 3000;

	if (end < 0)
		return -1 - end;
	// Standard input read as a text or a list leaves the keys to the
	// terminal.
	bool stdintext = false;
	for (int i = 0; i < nitems; i++)
		stdintext |= !strcmp(items[i].name, "-");
	startplay(opts.speed, opts.nokeys ? keys_swallowed : keys_on, stdintext);
	const char *cs = concodeset();
	look l = { opts.cp850 ? out_cp850 : strcmp(cs, "UTF-8") ? out_other : out_utf8, cs, contty(),
		!opts.nowrap };
	presentstart(l);
	// Going back takes what was read of a pipe, kept, as does the time
	// left; only a terminal with the controls for them can go back or
	// show the status line, which needs keys or --status.
	bool bar = presentcan(can_bar) && (!opts.nokeys || opts.status);
	tkeep = (presentcan(can_back) && !opts.nokeys) || bar;
	statusinit(bar, opts.status);
	if (opts.clear && contty() && !presentcan(can_clear))
		fputs("reader: --clear: the terminal cannot clear its screen (its terminfo entry has no "
		      "clear); each text starts on a line of its own\n", stderr);
	utf8in = !opts.cp850;
	status = 0;
	played = 0;
	memset(said, 0, sizeof said);
	nsaid = 0;
	srandom((unsigned)time(nullptr));
	quitting = false;
	onhash = hashsaid;
	playing = "the built-in text";
	stringnow = mainstring;
	stringmode = nitems == 0 && mainstring;
	if (nitems > 0)
		playitems();
	else if (mainstring) {
		if (opts.clear)
			presentclear();
		statustext(playing, 0, 0, 0, false);
		readfile("");
	} else if (openlist("playlist.txt", true)) {
		// '<' at its first text plays it again.
		while (playlist("playlist.txt", &gap, false, false) && !quitting && openlist("playlist.txt", true))
			gap = 3000;
	} else if (openlist("playloop.txt", true))
		playlist("playloop.txt", &gap, true, false);
	else if (status == 0) {
		fputs("reader: nothing to play: no FILE given, no built-in text, and no "
		      "playlist.txt or playloop.txt here\n", stderr);
		status = 1;
	}
	settle(true);
	statusend();
	presentline();
	conflush();
	return status;
}
