// A virtual clock and a captured console, for the tests and pacekit's
// dry runs: sleeping moves the clock forward and costs no time.
#pragma once
#include <stdint.h>

extern int64_t vnow;                    // the clock's reading
extern int64_t vreads;                  // how often it has been read
extern int64_t vsleeps;                 // how often sleepuntil had to wait
extern bool vstop;                      // what interrupted() answers
extern int64_t vend;                    // when non-zero, interrupted() from this reading on
extern void (*vsink)(unsigned char c);  // receives each console byte
extern void (*vsinks)(const unsigned char *s, int n);   // ...those written together, when set
extern bool vtty;                       // what contty() answers
extern const char *vcodeset;            // ...concodeset()
extern int vwidth;                      // ...conwidth()
extern int vheight;                     // ...conheight()
extern bool vmoved;                     // ...conmoved(), once
extern bool vregion;                    // ...conctl(ctl_region) is there
extern const char *vending;             // what conending() was given
extern void (*vaside)(unsigned char c); // receives each byte put aside

// Keys typed while playing, each at a reading of the real clock, in order;
// a key of 0 ends the list.
struct vkey {
	int64_t at;
	int key;   // a byte, or one of the keys of escape sequences
};
extern const vkey *vkeys;

// For benchmarks: told when a key comes, and when the player sleeps.
extern void (*vheard)(int key);
extern void (*vslept)();
extern void (*vlooked)();   // told when the time to a tick is asked
