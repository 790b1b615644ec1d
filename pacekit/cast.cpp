// pacekit cast: an asciicast v2 recording of texts as the player plays
// them on a terminal, through its presentation on the virtual clock.
#include "pacekit.h"

#include <errno.h>
#include <math.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>

#include "chars.h"
#include "interp.h"
#include "keys.h"
#include "platform.h"
#include "platform_virtual.h"
#include "present.h"
#include "source.h"

castopts copts = { 80, 24, 3000, 1, 0, nullptr };

// What pacekit cast records: the events, each the bytes a terminal got at
// one reading of the clock.
static struct {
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

	if (copts.title)
		t = copts.title;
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

int
castcmd(int n, char **files)
{
	int status = 0;
	char head[512];

	vsink = castsink;
	vtty = true;
	vwidth = copts.cols;
	utf8in = true;
	presentstart({ out_utf8, "", true, true });
	srandom((unsigned)time(nullptr));
	stringmode = false;
	startplay(copts.speed, keys_off);
	for (int i = 0; i < n; i++) {
		startclock();
		errno = 0;
		if (readfile(files[i])) {
			failed(files[i]);
			status = 1;
		}
		wt(copts.gap);
	}
	settle();   // the last gap too: a looping web player pauses there
	event();
	cast.at = vnow;
	event();
	double limit = copts.idlelimit > 0 ? copts.idlelimit : ceil(cast.longest / 91.0);
	snprintf(head, sizeof head, "{\"version\": 2, \"width\": %d, \"height\": %d, \"timestamp\": %lld, "
		"\"idle_time_limit\": %g, ", copts.cols, copts.rows, (long long)time(nullptr), limit > 0 ? limit : 1);
	fputs(head, out.f);
	fprintf(out.f, "\"title\": %s, ", json(titleof(n, files)).c_str());
	fputs("\"env\": {\"TERM\": \"xterm-256color\"}}\n", out.f);
	fputs(cast.events.c_str(), out.f);
	return status;
}
