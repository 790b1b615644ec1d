// Places in a text, and the moves between them. A place is all it takes
// to play on from the start of a character step as straight playback
// does: where the source stands and its key stream, the delay keys, and
// what the presentation holds. Places are kept now and then as a text
// plays; a move goes over the text again from the one before where it is
// going, quietly and without waiting, watching its sentences.
#pragma once
#include <stdint.h>

#include "keys.h"
#include "present.h"

struct place {
	int64_t at;                    // where the source stands
	bool crypted, binary;          // ...scrambled, and how the file reads
	unsigned char keyx, keyd[8];   // ...the key stream there
	bool fresh;                    // nothing of the text read yet
	int64_t chars;                 // characters of the text before it
	int32_t mode;
	keydef keys[nkeys];
	presentspot spot;
};

void placeget(place *p);
// false when the source cannot go back there; the presentation left as
// it is unless show
bool placeset(const place *p, bool show = true);

void placestart();     // a text begins: its start is the first place kept
void placeat();        // a step begins here: a place is kept now and then
void placestepped();   // a step was made: a forward move watches for its end
bool placemove();      // makes the moves pc.asked holds; false: the text
                       // is to end, for the one before it
void placeend();       // the text ended
extern bool wentback;  // the text ended for the one before it
extern bool quitting;    // Q ended the text, and is to end the run,
extern int64_t keepat;   // ...the place kept: the start of the sentence
                         // being typed, to start again there; or -1
extern int64_t resumeat; // where placestart takes the text: the sentence
                         // before the one starting here; -1 for none
// Told, while set, where placestart took the text from resumeat: the share
// of its characters before where it starts, in per cent; resume_unknown
// when that is not known (a text read once, as UTF-16 is, and long); or
// resume_noplace when resumeat is no place of the text, which then starts
// at its beginning.
enum { resume_unknown = -1, resume_noplace = -2 };
extern void (*placeresumed)(int share);
// Told, while set, at the start of a step where the text's schedule
// begins afresh (the text's start, where a move leaves it), and, with
// false, when the text ends.
extern void (*placefrom)(bool playing);
// Told, while set, where sentences and paragraphs start as the text plays
// (starts_sentence or starts_paragraph): at the step that begins one,
// before it plays, and at the text's start. Steps only: fullspeed is off
// while it listens (stepwise).
extern void (*placestarts)(int starts);

// What a character is to the sentences and paragraphs of a text, and
// where they start: a sentence after one or more of . ? ! : and the
// ellipsis, the closing quotes and brackets after them, and blanks or a
// line end; a paragraph after an empty line. -1 is markup, no character.
enum { starts_none, starts_sentence, starts_paragraph };
struct sentences {
	int state;   // in a sentence, after its marks, ended
	int lines;   // line ends since the last character that is no blank
};
void sentencesstart(sentences *s);
// The step of character c (escaped: after a backslash): whether the place
// before it starts a sentence or a paragraph, which starts one too.
int sentencestep(sentences *s, int32_t c, bool escaped);
