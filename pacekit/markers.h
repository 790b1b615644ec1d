// What decides the markers of a recording: where they go, and the label
// each carries, from the text ahead of it.
#pragma once

struct reading;

// Told where a sentence or a paragraph starts (a places' starts
// listener): a marker there, as copts.markers asks, at the time the text
// before it was shown, unless nothing shows in it.
void marker(reading *r, int starts);
// Told a hold begins (onhold, with copts.holds): a marker there, at the
// time it begins, labelled with what follows it; the hold is released.
void holdmarker(reading *r);
