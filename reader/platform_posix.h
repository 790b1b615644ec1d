// What the parts of the real machine share: platform_clock.cpp (the
// clock and its waits), platform_tty.cpp (the terminal's modes, its keys,
// and signals), platform_sock.cpp (the control socket) and
// platform_con.cpp (the console's buffer). Nothing else includes it.
#pragma once
#include <poll.h>
#include <signal.h>
#include <stdint.h>

#include <atomic>

enum {
	second = 1000000000,
	looknap = second / 4,   // how often the terminal's owner and modes are
	                        // looked at while keys are wanted
};

// The clock. Time left out of it: a stop, made by us (Ctrl-Z) or not
// (SIGSTOP), is told by the SIGCONT that ends it. What it cost is the time
// since the main flow last showed life, or, in a sleep, since the sleep
// was to end: a stop that ends before then cost nothing.
extern std::atomic<int64_t> stopped;       // ns left out
extern std::atomic<int64_t> alive;         // ns of the latest sign of life
extern std::atomic<int64_t> wake;          // ns a sleep is to end, INT64_MAX for
                                           // none (paused); 0 while awake
int64_t monotonic();
int64_t now();   // real time in ns since the clock's origin, stops left out

// The terminal. Keys: what the run wants, where they come from, and
// whether that terminal is in key mode now (non-canonical, no echo), which
// it is only while we are in its foreground.
extern int keys;
extern int kfd;                            // the terminal keys are read from
extern volatile sig_atomic_t keymode;
extern int64_t lastpoll;                   // ns of the last look for keys
extern int64_t looked;                     // ns the terminal was last looked at
// Where keys come from for how (not keys_off); false when there is no
// terminal to read them from.
bool keysfrom(int how, bool stdintext);
void keysoff();
bool looking();
void lookterm(int64_t t);
int readkeys();
void peekkeys();
void gone();
int signalled();

// The control socket: its descriptors for a poll (at most ctlfdsmost),
// what came on them, the key it asks for, and a look without waiting;
// whether there is one; and its end: what is waiting sent as far as it
// goes and the socket removed, or, safe in a signal handler, removed.
enum { ctlfdsmost = 33 };
int ctlfds(struct pollfd *p);
int ctlserve(const struct pollfd *p, int n);
int ctlpoll();
bool ctlon();
void ctlend();
void ctlremove();
// Ends the run as 'q' does.
void quit();

// The console: the last byte of text written, for what ends a line.
extern unsigned char lastwritten;
