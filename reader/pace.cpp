#include "pace.h"
#include "platform.h"

#include <math.h>
#include <string.h>

#include <algorithm>

paceclock pc = { 0, 0, 1, 1, false, 0, 0, 0, {}, false, -1, 91, false, false, 0, 0, false };

static const double slowest = 1.0 / 16, fastest = 64, stepfactor = 1.25;

void
pacestart(int64_t real, double speed, int64_t second)
{
	pc = { real, 0, speed, speed, false, 0, 0, 0, {}, false, -1, second, false, false, 0, 0, false };
}

int64_t
pacenow(int64_t real)
{
	if (pc.paused || real <= pc.real)
		return pc.pace;
	if (pc.speed == 1)
		return pc.pace + (real - pc.real);
	return pc.pace + (int64_t)floor((double)(real - pc.real) * pc.speed);
}

int64_t
realwhen(int64_t pace)
{
	double d;

	if (pc.paused)
		return INT64_MAX;
	if (pace <= pc.pace)
		return pc.real;
	if (pc.speed == 1)
		return pc.real + (pace - pc.pace);
	d = ceil((double)(pace - pc.pace) / pc.speed);
	// Rounding may leave the clock a unit short of pace: go one further.
	int64_t r = pc.real + (int64_t)d;
	while (pacenow(r) < pace)
		r++;
	return r;
}

// The clock goes on from where it stands now, at another speed or none.
static void
rebase(int64_t real)
{
	pc.pace = pacenow(real);
	pc.real = std::max(pc.real, real);
}

const keyinfo keyhelp[] = {
	// keys            what they do
	{ "space",         "pause, and go on" },
	{ ".",             "while paused, one character" },
	{ "+ or =",        "a quarter faster, up to 64 times" },
	{ "- or _",        "a quarter slower, down to a sixteenth" },
	{ "0",             "back to the starting speed" },
	{ "left or b",     "back to the sentence's start, or the one before" },
	{ "right or f",    "the rest of the sentence at once" },
	{ "up or PgUp",    "back by a paragraph" },
	{ "down or PgDn",  "the rest of the paragraph at once" },
	{ "Home or g",     "back to the start of the text" },
	{ ",",             "while paused, one character back" },
	{ "<",             "back to the start, or to the text before" },
	{ "n or >",        "on to the next text" },
	{ "o",             "show or hide the status line" },
	{ "? or h",        "these keys, in the status line" },
	{ "Q",             "quit, and remember the place for --resume" },
	{ "q",             "quit" },
	{ nullptr, nullptr },
};

bool canback;

// A back move within this long of the last move goes on from where that
// one went, however much was typed since: a reader's repeated presses
// count however fast the text goes.
static const double repeatwithin = 1.5;

// A move asked for: where the screen cannot be taken back, only the moves
// on.
static int
asked(int m, int64_t real)
{
	if (!canback && m != move_sentenceon && m != move_paragraphon && m != move_keep)
		return key_none;
	if (pc.moves == 0)
		pc.again = pc.movedat >= 0 && real - pc.movedat <= repeatwithin * pc.second;
	pc.movedat = real;
	if (pc.moves < (int)(sizeof pc.asked / sizeof pc.asked[0]))
		pc.asked[pc.moves++] = m;
	return key_move;
}

