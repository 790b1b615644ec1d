// The asciicast writer: the recording goes out as it is made, through
// a buffer of its own; its header as asciicast.h says.
#include "asciicast.h"

#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "pacekit.h"

enum {
	limitwidth = 20,   // digits kept for the idle time limit of a header written again
};

// The recording as it is made: the bytes of whole and open event lines,
// sent on when the buffer is full. An event is the bytes a terminal got at
// one reading of the clock.
struct recording {
	char buf[1 << 18];
	char *q;               // where the next byte goes
	FILE *to;              // out, or the temporary file of the events
	const int64_t *clock;  // the clock read for each byte
	int64_t at;            // the clock reading of the open event; -1: none
	int64_t last;          // that of the event before it
	int64_t longest;       // the longest wait between events
	int64_t sec;           // the whole seconds of the last event
	char secd[24];         // ...in decimal
	int secn;              // ...its digits
	int64_t before;        // version 3: the microseconds of the event line before

	FILE *out;             // where the recording goes
	const char *name;      // ...named so in messages; null: standard output
	FILE *events;          // the temporary file, while the header waits
	off_t start;           // where the header is written again; -1: not
	castheader h;          // what the header says
	std::string title;     // ...the title in JSON
};
static recording rec;

// How JSON writes each byte in a string: 0 as itself, else the letter
// after its backslash, 'u' for \u00XX.
static char escape[256];

static void
makeescape()
{
	static const char letters[] = "\bb\tt\nn\rr\"\"\\\\";   // each byte, then its letter

	for (int c = 0; c < 0x20; c++)
		escape[c] = 'u';
	escape[0x7f] = 'u';
	for (const char *p = letters; *p; p += 2)
		escape[(unsigned char)p[0]] = p[1];
}

// The JSON form of byte c at q; returns where it ends.
static inline char *
jsonbyte(char *q, unsigned char c)
{
	static const char hex[] = "0123456789abcdef";

	if (!escape[c]) {
		*q = (char)c;
		return q + 1;
	}
	*q++ = '\\';
	*q++ = escape[c];
	if (escape[c] != 'u')
		return q;
	memcpy(q, "00", 2);
	q[2] = hex[c >> 4];
	q[3] = hex[c & 15];
	return q + 4;
}

#ifdef __SSE2__
// Which of the sixteen bytes at s JSON escapes, as bits.
static inline unsigned
jsonmask(const unsigned char *s)
{
	__m128i x = _mm_loadu_si128((const __m128i *)s);
	__m128i e = _mm_or_si128(_mm_or_si128(_mm_cmpeq_epi8(_mm_max_epu8(x, _mm_set1_epi8(0x1f)), _mm_set1_epi8(0x1f)),
		_mm_cmpeq_epi8(x, _mm_set1_epi8(0x7f))),
		_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('"')), _mm_cmpeq_epi8(x, _mm_set1_epi8('\\'))));
	return (unsigned)_mm_movemask_epi8(e);
}
#endif

// A JSON string of UTF-8, for the header: the C1 controls escaped too,
// as a terminal that shows the title would obey them.
static std::string
json(const std::string &s)
{
	std::string j = "\"";
	char b[8];

	for (size_t i = 0; i < s.size(); i++) {
		unsigned char c = (unsigned char)s[i], next = i + 1 < s.size() ? (unsigned char)s[i + 1] : 0;
		if (c == 0xc2 && next >= 0x80 && next < 0xa0) {
			snprintf(b, sizeof b, "\\u%04x", next);
			j += b;
			i++;
		} else
			j.append(b, jsonbyte(b, c) - b);
	}
	return j + "\"";
}

// v in decimal at q; returns where it ends.
static char *
putdecimal(char *q, uint64_t v)
{
	char d[20];
	int n = 0;

	do
		d[n++] = (char)('0' + v % 10);
	while (v /= 10);
	while (n > 0)
		*q++ = d[--n];
	return q;
}

static void
flush()
{
	fwrite(rec.buf, 1, rec.q - rec.buf, rec.to);
	rec.q = rec.buf;
}

// Room for n bytes at rec.q.
static inline void
room(int n)
{
	if (rec.q + n > rec.buf + sizeof rec.buf)
		flush();
}

// The six decimals of the seconds of each of the 91 clock units of a
// second, rounded to the nearest microsecond.
static char decimals[91][6];

