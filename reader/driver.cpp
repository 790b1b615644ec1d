#include "driver.h"

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <limits.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "chars.h"
#include "control.h"
#include "interp.h"
#include "keys.h"
#include "options.h"
#include "pace.h"
#include "place.h"
#include "platform.h"
#include "present.h"
#include "remember.h"
#include "source.h"
#include "status.h"
#include "typed.h"

enum {
	idlenap = 46,         // clock units slept after a pass that showed nothing
	longestnap = 364,     // ...growing pass by pass up to this
	maxsaid = 4096,       // names said not to open, kept to say each once
};

static int status;            // the run's exit status so far
static uint64_t said[maxsaid];   // hashes of what was said; 0 is a free slot
static int nsaid;

// The player's text, its places, its file and its view.
static reading rd;
static view rdv;
static places rdp;
static tfile rdf;
static seeker rdsk;   // its searches' reading of the text

// A message goes out after what was played before it; on the terminal
// the text is typed on, on a line of its own, the text going on below.
static void
aside()
{
	if (errtty())
		presentline(rd.v);
	conflush();
}

// Whether a message about name (and n) is yet to be said: once a run,
// however often a loop comes back to it. One for standard error, aside
// from the text.
static bool
once(const char *name, long n = 0, bool err = true)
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
	if (err)
		aside();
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
	quitstatus(status);
	if (once(name)) {
		fputs("reader: ", stderr);
		putname(stderr, name);
		fprintf(stderr, ": %s\n", strerror(e));
	}
}

reading *
player()
{
	return &rd;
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
	p->before = rd.shown;
}

static void
passend(pass *p)
{
	if (rd.shown == p->before && clockread() == p->start) {
		sleepuntil(p->start + p->nap);
		p->nap = std::min<int64_t>(p->nap * 2, longestnap);
	} else
		p->nap = idlenap;
	passbegin(p);
}

static int played;         // texts opened so far
static bool cut;           // the reader cut the text before short
static bool looping;       // a list plays over and over
static const char *playing;   // what messages call the text being played

