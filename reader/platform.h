// The whole seam between the player and the machine: a clock, a way to
// sleep until a reading of it, the console, and text-mode files.
// The real machine is in parts, one a concern: platform_clock.cpp,
// platform_tty.cpp, platform_con.cpp, platform_file.cpp and
// platform_term.cpp. platform_virtual.cpp is a virtual clock and a
// captured console for the tests and pacekit.
#pragma once
#include <stdint.h>

void platforminit();

// The pace clock: its speed to start with, and whether keys typed on the
// terminal are read (space pauses, n skips the text, q quits, + and -
// change the speed), swallowed unread, or left alone. Keys come from
// standard input, or from the controlling terminal when standard input is
// a text (stdintext). They are read only in the terminal's foreground, and
// it is given back as it was however the run ends.
// True when keys typed are read: keys_on, and a terminal to read them from.
enum { keys_off, keys_swallowed, keys_on };
bool startplay(double speed, int keys, bool stdintext = false);
bool stdinfed();   // standard input brings bytes: a pipe or a file, not a terminal
// The pace clock goes on at speed from now, as a key changing it would.
void pacespeed(double speed);

// What a key typed asks of the waits: to go on as they were, to read the
// clock again, to end for a move through the text or for the text's end,
// or to quit.
enum { key_none, key_changed, key_move, key_skip, key_quit };
// Keys that come as escape sequences, beside the bytes of the others.
enum {
	key_left = 0x100, key_right, key_up, key_down, key_home, key_pgup, key_pgdn,
	key_end,
	key_other,        // a sequence we do not know, Alt and a key
	key_esc,          // Esc alone
	key_resize,       // no key: the terminal has another size
	key_more = -1,    // the bytes so far begin a sequence: more are to come
};
// Each key read while playing goes to onkey, which the player sets before
// it plays, with the real time it came at; what it answers is what the key
// asks. Null: keys ask nothing.
extern int (*onkey)(int key, int64_t real);

// The pace clock in units of 1/91 s: real time at the speed the reader
// set, standing still while paused or stopped. The first reading in the run is 0 and later
// readings never go backwards.
int64_t clockread();
// The pace clock stands where it is now, as a hold (pace.h's holdnow);
// and goes on from now, the hold released (unhold), as a release key does.
void clockhold();
void clockunhold();

// Hold the thread until clockread() reaches tick, or, while paused, until
// a key comes. The console is flushed first, so nothing waits in a buffer
// while we sleep. True early when a key changed the clock: the caller
// reads it again. False when the system refused the sleep or the text is
// to end (skipped()): the caller must not ask again.
bool sleepuntil(int64_t tick);
// Whether a sleep ends on the very tick it aims at, nothing heard or
// told on the way (the virtual clock while no key is to come): a run of
// waits then knows each reading without sleeping, and sleeps once.
bool clockexact();

// Real time until the pace clock reaches tick, in ns; INT64_MAX while
// paused. For work done aside while a wait goes on.
int64_t untiltick(int64_t tick);
// Hears what was typed so far, and the control socket, without waiting.
// As sleepuntil: false
// when the text is to end or a move is asked for.
bool hearkeys();

// A control socket: a Unix socket at path, 0600, that other programs
// drive the player through, a line at a time, served in the waits as the
// keys are and never waited on. 0 when it listens; else ctl_notsocket
// (something else is there), ctl_live (a player listens there), or an
// errno. A dead player's socket there is replaced. It is removed however
// the run ends, signals included, while it is still the one made here.
enum { ctl_notsocket = -1, ctl_live = -2 };
int ctllisten(const char *path);
// Each line a client sends, without its line end, goes to online with the
// client's number and the real time it came; one past ctlmost bytes comes
// once as null, and the rest of it is dropped. What online answers is
// what a key answers. After each look at the socket (and at the keys),
// onlooked is told.
enum { ctlmost = 64 << 10 };
extern int (*online)(int client, const char *line, int n, int64_t real);
extern void (*onlooked)();
// Bytes for a client, or for every one (-1), sent as it takes them; one
// that leaves more than ctlqueue waiting is dropped.
enum { ctlqueue = 1 << 20 };
void ctlsend(int client, const char *s, int n);

// Set when the run is to end (the interrupt key); the list loop checks it.
bool interrupted();
// The status a quit (q, or the socket's quit) ends the run with: the
// run's so far.
void quitstatus(int status);

// Holds the thread until fd can be read, hearing the keys meanwhile. False
// when the text is to end (skipped()).
bool waitin(int fd);

