// The terminal's controls, from its terminfo entry through ncurses'
// terminfo library: wherever TERM's entry is found ($TERMINFO,
// ~/.terminfo, $TERMINFO_DIRS, the system's), whatever its size.
#include "platform.h"

#include <string.h>
#include <unistd.h>

#include <curses.h>
#include <term.h>

static const struct {
	int ctl;
	const char *name;   // its capability
	int params;         // ...and the numbers it takes
} caps[] = {
	// ctl            name     params
	{ ctl_up,         "cuu",   1 },
	{ ctl_right,      "cuf",   1 },
	{ ctl_left,       "cub1",  0 },
	{ ctl_cr,         "cr",    0 },
	{ ctl_index,      "ind",   0 },
	{ ctl_eraseend,   "ed",    0 },
	{ ctl_eraseline,  "el",    0 },
	{ ctl_clear,      "clear", 0 },
	{ ctl_region,     "csr",   2 },
	{ ctl_goto,       "cup",   2 },
	{ ctl_save,       "sc",    0 },
	{ ctl_restore,    "rc",    0 },
	{ ctl_reverse,    "rev",   0 },
	{ ctl_plain,      "sgr0",  0 },
};

static const char *entry[nctls];   // as the entry has them, or null
static int params[nctls];

// Read once: an entry that is generic (dumb) or not found gives none.
static void
load()
{
	static bool loaded;
	int err;

	if (loaded)
		return;
	loaded = true;
	if (!isatty(1))
		return;
	// The entry's controls alone: not the sizes LINES and COLUMNS would set.
	use_env(FALSE);
	if (setupterm(nullptr, 1, &err) != OK)
		return;
	for (const auto &c : caps) {
		char *s = tigetstr(c.name);
		entry[c.ctl] = s && s != (char *)-1 && *s ? s : nullptr;
		params[c.ctl] = c.params;
	}
}

const char *
conctl(int c, int n, int m)
{
	static char out[256];
	const char *s;
	int k = 0;

	load();
	if (c < 0 || c >= nctls || !(s = entry[c]))
		return nullptr;
	if (params[c] && !(s = tiparm(s, n, m)))
		return nullptr;
	// Padding ($<5>, $<2*/>) is for terminals that needed time; none
	// does now, and it is no byte to send.
	while (*s) {
		if (s[0] == '$' && s[1] == '<') {
			const char *e = s + 2;
			while ((*e >= '0' && *e <= '9') || *e == '.' || *e == '*' || *e == '/')
				e++;
			if (*e == '>' && e > s + 2) {
				s = e + 1;
				continue;
			}
		}
		if (k == (int)sizeof out - 1)
			return nullptr;
		out[k++] = *s++;
	}
	out[k] = 0;
	return out;
}
