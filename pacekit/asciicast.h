// The asciicast writer: a recording of what a terminal got, and when, in
// version 2 or 3 of the format.
//
// The file is lines of JSON. The first, the header, is an object:
//
//   {"version": 2, "width": W, "height": H, "timestamp": T,
//    "idle_time_limit": L, "title": "...", "env": {"TERM": "xterm-256color"}}
//
// all on one line, T the seconds since the epoch when the recording was
// made, L in seconds. Each line after it is one event, an array:
//
//   [time, "o", "bytes"]   the bytes the terminal got at one reading of the clock
//   [time, "m", "label"]   a marker, that players can seek to
//
// time is the seconds since the start, with six decimals: the clock's
// units of 1/91 s, each rounded to the nearest microsecond. The strings
// are JSON's, each byte that is no printable ASCII escaped; a newline
// goes out as CR LF, as a terminal's output processing turns it. The last
// event is an empty output at the end of the last wait.
//
// Version 3 has the header
//
//   {"version": 3, "term": {"cols": W, "rows": H, "type": "xterm-256color"},
//    "timestamp": T, "idle_time_limit": L, "title": "..."}
//
// and each event's time is the interval since the event before, with six
// decimals: the difference of the two times version 2 would write, so
// that they add up to those exactly. It ends with an exit event at the
// end of the last wait, [interval, "x", "0"], instead of an empty output.
//
// Where the output is a regular file, the header that L is not given for
// is written again at the end, in place, the longest wait padded with
// blanks to a fixed width; where it is not (a pipe), the events gather in
// a temporary file, sent on once the header is out.
#pragma once
#include <stdint.h>
#include <stdio.h>
#include <time.h>

#include <string>

// What a header says.
struct castheader {
	int cols, rows;
	time_t stamp;        // when the recording was made
	double idlelimit;    // seconds; 0: the longest wait, rounded up
	std::string title;   // UTF-8
	int version;         // of the format: 2 or 3
};

// Starts a recording into f, named name in messages (null: the standard
// output), each byte at the clock reading *clock. False, having said why,
// when it cannot.
bool castopen(FILE *f, const char *name, const castheader &h, const int64_t *clock);
// Byte c, that the terminal got now.
void castbyte(unsigned char c);
void castbytes(const unsigned char *s, int n);   // ...and n bytes at s
// A marker at clock reading at, its label the n bytes of UTF-8 at l.
void castmarker(int64_t at, const char *l, int n);
// Ends the recording and writes its header where it waits for the end.
// False, having said why, when some of it could not be written.
bool castclose();
