// The asciicast writer: the recording goes out as it is made, through
// a buffer of its own; its header as asciicast.h says.
#include "asciicast.h"

#include <fcntl.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#ifdef __SSE2__
#include <immintrin.h>
#endif

#include "pacekit.h"
#include "transcode.h"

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

// What castbytes() writes for each byte: jsonbyte()'s JSON, a newline's
// after that of CR. Its eight bytes are stored whole, n's too.
static struct {
	char b[7];
	unsigned char n;   // the bytes of b written
} castform[256];

static void
makecastform()
{
	for (int c = 0; c < 256; c++) {
		char *b = castform[c].b, *q = c == '\n' ? jsonbyte(b, '\r') : b;
		castform[c].n = (unsigned char)(jsonbyte(q, (unsigned char)c) - b);
	}
}

// Whether JSON escapes any of the eight bytes of v: one below 0x20, or
// '"', '\\' or 0x7f, each made a 0 by an xor. A byte below k takes the
// high bit from a subtraction of k from each that it does not have.
static inline bool
escapes8(uint64_t v)
{
	const uint64_t ones = 0x0101010101010101;
	uint64_t e = v ^ ones * '"', b = v ^ ones * '\\', d = v ^ ones * 0x7f;

	return (((v - ones * 0x20) & ~v) | ((e - ones) & ~e) | ((b - ones) & ~b) | ((d - ones) & ~d)) & ones << 7;
}

// The n bytes at s as castbytes() writes them, at q, a byte at a time,
// or eight where none is escaped; returns where they end. Writes 7 bytes
// past that at most.
static char *
castform1(const unsigned char *s, int n, char *q)
{
	uint64_t v;
	int i = 0;

	while (i < n) {
		if (i + 8 <= n && (memcpy(&v, s + i, 8), !escapes8(v))) {
			memcpy(q, &v, 8);
			q += 8;
			i += 8;
			continue;
		}
		for (int end = std::min(n, i + 8); i < end; i++) {
			memcpy(q, &castform[s[i]], 8);
			q += castform[s[i]].n;
		}
	}
	return q;
}

#ifdef __SSE2__
// 64 bytes copied from s to q, unaligned: in vectors of 32 bytes where
// the function this is inlined into is built for them, else of sixteen.
typedef char bytes32 __attribute__((vector_size(32), aligned(1), may_alias));

__attribute__((always_inline)) static inline void
copy64(char *q, const unsigned char *s)
{
	bytes32 a = *(const bytes32 *)s, b = *(const bytes32 *)(s + 32);

	*(bytes32 *)q = a;
	*(bytes32 *)(q + 32) = b;
}

// castform1() of the 64 bytes at s, while 128 may be read, whose escapes
// are the bits of m: copied whole, the first escape written over the
// rest and the rest after it, so that 64 bytes of one escape or none take
// no branch; more, each after the last. Returns where they end; writes
// 64 bytes past that at most.
__attribute__((always_inline)) static inline char *
castform64(const unsigned char *s, uint64_t m, char *q)
{
	int j, p, one, at, d;

	copy64(q, s);
	if (m & (m - 1)) {
		for (p = 0; m; m &= m - 1, p = j + 1) {
			j = __builtin_ctzll(m);
			copy64(q, s + p);
			q += j - p;
			memcpy(q, &castform[s[j]], 8);
			q += castform[s[j]].n;
		}
		copy64(q, s + p);
		return q + 64 - p;
	}
	// With none, the escape and the rest go past the 64, to be written over.
	one = m != 0;
	j = __builtin_ctzll(m | 1ull << 63) * one;
	at = j + 64 - 64 * one;
	d = castform[s[j]].n * one;
	memcpy(q + at, &castform[s[j]], 8);
	copy64(q + at + d, s + j + 1);
	return q + 64 + d - one;
}

// Which of the sixteen bytes of x JSON escapes, as bits: those below 0x20
// and '"' (x ^ 2 at most 0x20), '\\' and 0x7f.
static inline uint64_t
escapes16(__m128i x)
{
	__m128i y = _mm_xor_si128(x, _mm_set1_epi8(2));
	__m128i e = _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(y, _mm_set1_epi8(0x20)), y),
		_mm_or_si128(_mm_cmpeq_epi8(x, _mm_set1_epi8('\\')), _mm_cmpeq_epi8(x, _mm_set1_epi8(0x7f))));
	return (unsigned)_mm_movemask_epi8(e);
}

