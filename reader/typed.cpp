#include "typed.h"

#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "pace.h"
#include "platform.h"

const double slowest = 1.0 / 16, fastest = 64, stepfactor = 1.25;

const keyinfo keyhelp[] = {
	// keys            what they do
	{ "play",          nullptr },
	{ "space",         "pause, go on; Enter too at a hold" },
	{ ". or ,",        "while paused, one character on, or back" },
	{ "move",          nullptr },
	{ "left or b",     "back to the sentence's start, or the one before" },
	{ "right or f",    "the rest of the sentence at once" },
	{ "up or PgUp",    "back by a paragraph" },
	{ "down or PgDn",  "the rest of the paragraph at once" },
	{ "Home or g",     "back to the start of the text" },
	{ "End or G",      "the rest of the text at once" },
	{ "<",             "back to the start, or to the text before" },
	{ "n or >",        "on to the next text" },
	{ "/ word Enter",  "to the next sentence with it; / Enter again" },
	{ "speed",         nullptr },
	{ "+ or =",        "a quarter faster, up to 64 times" },
	{ "- or _",        "a quarter slower, down to a sixteenth" },
	{ "0",             "back to the starting speed" },
	{ "view",          nullptr },
	{ "o",             "show or hide the status line" },
	{ "? or h",        "these keys; q, Esc, ? or h close them" },
	{ "quit",          nullptr },
	{ "q or Q",        "quit; Q remembers the place for --resume" },
	{ nullptr, nullptr },
};

statusrow sr;
searching sq;
bool canback;

// A back move within this long of the last move goes on from where that
// one went, however much was typed since: a reader's repeated presses
// count however fast the text goes.
static const double repeatwithin = 1.5;

// A move asked for: where the screen cannot be taken back, only the moves
// on.
int
asked(int m, int64_t real)
{
	if (!canback && m != move_sentenceon && m != move_paragraphon && m != move_keep && m != move_end &&
	    m != move_search && m != move_share)
		return key_none;
	if (pc.moves == 0 || (pc.moves == 1 && pc.asked[0] == move_redraw))
		pc.again = pc.movedat >= 0 && real - pc.movedat <= repeatwithin * pc.second;
	pc.movedat = real;
	if (pc.moves < (int)(sizeof pc.asked / sizeof pc.asked[0]))
		pc.asked[pc.moves++] = m;
	return key_move;
}

// The screen drawn again, once however often it is asked before it is;
// where it cannot be taken back, the terminal keeps what it has.
static int
redrawn()
{
	if (!canback)
		return key_changed;
	for (int i = 0; i < pc.moves; i++)
		if (pc.asked[i] == move_redraw)
			return key_move;
	if (pc.moves < (int)(sizeof pc.asked / sizeof pc.asked[0]))
		pc.asked[pc.moves++] = move_redraw;
	return key_move;
}

// Paused while the keys or a prompt show over the text: whether it was
// paused before.
static bool
pausefor(int64_t real)
{
	bool was = pc.paused;

	pacemark(real);
	pc.paused = true;
	pc.steps = 0;
	return was;
}

int
searchfor(const char *word, int64_t real)
{
	sq.again = !*word || !strcmp(word, sq.word);
	if (*word)
		snprintf(sq.word, sizeof sq.word, "%s", word);
	if (!sq.word[0])
		return key_none;
	return asked(move_search, real);
}

// A key while the word is typed: Enter searches, Esc gives up, Backspace
// takes back a character; the others are the word's, as they come.
static int
prompted(int key, int64_t real)
{
	if (key == key_resize)
		return redrawn();
	if (key == key_esc || key == '\n' || key == '\r') {
		pacemark(real);
		sq.typing = false;
		pc.paused = sq.washeld;
		if (key == key_esc)
			return key_changed;
		sq.line[sq.len] = 0;
		int r = searchfor(sq.line, real);
		return r == key_none ? key_changed : r;
	}
	if (key == 0x7f || key == 8) {
		while (sq.len > 0 && ((unsigned char)sq.line[--sq.len] & 0xc0) == 0x80)
			;
	} else if (key == 0x15)   // ^U, as a shell takes it
		sq.len = 0;
	else if (key >= ' ' && key < 0x100 && sq.len < (int)sizeof sq.line - 1)
		sq.line[sq.len++] = (char)key;
	else
		return key_none;
	sq.edits++;
	return key_changed;
}

static int
keyed(int key, int64_t real)
{
	if (sq.busy && key == key_esc) {
		sq.stop = true;
		return key_changed;
	}
	if (sq.typing)
		return prompted(key, real);
	// No row to show them on: the keys printed as lines of text; and
	// over sentences shown whole, nothing drawn.
	if (sr.keylist && (key == '?' || key == 'h')) {
		sr.listkeys = true;
		return key_changed;
	}
	if (sr.lines && (key == 'o' || key == '/' || key == key_resize))
		return key_none;
	// The keys on screen: q, Esc, ? and h close them at once and do
	// nothing else; space and PgDn show the next page (on the status row
	// any key its next line), and after the last the playing goes on as
	// it was. A page over the text, or a row taken for the keys alone,
	// leaves the text to be drawn again.
	if (sr.help) {
		bool closing = key == 'q' || key == key_esc || key == '?' || key == 'h';
		if (key == key_resize && sr.page)
			return key_changed;   // the page drawn again, the text once it closes
		if (key == key_resize)
			return redrawn();
		if (sr.page && !closing && key != ' ' && key != key_pgdn)
			return key_none;
		if (closing || ++sr.help > sr.helplines) {
			pacemark(real);
			sr.help = 0;
			pc.paused = sr.washeld;
			if (sr.page || !sr.bar)
				return redrawn();
		}
		return key_changed;
	}
	// A hold: a clicker's "next", or the keys that go on, release it and
	// do nothing more.
	if (holding())
		switch (key) {
		case ' ':
		case '\n':
		case '\r':
		case key_right:
		case key_down:
		case key_pgdn:
			unhold(real);
			return key_changed;
		}
	if (key == key_resize)
		return redrawn();
	switch (key) {
	case 'o':
		if (!sr.canbar)
			return key_none;
		sr.bar = !sr.bar;
		return key_changed;
	case '?':
	case 'h':
		if (!sr.canbar)
			return key_none;
		sr.washeld = pausefor(real);
		sr.help = 1;
		sr.page = sr.canpage && canback;
		return key_changed;
	case 'Q':
		return asked(move_keep, real);
	case ' ':
		pacemark(real);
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
	case 'G':
	case key_end:
		return asked(move_end, real);
	case '/':
		if (!sr.canbar)
			return key_none;
		sq.washeld = pausefor(real);
		sq.typing = true;
		sq.len = 0;
		sq.edits++;
		return key_changed;
	case ',':
		return pc.paused ? asked(move_char, real) : key_none;
	case '<':
		return asked(move_text, real);
	case 'q':
		return key_quit;
	case '+':
	case '=':
		pacemark(real);
		pc.speed = std::min(pc.speed * stepfactor, fastest);
		return key_changed;
	case '-':
	case '_':
		pacemark(real);
		pc.speed = std::max(pc.speed / stepfactor, slowest);
		return key_changed;
	case '0':
		pacemark(real);
		pc.speed = pc.start;
		return key_changed;
	}
	return key_none;
}

// A message on the row goes with the next key, whatever it does.
int
typed(int key, int64_t real)
{
	bool noted = sr.note;

	sr.note = false;
	int r = keyed(key, real);
	return r == key_none && noted ? key_changed : r;
}
