#include "driver.h"

#include <stdlib.h>
#include <time.h>

#include <algorithm>

#include "interp.h"
#include "keys.h"
#include "platform.h"
#include "source.h"

enum {
	argumentgap = 3000,   // ms after each text named on the command line
	idlenap = 46,         // clock units slept after a pass that showed nothing
	longestnap = 364,     // ...growing pass by pass up to this
};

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
	int32_t gap = argumentgap;
	int64_t nap = idlenap, start = clockread(), before = shown;

	for (;;) {
		settle();
		if (interrupted())
			break;
		if (!nextline(line)) {
			trewind(&list);
			if (!loop)
				break;
			// A pass that showed nothing and waited for nothing
			// would spin; nap, longer the longer nothing comes, but
			// soon find a file that appears.
			if (shown == before && clockread() == start) {
				sleepuntil(start + nap);
				nap = std::min<int64_t>(nap * 2, longestnap);
			} else
				nap = idlenap;
			start = clockread();
			before = shown;
			continue;
		}
		if (!listline(line, name, &gap))
			continue;
		startclock();
		if (readfile(name) == 0)
			wt(gap);
	}
	tclose(&list);
}

int
reader_main(int argc, char **argv)
{
	int i;

	srandom((unsigned)time(nullptr));
	stringnow = mainstring;
	if (argc > 1) {
		stringmode = false;
		for (i = 1; i < argc; i++) {
			startclock();
			readfile(argv[i]);
			wt(argumentgap);
		}
	} else if (mainstring)
		readfile("");
	else if (topen(&list, "playlist.txt")) {
		stringmode = false;
		playlist(false);
	} else if (topen(&list, "playloop.txt")) {
		stringmode = false;
		playlist(true);
	}
	settle();
	conflush();
	return 0;
}
