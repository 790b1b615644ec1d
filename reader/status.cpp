#include "status.h"

#include <math.h>
#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>

#include "chars.h"
#include "interp.h"
#include "keys.h"
#include "pace.h"
#include "place.h"
#include "platform.h"
#include "present.h"
#include "source.h"

enum {
	stepsper = 512,         // steps of the silent run in a slice: well under 0.2 ms
	slicesper = 25,         // slices between two looks at the keys
	margin = 1000000,       // ns a wait must still have for another slice
	committed = 64,         // steps between two places it could go back to
	nearend = 1024,         // ...bytes from the end of a pipe's, where each is
	saying = 3000,          // ms a message stays in the row, while playing
};

// The text being played, and what the row has shown of it.
static struct {
	bool can;               // a status row is possible
	const char *name;       // what the text is called
	int number, count;      // ...its number among the texts of the run
	int32_t gap;            // the gap after it
	bool loop;              // the run loops: the gap is not the text's
	bool playing;           // it plays: there is a schedule to look ahead on
	bool opened;            // the silent run has its own reading of it
	double elapsed;         // ms of real time it has played, pauses left out
	int64_t lastpace;       // the pace clock when elapsed was last counted
	int64_t nextdraw;       // the row is drawn again no sooner than this
	char said[256];         // a message, shown until
	double saiduntil;       // ...elapsed reaches this
	struct {                // what the keys had set when the row was drawn,
		bool paused, bar;   // and the terminal's size
		int help;
		double speed;
		int width, height;
	} keyed;
} st;

// The silent run: from the place where the schedule began afresh, on to
// the text's end, adding up its delays. What it finds is a prediction of
// the last release on the schedule, which the playing then counts down,
// corrected by what it drew at random beyond the mean.
static struct {
	bool on;                // begun for this schedule
	bool done;              // at the end of the text
	bool stalled;           // at the end of what the source gave so far
	int64_t stalledto;      // ...which was this much
	bool ring;              // it reads what the playing keeps of a pipe
	int64_t clk, due;       // the schedule where it began: its origin and due
	double stime, smax;     // its own schedule, from 0 there
	place p;                // where it stands
} est;
static tfile G;             // its reading of a file

static void
closeg()
{
	if (est.ring)
		G.kept = nullptr;   // the playing's, not ours
	tclose(&G);
	st.opened = false;
}

static void
from(bool playing)
{
	st.playing = playing;
	if (!playing) {
		closeg();
		return;
	}
	est.on = false;
	if (!stringmode && !st.opened) {
		if (!tagain(&G, &F))
			return;
		st.opened = true;
		est.ring = !G.seekable;
	}
	placeget(&est.p);
	est.on = true;
	est.done = est.stalled = false;
	est.clk = clk;
	est.due = due;
	sfrom = (double)ttime;
	sfloor = std::max(clockread(), due);
	sdrift = drift;
	est.stime = est.smax = 0;
}

static void
commit()
{
	placeget(&est.p);
	est.stime = stime;
	est.smax = smax;
}

// Up to n steps of the silent run, between two steps of the playing: the
// state of the interpreter is swapped for the run's and back.
static void
slice(int n)
{
	static place live;
	tfile *was = infile;
	int64_t line = srcline, col = srccol;
	int32_t sc = stepchar;
	bool se = stepescaped;
	int i;

	placeget(&live);
	if (!stringmode) {
		if (est.ring)
			tfollow(&G, &F);
		infile = &G;
	}
	silent = true;
	if (!placeset(&est.p, false))
		est.on = false;
	stime = est.stime;
	smax = est.smax;
	for (i = 1; est.on && i <= n; i++) {
		// Near the end of what a pipe gave so far, each step is kept:
		// the one that meets it is made again once more comes.
		if (est.ring && G.to - srcpos() < nearend)
			commit();
		if (step()) {
			if (i % committed == 0)
				commit();
			continue;
		}
		if (pc.moves || skipping)
			est.on = false;   // the move begins it again
		else if (!est.ring || tall(&F)) {
			// The end: the gap after it is still to come.
			commit();
			if (!st.loop)
				est.smax = std::max(est.smax, est.stime + st.gap);
			est.done = true;
		} else {
			// The end of what has come so far: from the last place
			// kept once more comes.
			est.stalled = true;
			est.stalledto = F.to;
		}
		break;
	}
	if (est.on && !est.done && !est.stalled)
		commit();
	silent = false;
	infile = was;
	placeset(&live, false);
	srcline = line;
	srccol = col;
	stepchar = sc;
	stepescaped = se;
}

