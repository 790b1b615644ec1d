#include "sentence.h"

int
charkind(int32_t c, bool escaped)
{
	if (c < 0)
		return c_markup;
	if (escaped)
		return c_text;
	switch (c) {
	case ' ': case '\t': case '\r': case 0xa0: case 0x202f:
		return c_blank;
	case '\n':
		return c_line;
	case '.': case '?': case '!': case ':': case 0x2026:
		return c_mark;
	case '"': case '\'': case ')': case ']': case 0xbb: case 0x201d: case 0x2019:
		return c_close;
	}
	return c_text;
}

void
sentencesstart(sentences *s)
{
	s->state = s_text;
	s->lines = 0;
}

int
sentencestep(sentences *s, int32_t c, bool escaped)
{
	int k = charkind(c, escaped), starts = starts_none;

	if (k == c_blank || k == c_line) {
		s->lines += k == c_line;
		if (s->state == s_marks)
			s->state = s_ended;
		return starts_none;
	}
	// After an empty line a step begins a paragraph; after a sentence's
	// end it begins the next, unless it is more of that end: a mark after
	// a blank (Quoi ? !), or a closing guillemet (« Oui ! »).
	if (s->lines >= 2)
		starts = starts_paragraph;
	else if (s->state == s_ended && k != c_mark && !(k == c_close && c == 0xbb))
		starts = starts_sentence;
	if (starts)
		s->state = s_text;
	// Markup on a line of its own leaves the line empty: it may begin a
	// sentence, but the paragraph begins after the empty line.
	if (k != c_markup || starts == starts_paragraph)
		s->lines = 0;
	if (k == c_mark)
		s->state = s_marks;
	else if (k == c_close && s->state == s_ended)
		s->state = s_marks;
	else if (k == c_text)
		s->state = s_text;
	return starts;
}
