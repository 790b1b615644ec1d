#pragma once
#include <stdint.h>

extern const uint16_t cp850[128];   // Unicode of the bytes 0x80 to 0xff

// The UTF-8 form of a code page 850 byte; returns its length.
int cp850utf8(unsigned char c, unsigned char out[3]);
