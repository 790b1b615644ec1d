// What decides the markers of a recording: where they go, and the label
// each carries, from the text ahead of it.
#pragma once
#include <stdint.h>

struct reading;

enum {
	labelmost = 40,    // characters of a label, at most
};

// What character c (-1: markup) shows as on the player's terminal, for a
// label or a caption: a blank for each blank and line end, the glyph of
// a control; -1 for what shows nothing.
int32_t shownas(int32_t c);

// The label of the unit of kind (starts_sentence, starts_paragraph) that
// starts at the step ahead, in UTF-8 at l (room for labelmost * 4
// bytes): the first words that show from there to where the next such
// unit could start, markup left out, blanks collapsed, cut at a word's
// end. Its length; -1 when nothing shows before that. What lies past a
// kilobyte ahead is taken to show.
int label(reading *r, char *l, int kind);

// Told where a sentence or a paragraph starts (a places' starts
// listener): a marker there, as copts.markers asks, at the time the text
// before it was shown, unless nothing shows in it.
void marker(reading *r, int starts);
// Told a hold begins (onhold, with copts.holds): a marker there, at the
// time it begins, labelled with what follows it; the hold is released.
void holdmarker(reading *r);
