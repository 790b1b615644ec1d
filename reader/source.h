// Where the characters of a text come from: a file or the built-in text,
// scrambled or plain.
#pragma once
#include <stdint.h>

#include "platform.h"

extern bool stringmode;          // reading the built-in text, not a file
extern const char *mainstring;   // the built-in text, or null
extern const char *mainend;      // its terminating NUL
extern const char *stringnow;    // read position in it
extern tfile F;                  // the text file being played

extern bool crypted;             // the current text is scrambled
extern unsigned char keyx;       // the automaton's eight cells
extern unsigned char keyd[8];    // the rule of each cell

// Where the last character read stands in the text, for pacekit: kept
// while marknote listens.
extern int64_t srcline, srccol;

bool getnextraw(unsigned char *c);

// The bytes of a plain text that are read but not yet taken, as they stand
// in the source; skipspan(n) takes n of them, as n getnext calls would
// when none of them is a byte the source treats apart.
int getspan(const unsigned char **p);
void skipspan(int n);

bool getnext(unsigned char *c);
void ungetnext(unsigned char c);   // gives back a byte getnext gave: up to four
unsigned char getbit(unsigned char x, int from, int to);
void nextkey();
void textstart();
