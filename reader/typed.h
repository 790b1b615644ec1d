// What each key typed while playing means: the pace clock moved, a move
// through the text asked for, the status row shown or hidden.
#pragma once
#include <stdint.h>

// The status row as the keys leave it.
struct statusrow {
	bool bar;         // 'o': the status row is shown
	bool canbar;      // ...the terminal can have one
	int help;         // '?': the line of the keys shown there, from 1; 0: none
	int helplines;    // ...how many lines they take
	bool washeld;     // ...whether it was paused before
	bool page;        // ...shown as pages over the text, help the page's number
	bool canpage;     // ...the terminal can show them so: set by the row
	bool lines;       // no row, sentences shown whole: nothing drawn over them
	bool keylist;     // no row on a terminal, or lines: '?' prints the keys
	bool listkeys;    // ...which are yet to be printed
	bool note;        // a message holds the row, shown or not, until a key
};
extern statusrow sr;

// The search as the keys leave it: '/' and the word typed on the bottom
// row, the last word searched for, and a search under way.
struct searching {
	bool typing;      // '/': the word is being typed
	bool washeld;     // ...whether it was paused before
	char line[256];   // ...what is typed so far, in the console's set
	int len;
	int edits;        // ...changes to it, for the row to see
	char word[256];   // the word of the last search, "" for none
	bool again;       // ...the same word as the search before it
	bool busy;        // a search goes over the text: Esc stops it
	bool stop;        // ...Esc came
};
extern searching sq;

// Back moves can be shown: set by the player from its view, for a
// terminal whose controls can take back what it showed. Elsewhere only
// the moves on are made, as what was written stays.
extern bool canback;

// The moves through the text the keys ask for.
enum {
	move_none,
	move_sentence,    // back to the start of the sentence, or the one before
	move_sentenceon,  // the rest of the sentence at once
	move_paragraph,   // the same by paragraph
	move_paragraphon,
	move_home,        // back to the start of the text
	move_char,        // one character back
	move_text,        // back to the start, or to the text before
	move_keep,        // quit, the place remembered
	move_end,         // the rest of the text at once
	move_search,      // on to the next sentence that holds sq.word
	move_share,       // to the sentence that holds a share of the text:
	                  // the control socket's goto by percent
	move_redraw,      // the screen drawn again as straight playback shows
	                  // it here, at the terminal's size
};

// A move asked for at real time, as its key asks it: key_move, or key_none
// for a back move the screen cannot show. And the speeds the keys keep to.
int asked(int m, int64_t real);
extern const double slowest, fastest, stepfactor;

// A key typed at real time: what it asks of the player (key_none ...
// key_quit). The player gives it to the platform as onkey.
int typed(int key, int64_t real);

// A search for word asked at real time, as Enter after '/' asks it ("":
// the last word again): key_move, or key_none when there is no word.
int searchfor(const char *word, int64_t real);

// The keys, for the help and the manual: each row some keys and what they
// do, or the name of the group of those that follow it (does null).
struct keyinfo {
	const char *keys;
	const char *does;
};
extern const keyinfo keyhelp[];   // ends with a row of nulls