int64_t
statusleft(bool *atleast)
{
	*atleast = est.ring && !est.done;
	if (!est.done && !(est.ring && est.on))
		return -1;
	// The last release: the clock reading the waits reach.
	int64_t end = std::max(est.due, reached(est.clk, sfrom + est.smax + (drift - sdrift)));
	return (int64_t)llround((double)std::max<int64_t>(0, end - clockread()) * 1000 / 91 / pc.speed);
}

int
statuspercent()
{
	if (!est.done || est.p.chars <= 0)
		return -1;
	return (int)std::min<int64_t>(100, textchars * 100 / est.p.chars);
}

// How many columns the n bytes at s take on the terminal.
static int
columns(const char *s, int n)
{
	mbstate_t ms = {};
	wchar_t w;
	size_t k;
	int cols = 0, c;

	for (int i = 0; i < n; i += (int)k) {
		k = mbrtowc(&w, s + i, n - i, &ms);
		if (k == (size_t)-1 || k == (size_t)-2 || k == 0) {
			ms = {};
			k = 1;
			cols++;
			continue;
		}
		cols += (c = wcwidth(w)) > 0 ? c : 0;
	}
	return cols;
}

static void
hms(char *out, int size, double ms)
{
	int64_t s = (int64_t)(ms / 1000);

	if (s >= 3600)
		snprintf(out, size, "%lld:%02d:%02d", (long long)(s / 3600), (int)(s / 60 % 60), (int)(s % 60));
	else
		snprintf(out, size, "%d:%02d", (int)(s / 60), (int)(s % 60));
}

// The name as the row can show it, its end kept when it must be cut to
// cols columns.
static void
fitname(const char *name, int cols, char *out, int size)
{
	char buf[512];
	int n, i = 0;

	nameform(name, buf, sizeof buf);
	if (!utf8in)   // the console is code page 850, not the locale's
		for (char *p = buf; *p; p++)
			if ((unsigned char)*p >= 0x80)
				*p = '?';
	n = (int)strlen(buf);
	if (columns(buf, n) <= cols) {
		snprintf(out, size, "%s", buf);
		return;
	}
	if (cols < 4) {
		*out = 0;
		return;
	}
	while (i < n && columns(buf + i, n - i) > cols - 3) {
		mbstate_t ms = {};
		wchar_t w;
		size_t k = mbrtowc(&w, buf + i, n - i, &ms);
		i += k == 0 || k > (size_t)(n - i) ? 1 : (int)k;
	}
	snprintf(out, size, "...%s", buf + i);
}

// The row's fields, in order; those to drop first when it is narrow come
// with their rank (0: kept).
enum { f_name, f_list, f_percent, f_elapsed, f_left, f_speed, f_paused, nfields };

void
statusline(char *out, int size, int width)
{
	char f[nfields][256], tl[32];
	bool atleast;
	int64_t left = statusleft(&atleast);
	int percent = statuspercent(), len, pad;
	bool utf8 = !strcmp(concodeset(), "UTF-8") && utf8in;

	for (auto &x : f)
		x[0] = 0;
	if (st.said[0] && st.elapsed < st.saiduntil) {
		snprintf(f[f_name], sizeof f[0], "%s", st.said);
	} else {
		st.said[0] = 0;
		if (st.count > 1)
			snprintf(f[f_list], sizeof f[0], "%d/%d", st.number, st.count);
		if (percent >= 0)
			snprintf(f[f_percent], sizeof f[0], "%d%%", percent);
		hms(f[f_elapsed], sizeof f[0], st.elapsed);
		if (left < 0)
			snprintf(f[f_left], sizeof f[0], "? left");
		else {
			hms(tl, sizeof tl, (double)left + 999);
			snprintf(f[f_left], sizeof f[0], "%s%s left", atleast ? utf8 ? "\u2265" : ">" : "", tl);
		}
		snprintf(f[f_speed], sizeof f[0], "x%.3g", pc.speed);
		if (pc.paused)
			snprintf(f[f_paused], sizeof f[0], "paused");
	}
	// What goes first when it does not fit: the name is cut, then
	// elapsed and the list's number go, then the name is cut further.
	int other = 0;
	for (int i = f_list; i < nfields; i++)
		other += f[i][0] ? columns(f[i], (int)strlen(f[i])) + 2 : 0;
	char name[512];
	const char *whole = st.said[0] ? f[f_name] : st.name ? st.name : "";
	int room = width - 1 - other;
	if (room < 12 && f[f_elapsed][0]) {
		room += (int)strlen(f[f_elapsed]) + 2;
		f[f_elapsed][0] = 0;
	}
	if (room < 12 && f[f_list][0]) {
		room += (int)strlen(f[f_list]) + 2;
		f[f_list][0] = 0;
	}
	fitname(whole, std::max(room, 0), name, sizeof name);
	len = snprintf(out, size, " %s", name);
	for (int i = f_list; i < nfields && len < size; i++)
		if (f[i][0])
			len += snprintf(out + len, size - len, "%s%s", len > 1 ? "  " : "", f[i]);
	// Cut to the width, and filled out to it.
	len = std::min(len, size - 1);
	while (len > 0 && columns(out, len) > width)
		len--;
	pad = width - columns(out, len);
	while (pad-- > 0 && len < size - 1)
		out[len++] = ' ';
	out[len] = 0;
}