// Console: bytes as it takes them, buffered until the next flush. What
// it is: a terminal or not; its character set (the locale's, "UTF-8" for
// the C locale); its width in columns, 0 when it is no terminal, read
// again after a resize.
bool contty();
bool errtty();   // whether messages go to a terminal too
const char *concodeset();
int conwidth();
int conheight();   // its height in rows, 24 when it is not told
// Whether the terminal was another's (a stop) since it was last asked:
// where its cursor stands is not known, but a shell leaves it at the
// start of a line.
bool conmoved();
// The terminal's controls, as its terminfo entry writes them: the bytes
// of control c, given its numbers n and m where it takes them, good until
// the next call; null when standard output is no terminal or its entry
// lacks the control (TERM=dumb, an entry not found).
enum {
	ctl_up,          // n rows up
	ctl_right,       // n columns right
	ctl_left,        // a column left
	ctl_cr,          // to the start of the row
	ctl_index,       // a row down, the screen scrolled up from the bottom row
	ctl_eraseend,    // erases from the cursor to the end of the screen
	ctl_eraseline,   // ...to the end of the row
	ctl_clear,       // erases the screen, the cursor at its top
	ctl_region,      // scrolls rows n to m alone, from 0; the cursor may move
	ctl_goto,        // to row n, column m
	ctl_save,        // where the cursor is, kept
	ctl_restore,     // ...and gone back to
	ctl_reverse,     // reverse video
	ctl_plain,       // no attributes
	nctls
};
const char *conctl(int c, int n = 0, int m = 0);
// Bytes the terminal is to get however the run stops or ends, signals
// included, before it is given back: what undoes a scroll region. Null
// for none; they are kept by pointer, unchanged while set.
void conending(const char *s);
void conout(unsigned char c);
void conwrite(const unsigned char *s, int n);
// Bytes that are no text: they leave the cursor as they found it (a row
// drawn aside), so the text's last byte is still the one before them.
void conaside(const unsigned char *s, int n);
// Room for up to n bytes (64 KiB at most) at the end of the buffer, to be
// written in place and then given with conwrote; nothing else may go to
// the console in between.
unsigned char *conroom(int n);
void conwrote(int n);
void conflush();

// A file read in text mode: every byte 13 is dropped and a byte 26 ends
// it. In binary mode nothing is dropped, and a 26 ends it only as the very
// last byte (old editors pad files with one). A file that opens with a
// UTF-16 byte-order mark is read as UTF-8, its text-mode rules kept for
// the characters 13 and 26.
struct tfile {
	int fd = -1;                // -1 while closed
	int pos, len;               // read position and fill of buf
	bool eof;                   // the end was reported; it stays reported
	bool binary;                // bytes 13 and 26 are ordinary
	bool back;                  // the last tgetc gave a byte tunget can return
	bool begun;                 // the first read is made
	int utf16;                  // UTF-16: 1 little-endian, 2 big-endian; else 0
	int odd;                    // ...a unit's first byte a read cut off, or -1
	unsigned high;              // ...a high surrogate, waiting for its low half
	int64_t base;               // where in the bytes read buf starts
	bool seekable;              // a plain file, read again from any place;
	                            // else what is read is kept:
	unsigned char *kept;        // ...a ring of up to keptmost bytes
	int64_t keptcap, from, to;  // ...its size, and the bytes it holds
	unsigned char buf[1 << 17];
};
enum : int64_t { keptmost = (int64_t)64 << 20 };
// What a read of a file asks for with kept bytes before it in the buffer:
// the first, which may meet UTF-16, and each of a UTF-16 text leave room
// for the text as UTF-8.
constexpr int readroom(int kept, bool utf16)
{
	return utf16 ? ((int)sizeof tfile::buf - kept) / 3 * 2 - 2 : (int)sizeof tfile::buf - kept;
}
enum { firstread = readroom(0, true) };   // where the first read ends
extern bool tkeep;   // keep what cannot be read again, for going back to it

bool topen(tfile *f, const char *path);   // "-" is standard input; false, with
                                          // errno set: missing, unreadable, a directory
int tgetc(tfile *f);                      // next byte, or -1 at the end
bool tready(tfile *f);                    // a byte is there for tgetc: false at an
                                          // end, which is not made final
// Up to n bytes from the read position, reading more if need be, as they
// stand: how many there are, fewer only at the end.
int tpeek(tfile *f, const unsigned char **p, int n);
void tunget(tfile *f);                    // give back the byte tgetc just gave
// Up to n bytes after those in the buffer, as they are stored, from a file
// read again from any place, taking nothing: how many, 0 from any other.
int tpast(const tfile *f, unsigned char *b, int n);
// Where the next byte is among the bytes read (as they stand, UTF-16 as
// UTF-8), and back to such a place: false when it can no longer be, as
// it is past the bytes kept of what cannot be read again.
int64_t ttell(const tfile *f);
bool tseek(tfile *f, int64_t at);
// A second reading of the text f reads, on its own: of a file that can
// be read again, from the file; of one that cannot, from what f keeps,
// which tfollow brings up to date (g's ring is f's: g must not free it).
// It starts nowhere: tseek takes it where it is to read. False when
// there is no such reading.
bool tagain(tfile *g, const tfile *f);
void tfollow(tfile *g, const tfile *f);
// Whether all of the text has been read: what is kept and in the buffer
// is the whole of it.
bool tall(const tfile *f);
void trewind(tfile *f);
void tclose(tfile *f);