static void
makedecimals()
{
	for (int t = 0; t < 91; t++) {
		int us = (t * 1000000 + 45) / 91;
		for (int i = 5; i >= 0; i--, us /= 10)
			decimals[t][i] = (char)('0' + us % 10);
	}
}

// The microseconds of clock reading at, as version 2 writes them.
static int64_t
micros(int64_t at)
{
	int64_t us = 0;

	for (int i = 0; i < 6; i++)
		us = us * 10 + (decimals[at % 91][i] - '0');
	return at / 91 * 1000000 + us;
}

// Version 3's event line start: the interval since the line before.
static void
interval(int64_t at)
{
	int64_t us = micros(at), d = us - rec.before;
	char *q;

	rec.before = us;
	room(64);
	q = rec.q;
	*q++ = '[';
	q = putdecimal(q, (uint64_t)(d / 1000000));
	*q++ = '.';
	for (int i = 5, u = (int)(d % 1000000); i >= 0; i--, u /= 10)
		q[i] = (char)('0' + u % 10);
	rec.q = q + 6;
}

// Starts an event line with the time of clock reading at. The whole
// seconds are written out again only when they change. Leaves room for
// 32 bytes more.
static void
stamp(int64_t at)
{
	char *q;

	if (rec.h.version == 3) {
		interval(at);
		return;
	}
	if (at / 91 != rec.sec) {
		rec.sec = at / 91;
		rec.secn = (int)(putdecimal(rec.secd, (uint64_t)rec.sec) - rec.secd);
	}
	room(64);
	q = rec.q;
	*q++ = '[';
	memcpy(q, rec.secd, sizeof rec.secd);   // whole, the rest overwritten
	q += rec.secn;
	*q++ = '.';
	memcpy(q, decimals[at % 91], 6);
	rec.q = q + 6;
}

// Opens the output event of clock reading at.
static void
begin(int64_t at)
{
	stamp(at);
	memcpy(rec.q, ", \"o\", \"", 8);
	rec.q += 8;
	rec.longest = std::max(rec.longest, at - rec.last);
	rec.last = rec.at = at;
}

static void
end()
{
	if (rec.at < 0)
		return;
	room(3);
	memcpy(rec.q, "\"]\n", 3);
	rec.q += 3;
	rec.at = -1;
}

void
castbyte(unsigned char c)
{
	if (*rec.clock != rec.at) {
		end();
		begin(*rec.clock);
	}
	room(12);
	if (c == '\n')
		rec.q = jsonbyte(rec.q, '\r');
	rec.q = jsonbyte(rec.q, c);
}

void
castbytes(const unsigned char *s, int n)
{
	char *q;
	int k;

	if (*rec.clock != rec.at) {
		end();
		begin(*rec.clock);
	}
	for (; n > 0; s += k, n -= k) {
		k = std::min(n, 4096);
		room(12 * k + 16);
		q = rec.q;   // a local, which a store of the bytes cannot change
		for (int i = 0; i < k; i++) {
#ifdef __SSE2__
			// Sixteen at once up to the first that JSON escapes; the
			// last sixteen for what is left after them.
			for (unsigned m; k >= 16 && i < k; i += 16) {
				int back = std::max(0, i + 16 - k);
				m = jsonmask(s + i - back) >> back;
				if (back) {
					int j = m ? __builtin_ctz(m) : k - i;
					memcpy(q, s + i, j);
					q += j;
					i += j;
					break;
				}
				_mm_storeu_si128((__m128i *)q, _mm_loadu_si128((const __m128i *)(s + i)));
				if (m) {
					q += __builtin_ctz(m);
					i += __builtin_ctz(m);
					break;
				}
				q += 16;
			}
			if (i == k)
				break;
#endif
			if (s[i] == '\n')
				q = jsonbyte(q, '\r');
			q = jsonbyte(q, s[i]);
		}
		rec.q = q;
	}
}

void
castmarker(int64_t at, const char *l, int n)
{
	end();
	stamp(at);
	room(16 + 6 * n);
	memcpy(rec.q, ", \"m\", \"", 8);
	rec.q += 8;
	for (int i = 0; i < n; i++)
		rec.q = jsonbyte(rec.q, (unsigned char)l[i]);
	memcpy(rec.q, "\"]\n", 3);
	rec.q += 3;
}

