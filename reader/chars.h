// Character sets: code page 850 and Windows-1252 as Unicode, the glyphs
// the DOS screen drew for control bytes, and UTF-8.
#pragma once
#include <stdint.h>
#include <stdio.h>

extern const uint16_t cp850[128];   // Unicode of the bytes 0x80 to 0xff
extern const unsigned char translatable[256];   // Windows-1252 to code page 850
extern const uint16_t cp437low[32]; // the glyphs of the bytes 0x00 to 0x1f

// A byte of a Windows-1252 text as Unicode. The five bytes the code page
// leaves undefined get the code page 850 character that translatable
// gives them.
int32_t fromwin(unsigned char b);
// The Windows-1252 byte of a character, or -1 for one it lacks.
int towin(int32_t c);

// The UTF-8 form of a character; returns its length, 1 to 4.
int utf8enc(int32_t c, unsigned char out[4]);
// The well-formed UTF-8 sequence of two to four bytes at p: its length,
// with its character in *c; 0 when there is none (overlong, a surrogate,
// past U+10FFFF, a stray byte); -1 when the n bytes are a sequence cut
// short, which more bytes may complete.
int utf8dec(const unsigned char *p, int n, int32_t *c);

// The character a text's bytes at p begin with: a well-formed UTF-8
// sequence when the text may be UTF-8 (utf8), else one byte as
// Windows-1252. Its length, with the character in *c; 0 for a sequence
// that the n bytes cut short, unless final says no more can come, when
// its first byte is taken alone.
int chardec(const unsigned char *p, int n, bool utf8, bool final, int32_t *c);
// The same for a character read a byte at a time: b[0] is its first
// byte; more(ctx, i, &b[i]) gives its byte i, false where there is none.
// Only the bytes a sequence needs are asked for.
int charfrom(unsigned char b[4], bool utf8, bool (*more)(void *ctx, int i, unsigned char *b), void *ctx,
	int32_t *c);

// Writes s to f as a message shows it: each character the locale takes
// for a control, each invisible format character (the byte-order mark,
// the bidirectional controls), each byte that is no character of it, and
// in a set of single bytes each of 0x80 to 0x9f, which a terminal would
// obey, as '?'.
void putname(FILE *f, const char *s);
// The same into out, cut to size after its last whole character; returns
// the length uncut.
size_t nameform(const char *s, char *out, size_t size);
