#include "status.h"

#include <stdio.h>
#include <string.h>
#include <wchar.h>

#include <algorithm>

#include "ahead.h"
#include "chars.h"
#include "pace.h"
#include "place.h"
#include "platform.h"
#include "present.h"
#include "reading.h"
#include "typed.h"

enum {
	slicesper = 25,         // slices of the silent run between two looks at the keys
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
	bool took;              // the hidden row was taken for a search's prompt
	                        // or what it found
	int64_t startrows;      // the view's rows begun where the text starts
	reading *live;          // the playing
	double elapsed;         // ms of real time it has played, pauses left out
	double origin;          // ms straight playback takes to where the
	int64_t from;           // ...schedule began afresh, at this clock reading
	int64_t lastpace;       // the pace clock when elapsed was last counted
	int64_t nextdraw;       // the row is drawn again no sooner than this
	char said[256];         // a message, shown until
	double saiduntil;       // ...elapsed reaches this, or a key comes
	double saidat;          // ...said when elapsed was this
	struct {                // what the keys had set when the row was drawn,
		bool paused, hold, bar;   // and the terminal's size
		int help;
		bool page;
		int stops;
		int typed;          // ...sq.edits while the word is typed, else -1
		bool note;
		double speed;
		int width, height;
	} keyed;
} st;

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
	if (!st.live->utf8)   // the console is code page 850, not the locale's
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

// The row's fields, in order.
enum { f_name, f_list, f_place, f_percent, f_speed, f_state, f_holds, nfields };

// Where the playing stands, as straight playback at the current speed
// would have it: ms of real time from the text's start to here.
static double
placed()
{
	double ms = st.origin;

	ms += (double)std::max<int64_t>(0, clockread() - st.from) * 1000 / 91;
	return ms / pc.speed;
}