// A number as JSON has it, exactly: the fewest decimals that read back
// as the same double.
static std::string
exact(double v)
{
	char buf[64];

	for (int d = 0; d < 20; d++) {
		snprintf(buf, sizeof buf, "%.*f", d, v);
		if (strtod(buf, nullptr) == v)
			break;
	}
	return buf;
}

// The header line, its idle time limit padded to limitwidth digits when
// pad says so.
static std::string
header(const std::string &limit, bool pad)
{
	char b[128];

	if (rec.h.version == 3)
		snprintf(b, sizeof b, "{\"version\": 3, \"term\": {\"cols\": %d, \"rows\": %d, "
			"\"type\": \"xterm-256color\"}, \"timestamp\": %lld, ",
			rec.h.cols, rec.h.rows, (long long)rec.h.stamp);
	else
		snprintf(b, sizeof b, "{\"version\": 2, \"width\": %d, \"height\": %d, \"timestamp\": %lld, ",
			rec.h.cols, rec.h.rows, (long long)rec.h.stamp);
	return b + ("\"idle_time_limit\": " + limit) + ", \"title\": " + rec.title +
		(rec.h.version == 3 ? "}" : ", \"env\": {\"TERM\": \"xterm-256color\"}}") +
		std::string(pad ? limitwidth - limit.size() : 0, ' ') + "\n";
}

// Where the header can be written again: the offset the output stands at,
// when it is a regular file written at a place; else -1.
static off_t
place(FILE *f)
{
	struct stat st;
	int fl = fcntl(fileno(f), F_GETFL);

	if (fstat(fileno(f), &st) != 0 || !S_ISREG(st.st_mode) || fl < 0 || (fl & O_APPEND))
		return -1;
	return ftello(f);
}

// Sends the events gathered in f after the header.
static bool
sendon(FILE *f)
{
	size_t n;

	if (fflush(f) != 0 || ferror(f) || fseeko(f, 0, SEEK_SET) != 0)
		return false;
	while ((n = fread(rec.buf, 1, sizeof rec.buf, f)) > 0)
		fwrite(rec.buf, 1, n, rec.out);
	return !ferror(f);
}

bool
castopen(FILE *f, const char *name, const castheader &h, const int64_t *clock)
{
	std::string head;
	int fd;

	makeescape();
	makedecimals();
	rec.q = rec.buf;
	rec.to = rec.out = f;
	rec.name = name;
	rec.clock = clock;
	rec.at = rec.sec = -1;
	rec.last = rec.longest = rec.before = 0;
	rec.events = nullptr;
	rec.start = -1;
	rec.h = h;
	rec.title = json(h.title);
	if (h.idlelimit > 0)
		head = header(exact(h.idlelimit), false);
	else if ((rec.start = place(f)) >= 0)
		head = header("0", true);
	else if ((fd = scratch()) < 0 || !(rec.events = fdopen(fd, "w+b"))) {
		failed(tmpdir());
		return false;
	} else
		rec.to = rec.events;
	fputs(head.c_str(), f);
	return true;
}

bool
castclose()
{
	std::string head;
	bool ok = true;

	end();
	if (rec.h.version == 3) {
		rec.longest = std::max(rec.longest, *rec.clock - rec.last);
		stamp(*rec.clock);
		memcpy(rec.q, ", \"x\", \"0\"]\n", 12);
		rec.q += 12;
	} else {
		begin(*rec.clock);
		end();
	}
	flush();
	if (rec.h.idlelimit > 0)
		return true;

	// Whole seconds, rounded up, so that no wait is cut.
	std::string limit = std::to_string(std::max<int64_t>(1, rec.longest / 91 + (rec.longest % 91 > 0)));
	head = header(limit, rec.events == nullptr);
	if (rec.events) {
		fputs(head.c_str(), rec.out);
		if (!sendon(rec.events)) {
			failed(tmpdir());
			ok = false;
		}
		fclose(rec.events);
		rec.events = nullptr;
	} else if (fflush(rec.out) == 0 &&   // else the end says why
	    pwrite(fileno(rec.out), head.data(), head.size(), rec.start) != (ssize_t)head.size()) {
		failed(rec.name ? rec.name : "standard output");
		ok = false;
	}
	return ok;
}