static void
hashsaid(reading *)
{
	if (once(playing, -1)) {
		fputs("reader: ", stderr);
		putname(stderr, playing);
		fprintf(stderr, ": %s\n", hashadvice);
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
	aside();
	fputs("reader: ", stderr);
	putname(stderr, name);
	fprintf(stderr, "%s\n", msg);
}

// What a search found, said on the bottom row, or else on standard error.
static void
searched(reading *, int how)
{
	static const char *const says[] = {
		// search_found and the others, in order
		nullptr,
		"none ahead, from the start",
		"not found",
		"not found in what has come",
		"search stopped",
	};
	char line[512];

	controlsearched(sq.word, how);
	if (!says[how])
		return;
	snprintf(line, sizeof line, "/%s: %s", sq.word, says[how]);
	if (statusnote(line))
		return;
	aside();
	fputs("reader: ", stderr);
	putname(stderr, line);
	fputs("\n", stderr);
}

// The text being played, as the file of places knows it: from the
// descriptor it plays from, once it is open, so that what cannot be
// opened twice (a FIFO) is not.
static const char *playpath;
static textid id;
static bool known;
static int placed;   // as recall gave it

// Where Q left it, if it did: a text that changed since starts at its
// beginning. Standard input, a FIFO or a device has no place.
static void
opened(reading *r)
{
	int64_t at = 0;
	double speed = 0;
	int share = -1;

	known = strcmp(playpath, "-") && textidof(r->in->fd, playpath, &id);
	placed = known ? recall(&id, &at, &speed, &share) : 0;
	if (placed < 0) {
		tell(playing, ": changed since its place was kept; it starts at the beginning");
		remember(&id, -1);
	} else if (placed > 0 && opts.resume && at > 0) {
		// One read once, as UTF-16 is, is read on to the place and
		// kept, to come back to the sentence before. At the speed it
		// played at then, unless -s says otherwise.
		r->pl->resumeat = at;
		tkeep = true;
		if (speed > 0 && !opts.speedset)
			pacespeed(speed);
	} else if (placed > 0 && at > 0 && once(playpath, -2, false)) {
		char msg[128];
		if (share >= 0)
			snprintf(msg, sizeof msg, ": a place is kept at %d%%; -r starts a sentence before it", share);
		else
			snprintf(msg, sizeof msg, ": a place is kept; -r starts a sentence before it");
		tell(playing, msg);
	}
}

// What Q kept, said once the terminal is given back.
static char *keptname;
static int keptshare;   // or why Q kept none:
enum {
	unkept = -2,        // ...the text is no regular file's
	unkept_unshown = -3,   // ...nothing of it had shown
	unkept_ended = -4,  // ...it had played to its end
	unkept_failed = -5, // ...the places could not be written (said why)
};
static const char *const unkeptwhy[] = {
	": no place kept: only a regular file's can be",
	": no place kept: nothing of it had shown",
	": no place kept: it had played to its end",
	": no place kept",
};

static char ended[4096];   // the text played to its end last, for Q in the gap after it

// Q typed in the gap after a text, not yet made.
static bool
keepasked()
{
	for (int i = 0; i < pc.moves; i++)
		if (pc.asked[i] == move_keep)
			return true;
	return false;
}

// Q kept no place for the text named: why, said as the run ends.
static void
keptnone(const char *name, int why)
{
	if (keptname)
		return;
	keptname = strdup(name);
	keptshare = why;
	if (why == unkept_failed)
		status = 1;
}

// Said once the text is where it resumes.
static void
resumed(reading *, int share)
{
	char msg[64];

	if (share == resume_noplace) {
		unplaced(&id);
		placed = 0;
		return;
	}
	if (share >= 0)
		snprintf(msg, sizeof msg, ": resumed at %d%%", share);
	else
		snprintf(msg, sizeof msg, ": resumed");
	tell(playing, msg);
}

// One text and the gap after it, on a schedule of its own; a clear screen
// first, as asked. A text goes on where the one before ended, on a fresh
// line only if that one was cut short. name is what messages call it, and
// the status line, with its number among count. One played to its end
// forgets its place.
static void
playone(const char *path, const char *name, int32_t gap, bool gapifmissing, int number, int count)
{
	startclock(&rd);
	if (opts.clear ? !presentclear(rd.v) && played : cut)
		presentline(rd.v);
	cut = false;
	errno = 0;
	playing = name;
	const char *shown = strcmp(path, "-") ? name : "stdin";
	statustext(shown, number, count, gap, opts.loop || looping);
	controltext(shown, number, count, gap, opts.loop || looping);
	playpath = path;
	known = false;
	placed = 0;
	errno = 0;
	bool keeping = tkeep;
	int r = readfile(&rd, path);
	controlended();
	tkeep = keeping;
	if (r == 0) {
		played++;
		cut = rd.pacing == pace_ended;
		if (rdp.quitting && known && rdp.keepat >= 0 && remember(&id, rdp.keepat, pc.speed, rdp.keptshare)) {
			free(keptname);
			keptname = strdup(name);
			keptshare = rdp.keptshare;
		} else if (rdp.quitting)
			keptnone(shown, !known ? unkept : rdp.keepat < 0 ? unkept_unshown : unkept_failed);
		else if (placed > 0 && !cut && !rdp.wentback)
			remember(&id, -1);
		if (!rdp.quitting) {
			wt(&rd, gap);
			snprintf(ended, sizeof ended, "%s", shown);
		}
	} else {
		cannotopen(name);
		if (gapifmissing)
			wt(&rd, gap);
	}
}

static tfile list;

static bool
blank(int c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

int
listline(const char *line, char *name, int32_t *gap, bool ours)
{
	const char *p = line;
	int64_t n = 0;
	int sign = 1;
	int i = 0;

	while (blank(*p))
		p++;
	if (!*p || (ours && *p == '#'))
		return 0;
	if (ours && *p == '"') {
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

static bool ours = true;   // the list read is one of ours (-L)

// Reads the next line whole, without its leading blanks and its newline,
// and keeps what fits of it. False at the end of the list. A byte-order
// mark that opens a list of ours is no part of it.
static bool
nextline(char *buf, long *lineno)
{
	int c, i = 0;
	bool any = false;

	while ((c = tgetc(&list)) >= 0) {
		any = true;
		if (c == '\n')
			break;
		if ((i > 0 || !blank(c)) && i < linesize - 1)
			buf[i++] = (char)c;
	}
	buf[i] = 0;
	if (*lineno == 0 && ours && !strncmp(buf, "\xef\xbb\xbf", 3))
		memmove(buf, buf + 3, i - 2);
	*lineno += any;
	return any;
}

static bool nofolder;   // the list open is no file in a folder: a pipe

// Where a name of the list at path is: in the list's folder, unless it
// is absolute or the list has none. A name "-" is a file of that name,
// not standard input.
static const char *
inlist(const char *path, const char *name, char *buf, size_t size)
{
	const char *slash = strrchr(path, '/');

	if (name[0] == '/' || ((!slash || nofolder) && strcmp(name, "-")))
		return name;
	if (!slash || nofolder)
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
		n += listline(line, name, &gap, ours) == 1;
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
		settle(&rd);
		if (interrupted() || rdp.quitting)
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
		switch (listline(line, name, gap, ours)) {
		case 1:
			// On the way back the texts before are passed over.
			if (entry++ < skipto)
				break;
			looping = loop;
			playone(inlist(path, name, where, sizeof where), name, *gap, false, entry, count);
			if (!rdp.wentback)
				break;
			rdp.wentback = false;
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

// The lists that cannot be read again (standard input, a pipe, a FIFO),
// each read once and kept for the passes to come, with whether it has
// no folder of its own.
static struct kept {
	const char *name;
	int fd;
	bool nofolder;
} *keptlists;
static int nkept;

// A copy of what is left to read of fd, rewindable: -1 when none is made.
// One longer than a pipe keeps of a text is none: a list that does not
// end (a device, a pipe fed for ever) would take all the memory there is.
static int
keepall(int fd)
{
	int k = memfd_create("list", MFD_CLOEXEC);
	char buf[65536];
	ssize_t n;
	int64_t all = 0;

	if (k < 0)
		return -1;
	while ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR)) {
		if (n < 0)
			continue;
		if ((all += n) > keptmost)
			errno = EFBIG;
		else if (write(k, buf, n) == n)
			continue;
		close(k);
		return -1;
	}
	return k;
}

// A list to read: false when it cannot be, said unless quiet says it may
// be missing.
static bool
openlist(const char *name, bool quiet)
{
	char path[64], real[PATH_MAX];
	int i;

	errno = 0;
	for (i = 0; i < nkept && strcmp(keptlists[i].name, name); i++)
		;
	if (i == nkept) {
		if (!topen(&list, name)) {
			if (!quiet || errno != ENOENT)
				cannotopen(name);
			return false;
		}
		nofolder = !strcmp(name, "-") || (!list.seekable && !realpath(name, real));
		if (list.seekable && strcmp(name, "-"))
			return true;
		struct kept *more = (struct kept *)realloc(keptlists, (nkept + 1) * sizeof *keptlists);
		if (!more)
			return true;
		keptlists = more;
		keptlists[nkept++] = { name, keepall(list.fd), nofolder };
		tclose(&list);
	}
	nofolder = keptlists[i].nofolder;
	snprintf(path, sizeof path, "/proc/self/fd/%d", keptlists[i].fd);
	if (keptlists[i].fd >= 0 && topen(&list, path))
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

	if (!gaps) {
		aside();
		fputs("reader: out of memory\n", stderr);
		status = 1;
		quitstatus(status);
		return;
	}
	for (int i = 0; i < nitems; i++) {
		gaps[i] = 3000;
		lists |= items[i].list;
	}
	passbegin(&p);
	do {
		int before = played;
		bool fromend = false, back;
		for (int i = 0; i < nitems; i++) {
			settle(&rd);
			if (interrupted() || rdp.quitting)
				goto done;
			if (!items[i].list) {
				playone(items[i].name, items[i].name, opts.gap, true, i + 1, nitems);
				back = rdp.wentback;
			} else
				back = openlist(items[i].name, false) &&
				       playlist(items[i].name, &gaps[i], false, fromend);
			rdp.wentback = fromend = false;
			// '<': the text before, a list's last; round to the last
			// in a loop; the first again at the first.
			if (back) {
				fromend = i > 0 || opts.loop;
				i = i > 0 ? i - 2 : opts.loop ? nitems - 2 : -1;
			}
		}
		if (opts.loop && !lists && played == before) {
			aside();
			fputs("reader: no FILE could be opened; not looping\n", stderr);
			break;
		}
		if (opts.loop)
			passend(&p);
	} while (opts.loop && !rdp.quitting);
done:
	free(gaps);
}

// What can release a hold (--hold): keys read from a terminal, or the
// control socket.
static bool
releasable(bool keys)
{
	return keys || opts.control;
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
	onkey = typed;
	bool keys = startplay(opts.speed, opts.nokeys ? keys_swallowed : keys_on, stdintext);
	if (opts.hold && !releasable(keys)) {
		fputs("reader: --hold: nothing could release a hold: the keys are off (--no-keys) "
		      "or there is no terminal to read them from, and there is no --control socket\n", stderr);
		return 2;
	}
	const char *cs = concodeset();
	look l = { opts.cp850 ? out_cp850 : strcmp(cs, "UTF-8") ? out_other : out_utf8, cs, contty(),
		!opts.nowrap, !opts.cp850, opts.accessible };
	readingstart(&rd, (unsigned)time(nullptr), nullptr, nullptr, &rdf, &rdv);
	placesinit(&rdp);
	rd.pl = &rdp;
	rd.utf8 = !opts.cp850;
	// Holds at sentences are found step by step.
	rd.holds = opts.hold;
	rd.stepwise = (opts.hold & (hold_sentence | hold_paragraph)) != 0;
	rd.idle = opts.idle * 1000;
	presentstart(rd.v, l);
	// Sentences shown whole go back by showing one again.
	canback = presentcan(rd.v, can_back) || l.whole;
	// Going back takes what was read of a pipe, kept, as does the time
	// left; only a terminal with the controls for them can go back or
	// show the status line, which needs keys or --status.
	bool bar = presentcan(rd.v, can_bar) && (!opts.nokeys || opts.status);
	tkeep = (canback && !opts.nokeys) || bar;
	statusinit(&rd, bar, opts.status);
	if (opts.control && (end = controlstart(&rd, opts.control)) != 0) {
		fputs("reader: --control: ", stderr);
		putname(stderr, opts.control);
		fprintf(stderr, ": %s\n", controlrefusal(end));
		return 2;
	}
	if (opts.clear && contty() && !l.whole && !presentcan(rd.v, can_clear))
		fputs("reader: --clear: the terminal cannot clear its screen (no clear in a terminfo entry "
		      "for TERM); each text starts on a line of its own\n", stderr);
	status = 0;
	played = 0;
	cut = false;
	memset(said, 0, sizeof said);
	nsaid = 0;
	for (int i = 0; i < nkept; i++)
		if (keptlists[i].fd >= 0)
			close(keptlists[i].fd);
	nkept = 0;
	rd.onhash = hashsaid;
	rd.onopen = opened;
	rdp.resumed = resumed;
	rdp.searched = searched;
	rdp.sk = &rdsk;
	playing = "the built-in text";
	rd.mainstring = rd.stringnow = mainstring;
	rd.mainend = mainend;
	rd.stringmode = nitems == 0 && mainstring;
	ours = nitems > 0;
	// Not as cat would: a pipe is played only when named.
	if (nitems == 0 && stdinfed())
		fputs("reader: standard input is read only when named '-', as in: cat FILE | reader -\n", stderr);
	if (nitems > 0)
		playitems();
	else if (mainstring) {
		if (opts.clear)
			presentclear(rd.v);
		statustext(playing, 0, 0, 0, false);
		controltext(playing, 0, 0, 0, false);
		readfile(&rd, "");
		controlended();
		if (rdp.quitting)
			keptnone(playing, unkept);
	} else if (openlist("playlist.txt", true)) {
		// '<' at its first text plays it again.
		while (playlist("playlist.txt", &gap, false, false) && !rdp.quitting && openlist("playlist.txt", true))
			gap = 3000;
	} else if (openlist("playloop.txt", true))
		playlist("playloop.txt", &gap, true, false);
	else if (status == 0) {
		fputs("reader: nothing to play: no FILE given, no built-in text, and no "
		      "playlist.txt or playloop.txt here\n", stderr);
		status = 1;
	}
	settle(&rd);
	// Q in the gap after the last text: no text left to keep a place in.
	if (keepasked() && ended[0])
		keptnone(ended, unkept_ended);
	statusend();
	presentline(rd.v);
	conflush();
	if (keptname) {
		fputs("reader: ", stderr);
		putname(stderr, keptname);
		if (keptshare <= unkept)
			fprintf(stderr, "%s\n", unkeptwhy[unkept - keptshare]);
		else if (keptshare >= 0)
			fprintf(stderr, ": place kept at %d%%; -r starts a sentence before it\n", keptshare);
		else
			fputs(": place kept; -r starts a sentence before it\n", stderr);
		free(keptname);
		keptname = nullptr;
	}
	return status;
}
