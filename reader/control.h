// What the control socket says: one JSON object a line, commands in and a
// reply to each out, and events to every client as the text plays, of
// texts, paragraphs, sentences, pauses and speeds. The socket itself is
// the platform's (ctllisten).
#pragma once
#include "reading.h"

// Listens at path for r, the player's record, whose sentences it is told
// from now on: 0, or what ctllisten gives.
int controlstart(reading *r, const char *path);
// What to say when it cannot listen, after the path.
const char *controlrefusal(int why);

// A text is about to play: its name and number among count (0: one
// alone), the gap after it, and whether the run loops; and it ended.
void controltext(const char *name, int number, int count, int32_t gap, bool loop);
void controlended();
// A search asked by a key or a command found this (search_found ...).
void controlsearched(const char *word, int how);