// ...of the 32.
__attribute__((target("avx2"))) static inline uint64_t
escapes32(__m256i x)
{
	__m256i y = _mm256_xor_si256(x, _mm256_set1_epi8(2));
	__m256i e = _mm256_or_si256(_mm256_cmpeq_epi8(_mm256_min_epu8(y, _mm256_set1_epi8(0x20)), y),
		_mm256_or_si256(_mm256_cmpeq_epi8(x, _mm256_set1_epi8('\\')),
			_mm256_cmpeq_epi8(x, _mm256_set1_epi8(0x7f))));
	return (uint32_t)_mm256_movemask_epi8(e);
}

// castform1() of the n bytes at s by castform64(), while 128 may be
// read, the escapes found sixteen at a time. Returns the bytes taken, all
// but the last 127 at most, and sets *out where they end.
static int
castwindows16(const unsigned char *s, int n, char **out)
{
	char *q = *out;
	int i;

	for (i = 0; i + 128 <= n; i += 64) {
		uint64_t m = 0;
		for (int k = 0; k < 64; k += 16)
			m |= escapes16(_mm_loadu_si128((const __m128i *)(s + i + k))) << k;
		q = castform64(s + i, m, q);
	}
	*out = q;
	return i;
}

// ...32 at a time.
__attribute__((target("avx2,bmi"))) static int
castwindows32(const unsigned char *s, int n, char **out)
{
	char *q = *out;
	int i;

	for (i = 0; i + 128 <= n; i += 64)
		q = castform64(s + i, escapes32(_mm256_loadu_si256((const __m256i *)(s + i))) |
			escapes32(_mm256_loadu_si256((const __m256i *)(s + i + 32))) << 32, q);
	*out = q;
	return i;
}

// From p on, the shuffle that moves the bytes of a vector of sixteen down
// by p, zeros after them.
static const signed char slide[32] = { 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15,
	-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1 };

// castform1() of the k bytes (1 to 16) first in x, those at s, in the
// register: the bytes after each escape moved down to the first.
// Returns where they end; writes 16 bytes past that at most.
__attribute__((target("ssse3"))) static inline char *
castblock16(__m128i x, const unsigned char *s, int k, char *q)
{
	unsigned m = (unsigned)escapes16(x) & 0xffffu >> (16 - k);
	int j, p;

	for (p = 0; m; m &= m - 1, p = j + 1) {
		j = __builtin_ctz(m);
		_mm_storeu_si128((__m128i *)q, _mm_shuffle_epi8(x, _mm_loadu_si128((const __m128i *)(slide + p))));
		q += j - p;
		memcpy(q, &castform[s[j]], 8);
		q += castform[s[j]].n;
	}
	_mm_storeu_si128((__m128i *)q, _mm_shuffle_epi8(x, _mm_loadu_si128((const __m128i *)(slide + p))));
	return q + k - p;
}

// castform1() of the bytes at s from i up to n, n 16 at least: sixteen at
// a time, the last of them read with those before them and moved down.
__attribute__((target("ssse3"))) static char *
casttail(const unsigned char *s, int n, int i, char *q)
{
	for (; i + 16 <= n; i += 16)
		q = castblock16(_mm_loadu_si128((const __m128i *)(s + i)), s + i, 16, q);
	if (i < n)
		q = castblock16(_mm_shuffle_epi8(_mm_loadu_si128((const __m128i *)(s + n - 16)),
			_mm_loadu_si128((const __m128i *)(slide + 16 - (n - i)))), s + i, n - i, q);
	return q;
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

// The n bytes at s as castbytes() writes them, at q, in the widest
// blocks the processor has; returns where they end. Writes 64 bytes past
// that at most.
static char *
castformed(const unsigned char *s, int n, char *q)
{
#ifdef __SSE2__
	if (presentvec >= 16 && n >= 16) {
		int i = n < 128 ? 0 : presentvec >= 32 ? castwindows32(s, n, &q) : castwindows16(s, n, &q);
		return casttail(s, n, i, q);
	}
#endif
	return castform1(s, n, q);
}

void
castbytes(const unsigned char *s, int n)
{
	int k;

	if (*rec.clock != rec.at) {
		end();
		begin(*rec.clock);
	}
	// As many as the room left surely holds, 4096 at least.
	for (; n > 0; s += k, n -= k) {
		room(6 * std::min(n, 4096) + 128);
		k = (int)std::min<ptrdiff_t>(n, (rec.buf + sizeof rec.buf - rec.q - 128) / 6);
		rec.q = castformed(s, k, rec.q);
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
	makecastform();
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
