// The sentence rule: where a text's sentences and paragraphs start, from
// its characters alone. The moves, the status line and pacekit's markers
// all go by it.
#pragma once
#include <stdint.h>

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

// What each character is to it: a blank, a line end, a mark that ends a
// sentence, a closing quote or bracket that may follow one, else text;
// and markup (c of -1), which is no character.
enum { c_text, c_blank, c_line, c_mark, c_close, c_markup };
int charkind(int32_t c, bool escaped);
// Where a sentence stands: in its text, after its marks, or ended.
enum { s_text, s_marks, s_ended };