void
statusline(char *out, int size, int width)
{
	char f[nfields][256], at[32], all[64];
	bool atleast;
	int64_t left = aheadleft(&atleast);
	int percent = aheadpercent(), len, pad;
	bool utf8 = !strcmp(concodeset(), "UTF-8") && st.live->utf8;

	for (auto &x : f)
		x[0] = 0;
	all[0] = 0;
	if (st.said[0] && st.elapsed < st.saiduntil) {
		snprintf(f[f_name], sizeof f[0], "%s", st.said);
	} else {
		st.said[0] = 0;
		if (st.count > 1)
			snprintf(f[f_list], sizeof f[0], "%d/%d", st.number, st.count);
		// The place and the total, which is the place and the time left:
		// the two add up whatever the pauses and moves.
		double here = placed();
		hms(at, sizeof at, here);
		if (left < 0)
			snprintf(all, sizeof all, " / ?");
		else {
			char tl[32];
			hms(tl, sizeof tl, here + (double)left);
			snprintf(all, sizeof all, " / %s%s", atleast ? utf8 ? "\u2265" : ">" : "", tl);
		}
		snprintf(f[f_place], sizeof f[0], "%s%s", at, all);
		if (percent >= 0)
			snprintf(f[f_percent], sizeof f[0], "%d%%", percent);
		snprintf(f[f_speed], sizeof f[0], "x%.3g", pc.speed);
		if (pc.paused)
			snprintf(f[f_state], sizeof f[0], "%s", holding() ? "hold" : "paused");
		int64_t holds = st.live->holds ? aheadholds() : -1;
		if (holds >= 0)
			snprintf(f[f_holds], sizeof f[0], "%lld hold%s", (long long)holds, holds == 1 ? "" : "s");
	}
	// What goes when it does not fit: the name is cut, then the total
	// and the list's number go, then the name is cut further.
	int other = 0;
	for (int i = f_list; i < nfields; i++)
		other += f[i][0] ? columns(f[i], (int)strlen(f[i])) + 2 : 0;
	char name[512];
	const char *whole = st.said[0] ? f[f_name] : st.name ? st.name : "";
	int room = width - 1 - other;
	if (room < 12 && all[0]) {
		int n = (int)strlen(f[f_place]) - (int)strlen(all);
		room += columns(f[f_place] + n, (int)strlen(all));
		f[f_place][n] = 0;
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
		if (!k->does)
			continue;   // a group's name
		int w = snprintf(item, sizeof item, "%s: %s", k->keys, k->does);
		// One too long for the row is cut at a word's end: the label
		// after it stays whole.
		if (w > width - 1 && width > 1) {
			int cut = width - 1;
			while (cut > 0 && item[cut] != ' ')
				cut--;
			item[w = cut > 0 ? cut : width - 1] = 0;
		}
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

// The keys as pages over the text: a row for each key under its group's
// name (more where what it does must wrap), in two columns where the width
// has room for them, a row at the bottom for saying which page it is.
// Page n (from 1) drawn, unless 0; returns how many there are.
static int
keypages(int width, int height, int n)
{
	enum { most = 128, rowlen = 320 };
	static char rows[most][rowlen];
	const char *shown[most];
	char foot[160];
	int keyw = 0, colw = 0, slot = 0, per = std::min(height - 1, (int)most), cols, pages;

	for (const keyinfo *k = keyhelp; k->keys; k++)
		if (k->does)
			keyw = std::max(keyw, (int)strlen(k->keys));
	for (const keyinfo *k = keyhelp; k->keys; k++)
		if (k->does)
			colw = std::max(colw, 3 + keyw + 2 + (int)strlen(k->does));
	int count = 0;
	for (const keyinfo *k = keyhelp; k->keys; k++)
		count++;
	cols = width >= 2 * colw + 3 && count > per ? 2 : 1;
	int room = cols == 2 ? colw : std::min(width, rowlen / 2), indent = 3 + keyw + 2;
	for (auto &r : rows)
		r[0] = 0;
	for (const keyinfo *k = keyhelp; k->keys; k++) {
		// What it does in pieces that fit, cut at blanks.
		const char *piece[8];
		int len[8], m = 0;
		const char *d = k->does ? k->does : "";
		while (*d && m < 8) {
			int fit = std::max(room - indent, 8), l = (int)strlen(d);
			if (l > fit) {
				for (l = fit; l > 0 && d[l] != ' '; l--)
					;
				if (l == 0)
					l = fit;
			}
			piece[m] = d, len[m++] = l;
			d += l;
			while (*d == ' ')
				d++;
		}
		m = std::max(m, 1);
		// A group's name is never last in a column, nor a key's rows
		// parted where they fit in one.
		if ((!k->does && slot % per == per - 1) || (m <= per && slot % per + m > per))
			slot += per - slot % per;
		for (int i = 0; i < m; i++, slot++) {
			int page = slot / (per * cols) + 1, col = slot / per % cols, row = slot % per;
			if (page != n)
				continue;
			char *r = rows[row];
			int at = (int)strlen(r);
			if (col > 0)
				at += snprintf(r + at, rowlen - at, "%*s", std::max(0, colw + 3 - at), "");
			if (!k->does)
				snprintf(r + at, rowlen - at, " %s", k->keys);
			else
				snprintf(r + at, rowlen - at, "   %-*s  %.*s", keyw, i ? "" : k->keys, len[i], piece[i]);
		}
	}
	pages = (slot - 1) / (per * cols) + 1;
	if (n == 0)
		return pages;
	for (int i = 0; i < per; i++) {
		rows[i][std::min(width, rowlen - 1)] = 0;
		shown[i] = rows[i];
	}
	snprintf(foot, sizeof foot, " keys %d/%d  %s", n, pages,
		n < pages ? "space: more, q: back to the text" : "q, Esc, ? or h: back to the text");
	foot[std::min(width, (int)sizeof foot - 1)] = 0;
	presentpage(st.live->v, shown, per, foot);
	return pages;
}

static void
draw(int64_t now)
{
	char line[1024];
	int width = conwidth() - 1;

	st.nextdraw = now + std::max<int64_t>(1, (int64_t)(91 * pc.speed / 4));
	st.keyed = { pc.paused, holding(), sr.bar, sr.help, sr.help && sr.page, presentstops(st.live->v),
		sq.typing ? sq.edits : -1, sr.note, pc.speed, conwidth(), conheight() };
	if (width < 8) {
		presentstatus(st.live->v, nullptr);   // too narrow to say anything
		return;
	}
	if (sr.help && sr.page) {
		// A resize may leave fewer pages: the last of them.
		sr.helplines = keypages(width, conheight(), 0);
		sr.help = std::min(sr.help, sr.helplines);
		st.keyed.help = sr.help;
		keypages(width, conheight(), sr.help);
		return;
	}
	sr.helplines = keylines(width - 20, 0, line, sizeof line);
	if (sr.help) {
		keylines(width - 20, sr.help, line, sizeof line);
		int len = (int)strlen(line);
		char more[32];
		snprintf(more, sizeof more, "  (%d/%d, any key)", sr.help, sr.helplines);
		snprintf(line + len, sizeof line - len, "%s", more);
		len = (int)strlen(line);
		while (len < width && len < (int)sizeof line - 1)
			line[len++] = ' ';
		line[std::min(len, width)] = 0;
	} else if (sq.typing) {
		// The word's end, and the cursor after it, when it is long.
		int from = 0;
		while (from < sq.len && columns(sq.line + from, sq.len - from) + 2 > width)
			from++;
		while (from < sq.len && ((unsigned char)sq.line[from] & 0xc0) == 0x80)
			from++;
		int len = snprintf(line, sizeof line, "/%.*s", sq.len - from, sq.line + from);
		int pad = width - columns(line, len);
		while (pad-- > 0 && len < (int)sizeof line - 1)
			line[len++] = ' ';
		line[len] = 0;
	} else
		statusline(line, sizeof line, width);
	presentstatus(st.live->v, line);
}

// The playing's schedule begins afresh, or it ends: so does the run ahead.
static void
restarted(reading *r, bool playing)
{
	st.playing = playing;
	// A move on to the text's end stands there at once, paused too.
	if (playing || r->pacing == pace_hurry) {
		st.origin = r->straight;
		st.from = r->clk;
		st.nextdraw = 0;
	}
	aheadfrom(r, playing);
}

// In a wait: the row drawn when something changed, and the silent run
// taken on while there is time.
static int
waiting(reading *r, int64_t *until)
{
	int64_t now = clockread();
	int slices = 0;

	if (now > st.lastpace && st.playing)
		st.elapsed += (double)(now - st.lastpace) * 1000 / 91 / pc.speed;
	st.lastpace = now;
	if (!st.name)
		return 0;   // no text yet
	sr.canpage = presentcan(r->v, can_page) && conheight() >= 8;
	if (sr.help && sr.page) {
		// The page stands until a key or a resize turns or closes it.
		if (st.keyed.help != sr.help || st.keyed.width != conwidth() || st.keyed.height != conheight() ||
		    !st.keyed.page || st.keyed.stops != presentstops(r->v))
			draw(now);
		return 0;
	}
	if (sr.note && (!st.said[0] || st.elapsed >= st.saiduntil))
		sr.note = false;
	// A message goes with a key, or at a hold the text played on to
	// after it: the row says hold there.
	if (st.said[0] && (!sr.note || (holding() && st.elapsed > st.saidat))) {
		st.said[0] = 0;
		sr.note = false;
	}
	if (sr.bar || aheadwanted())
		slices = aheadrun(*until, slicesper);
	if (!sr.bar && !sr.help && !sq.typing && !sr.note) {
		if (presentbar(r->v))
			presentstatus(r->v, nullptr);
		// Given back, the row the text went up for is the text's
		// again: where the text fills the screen, it is drawn again
		// there, as a move does.
		if (st.took && st.playing && canback && r->v->rows - st.startrows >= conheight() - 1 &&
		    pc.moves < (int)(sizeof pc.asked / sizeof pc.asked[0])) {
			st.took = false;
			pc.asked[pc.moves++] = move_redraw;
			return -1;
		}
		st.took = false;
		return slices == 0 ? 0 : hearkeys() ? 1 : -1;
	}
	st.took = !sr.bar && (st.took || sq.typing || sr.note);
	bool keyed = st.keyed.paused != pc.paused || st.keyed.hold != holding() || st.keyed.bar != sr.bar ||
		     st.keyed.help != sr.help || st.keyed.typed != (sq.typing ? sq.edits : -1) ||
		     st.keyed.note != sr.note || st.keyed.speed != pc.speed || st.keyed.width != conwidth() ||
		     st.keyed.height != conheight() || !presentbar(r->v) || presentstale(r->v) || (slices && aheaddone());
	if (keyed || now >= st.nextdraw)
		draw(now);
	if (!pc.paused && !sr.help && !sq.typing)
		*until = std::min(*until, st.nextdraw);
	if (slices == 0)
		return 0;
	return hearkeys() ? 1 : -1;
}

// No row (sentences shown whole, or a terminal that cannot keep one): in
// a wait, the keys asked for are printed as lines, each a key and what it
// does, but for those that do nothing here.
static int
listing(reading *r, int64_t *)
{
	char out[4096];
	int n = 0;

	if (!sr.listkeys)
		return 0;
	sr.listkeys = false;
	int group = -1;   // where the name of a group none of whose keys is shown begins
	for (const keyinfo *k = keyhelp; k->keys && n < (int)sizeof out; k++)
		if (!k->does) {   // a group's name
			n = group >= 0 ? group : n;
			group = n;
			n += snprintf(out + n, sizeof out - n, "%s:\n", k->keys);
		} else if (!strchr("o/?", k->keys[0])) {
			n += snprintf(out + n, sizeof out - n, "  %s: %s\n", k->keys, k->does);
			group = -1;
		}
	presentlines(r->v, out, std::min(group >= 0 ? group : n, (int)sizeof out - 1));
	return 0;
}

void
statusinit(reading *r, bool can, bool shown)
{
	st = {};
	st.live = r;
	st.can = can;
	aheadinit(r);
	sr = { can && shown, can, 0, 0, false, false, false, false, false, false, false };
	sq.typing = sq.busy = false;
	r->pl->restarted = nullptr;
	r->onwait = nullptr;
	r->counting = can;   // the status row asks, and the socket
	sr.lines = !can && r->v && r->v->lk.whole;
	sr.keylist = !can && r->v && (r->v->lk.whole || r->v->lk.tty);
	if (sr.keylist)
		r->onwait = listing;
	if (!can)
		return;
	char line[1024];
	sr.helplines = keylines(std::max(conwidth() - 21, 8), 0, line, sizeof line);
	r->pl->restarted = restarted;
	r->onwait = waiting;
}

double
statusat()
{
	return st.can && st.name ? placed() : -1;
}

void
statustext(const char *name, int number, int n, int32_t gap, bool loop)
{
	if (!st.can)
		return;
	aheadtext(gap, loop);
	st.name = name;
	st.number = number;
	st.count = n;
	st.gap = gap;
	st.loop = loop;
	st.elapsed = 0;
	st.lastpace = st.from = clockread();
	st.origin = 0;
	st.said[0] = 0;
	st.startrows = st.live->v->rows;
}

bool
statussay(const char *msg)
{
	if (!st.can || !sr.bar)
		return false;
	snprintf(st.said, sizeof st.said, "%s", msg);
	st.saiduntil = st.elapsed + saying;
	st.saidat = st.elapsed;
	sr.note = true;
	return true;
}

bool
statusnote(const char *msg)
{
	if (!st.can)
		return false;
	snprintf(st.said, sizeof st.said, "%s", msg);
	st.saiduntil = st.elapsed + saying;
	st.saidat = st.elapsed;
	sr.note = true;
	return true;
}

void
statusend()
{
	if (!st.can)
		return;
	presentstatus(st.live->v, nullptr);
	aheadtext(0, false);
	st.live->onwait = nullptr;
	st.live->pl->restarted = nullptr;
}