// The keys, a line of the row at a time: the line of number n (from 1)
// into out, and how many there are.
static int
keylines(int width, int n, char *out, int size)
{
	int lines = 1, col = 0, len = 0;
	char item[128];

	*out = 0;
	for (const keyinfo *k = keyhelp; k->keys; k++) {
		int w = snprintf(item, sizeof item, "%s: %s", k->keys, k->does);
		if (col > 0 && col + 3 + w > width - 1) {
			lines++;
			col = 0;
		}
		if (lines == n && len < size)
			len += snprintf(out + len, size - len, "%s%s", col ? "   " : " ", item);
		col += (col ? 3 : 1) + w;
	}
	return lines;
}

static void
draw(int64_t now)
{
	char line[1024];
	int width = conwidth() - 1;

	st.nextdraw = now + std::max<int64_t>(1, (int64_t)(91 * pc.speed / 4));
	st.keyed = { pc.paused, pc.bar, pc.help, pc.speed, conwidth(), conheight() };
	if (width < 8) {
		presentstatus(tv, nullptr);   // too narrow to say anything
		return;
	}
	pc.helplines = keylines(width, 0, line, sizeof line);
	if (pc.help) {
		keylines(width, pc.help, line, sizeof line);
		int len = (int)strlen(line);
		char more[32];
		snprintf(more, sizeof more, "  (%d/%d, any key)", pc.help, pc.helplines);
		snprintf(line + len, sizeof line - len, "%s", more);
		len = (int)strlen(line);
		while (len < width && len < (int)sizeof line - 1)
			line[len++] = ' ';
		line[std::min(len, width)] = 0;
	} else
		statusline(line, sizeof line, width);
	presentstatus(tv, line);
}

// In a wait: the row drawn when something changed, and the silent run
// taken on while there is time.
static int
waiting(int64_t *until)
{
	int64_t now = clockread();
	int slices = 0;

	if (now > st.lastpace && st.playing)
		st.elapsed += (double)(now - st.lastpace) * 1000 / 91 / pc.speed;
	st.lastpace = now;
	if (!st.name)
		return 0;   // no text yet
	if (!pc.bar && !pc.help) {
		if (presentbar(tv))
			presentstatus(tv, nullptr);
		return 0;
	}
	if (est.stalled && (F.to > est.stalledto || tall(&F)))
		est.stalled = false;
	while (pc.bar && est.on && !est.done && !est.stalled && !skipping && !pc.moves &&
	       slices < slicesper && untiltick(*until) > margin) {
		slice(stepsper);
		slices++;
	}
	bool keyed = st.keyed.paused != pc.paused || st.keyed.bar != pc.bar || st.keyed.help != pc.help ||
		     st.keyed.speed != pc.speed || st.keyed.width != conwidth() ||
		     st.keyed.height != conheight() || !presentbar(tv) || presentstale(tv) || (slices && est.done);
	if (keyed || now >= st.nextdraw)
		draw(now);
	if (!pc.paused && !pc.help)
		*until = std::min(*until, st.nextdraw);
	if (slices == 0)
		return 0;
	return hearkeys() ? 1 : -1;
}

void
statusinit(bool can, bool shown)
{
	st = {};
	est = {};
	st.can = can;
	pc.canbar = can;
	pc.bar = can && shown;
	placefrom = nullptr;
	onwait = nullptr;
	if (!can)
		return;
	char line[1024];
	pc.helplines = keylines(std::max(conwidth() - 1, 8), 0, line, sizeof line);
	placefrom = from;
	onwait = waiting;
}

void
statustext(const char *name, int number, int n, int32_t gap, bool loop)
{
	if (!st.can)
		return;
	if (st.opened)
		closeg();
	est.on = est.done = false;
	st.name = name;
	st.number = number;
	st.count = n;
	st.gap = gap;
	st.loop = loop;
	st.elapsed = 0;
	st.lastpace = clockread();
	st.said[0] = 0;
}

bool
statussay(const char *msg)
{
	if (!st.can || !pc.bar)
		return false;
	snprintf(st.said, sizeof st.said, "%s", msg);
	st.saiduntil = st.elapsed + saying;
	return true;
}

void
statusend()
{
	if (!st.can)
		return;
	presentstatus(tv, nullptr);
	if (st.opened)
		closeg();
	onwait = nullptr;
	placefrom = nullptr;
}