int
typed(int key, int64_t real)
{
	// The keys on screen: any key shows their next line, and after the
	// last the playing goes on as it was; q still quits.
	if (pc.help && key != 'q') {
		if (++pc.help > pc.helplines) {
			rebase(real);
			pc.help = 0;
			pc.paused = pc.washeld;
		}
		return key_changed;
	}
	switch (key) {
	case 'o':
		if (!pc.canbar)
			return key_none;
		pc.bar = !pc.bar;
		return key_changed;
	case '?':
	case 'h':
		if (!pc.canbar)
			return key_none;
		rebase(real);
		pc.washeld = pc.paused;
		pc.paused = true;
		pc.steps = 0;
		pc.help = 1;
		return key_changed;
	case 'Q':
		return asked(move_keep, real);
	case ' ':
		rebase(real);
		pc.paused = !pc.paused;
		pc.steps = 0;
		return key_changed;
	case '.':
		if (!pc.paused)
			return key_none;
		pc.steps++;
		return key_changed;
	case 'n':
	case '>':
		pc.skips++;
		return key_skip;
	case 'b':
	case key_left:
		return asked(move_sentence, real);
	case 'f':
	case key_right:
		return asked(move_sentenceon, real);
	case key_up:
	case key_pgup:
		return asked(move_paragraph, real);
	case key_down:
	case key_pgdn:
		return asked(move_paragraphon, real);
	case 'g':
	case key_home:
		return asked(move_home, real);
	case ',':
		return pc.paused ? asked(move_char, real) : key_none;
	case '<':
		return asked(move_text, real);
	case 'q':
		return key_quit;
	case '+':
	case '=':
		rebase(real);
		pc.speed = std::min(pc.speed * stepfactor, fastest);
		return key_changed;
	case '-':
	case '_':
		rebase(real);
		pc.speed = std::max(pc.speed / stepfactor, slowest);
		return key_changed;
	case '0':
		rebase(real);
		pc.speed = pc.start;
		return key_changed;
	}
	return key_none;
}

bool
held()
{
	return pc.paused && !pc.steps;
}

// The clock goes on at once to where the waits before the character end,
// tick, and stands there: a character's worth of the text, no more.
bool
stepping(int64_t tick)
{
	if (!pc.paused || !pc.steps)
		return false;
	tick = std::min(tick, INT64_MAX / 2 / pc.second);
	pc.pace = std::max(pc.pace, (tick * pc.second + 90) / 91);
	return true;
}

void
stepped()
{
	if (pc.steps > 0)
		pc.steps--;
}

bool
skipped()
{
	if (pc.skips == 0)
		return false;
	pc.skips--;
	return true;
}

// What the keys of a terminal send: ESC [ params final, or ESC O final.
static const struct {
	char form;            // '[' or 'O'
	const char *params;   // the parameters, "" for none
	char final;
	int key;
} seqs[] = {
	// form params final key
	{ '[', "",  'A', key_up },    { '[', "1", 'A', key_up },
	{ '[', "",  'B', key_down },  { '[', "1", 'B', key_down },
	{ '[', "",  'C', key_right }, { '[', "1", 'C', key_right },
	{ '[', "",  'D', key_left },  { '[', "1", 'D', key_left },
	{ '[', "",  'H', key_home },  { '[', "1", 'H', key_home },
	{ '[', "1", '~', key_home },  { '[', "7", '~', key_home },
	{ '[', "5", '~', key_pgup },  { '[', "6", '~', key_pgdn },
	{ 'O', "",  'A', key_up },    { 'O', "",  'B', key_down },
	{ 'O', "",  'C', key_right }, { 'O', "",  'D', key_left },
	{ 'O', "",  'H', key_home },
};

int
keyof(const unsigned char *p, int n, bool more, int *used)
{
	enum { longest = 32 };   // a sequence past this is no key
	int i;

	*used = 1;
	if (p[0] != 033)
		return p[0];
	if (n == 1)
		return more ? key_more : key_other;
	*used = 2;
	if (p[1] != '[' && p[1] != 'O')
		return key_other;   // Alt and a key
	for (i = 2; i < n && i < longest; i++)
		if (p[1] == 'O' || (p[i] >= 0x40 && p[i] <= 0x7e))
			break;
	if (i == n && more && n < longest)
		return key_more;
	*used = std::min(i + 1, n);
	if (i == n || i == longest)
		return key_other;
	for (const auto &s : seqs)
		if (s.form == p[1] && s.final == p[i] && (int)strlen(s.params) == i - 2 &&
		    !memcmp(s.params, p + 2, i - 2))
			return s.key;
	return key_other;
}
