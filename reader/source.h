// Where the characters of a text come from: a file or the built-in text,
// scrambled or plain.
#pragma once
#include <stdint.h>

#include "platform.h"
#include "reading.h"

// The build's built-in text and its terminating NUL, or null for none.
extern const char *mainstring;
extern const char *mainend;

bool getnextraw(reading *r, unsigned char *c);

// The bytes of a plain text that are read but not yet taken, as they stand
// in the source; *avail is how many from *p on may be read, those and
// more. skipspan(n) takes n of them, as n getnext calls would when none of
// them is a byte the source treats apart. The built-in text's span ends
// with its final NUL.
int getspan(reading *r, const unsigned char **p, int *avail);
void skipspan(reading *r, int n);

// The stored bytes read and not yet taken, from the read position on:
// how many, without reading or waiting for more (the built-in text's with
// its final NUL).
int heldspan(reading *r, const unsigned char **p);

bool getnext(reading *r, unsigned char *c);
// The byte k places on (0 the next) as getnext would give it, when the
// source has it now, taking nothing. An end it meets is no end for the
// reads after: in a file that grows, more may come.
bool peekat(reading *r, int k, unsigned char *c);
// The same as the byte is stored, scrambled or not.
bool peekstored(reading *r, int k, unsigned char *c);

// Where the source stands among the bytes of the text as stored, and back
// or on to such a place with the key stream as it was there: false when
// it cannot be read there again.
int64_t srcpos(reading *r);
bool srcseek(reading *r, int64_t at);
bool srccan(reading *r, int64_t at);   // whether srcseek(at) would do
unsigned char getbit(unsigned char x, int from, int to);
// The key stream x, d one step on, and the byte stored as c read with it.
void keystep(unsigned char *x, unsigned char d[8]);
unsigned char descrambled(unsigned char *x, unsigned char d[8], unsigned char c);
void textstart(reading *r);

// Whether the n stored bytes after a '#' that opens a text (the key, then
// the body: 73 of them, or all there are) are all text: printable
// characters, blanks and line ends, in UTF-8 or Windows-1252. A scrambled
// text's key and body almost never are, so such a text was most likely
// meant as a plain one: it is played scrambled all the same, and said.
enum { plaintest = 73 };
bool looksplain(const unsigned char *p, int n);
// What is said of such a text, after its name.
extern const char hashadvice[];
