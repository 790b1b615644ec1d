// pacekit cast: an asciicast v2 recording of texts as the player plays
// them on a terminal, through its presentation on the virtual clock.
//
// The recording goes out as it is made, through a buffer of its own. The
// header comes first, yet its idle time limit, the longest wait, is known
// only at the end: where the output is a regular file the header is
// written again then, in place, the limit padded to a fixed width; where
// it is not (a pipe), the events gather in a temporary file, sent on once
// the header is out.
#include "pacekit.h"

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>

#include "chars.h"
#include "interp.h"
#include "keys.h"
#include "place.h"
#include "platform.h"
#include "platform_virtual.h"
#include "present.h"
#include "source.h"

castopts copts = { 80, 24, 3000, 1, 0, nullptr, starts_paragraph };

enum {
	limitwidth = 20,   // digits kept for the idle time limit of a header written again
	labelmost = 40,    // characters of a marker's label, at most
	lookmost = 1024,   // bytes of the text looked at ahead for a label
};

// The recording as it is made: the bytes of whole and open event lines,
// sent on when the buffer is full. An event is the bytes a terminal got at
// one reading of the clock.
static struct {
	char buf[1 << 18];
	char *q = buf;         // where the next byte goes
	FILE *to;              // out.f, or the temporary file of the events
	int64_t at = -1;       // the clock reading of the open event; -1: none
	int64_t last;          // that of the event before it
	int64_t longest;       // the longest wait between events
	int64_t sec = -1;      // the whole seconds of the last event
	char secd[24];         // ...in decimal
	int secn;
} rec;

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

// Starts an event line with the time of clock reading at: seconds since
// the start, six decimals, from clock units of 1/91 s. The whole seconds
// are written out again only when they change. Leaves room for 32 bytes
// more.
static void
stamp(int64_t at)
{
	char *q;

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

// The terminal's output processing turns a newline into CR LF.
static void
castsink(unsigned char c)
{
	if (vnow != rec.at) {
		end();
		begin(vnow);
	}
	room(12);
	if (c == '\n')
		rec.q = jsonbyte(rec.q, '\r');
	rec.q = jsonbyte(rec.q, c);
}

// The bytes of the text ahead, for a label: those peekat gives, gathered
// one by one as they are needed. For each byte it looks at, peekat steps
// a scrambled text's key stream on from where the text stands, which made
// a label cost the square of its bytes in key steps; here the bytes are
// taken as stored and descrambled with a stream of their own.
static struct {
	reading *r;                    // the text
	unsigned char b[lookmost + 8];
	int n;                         // bytes gathered
	bool end;                      // ...and there are no more
	bool crypted;                  // the text is scrambled:
	unsigned char keyx, keyd[8];   // ...the key stream after the n
} ahead;

static void
lookahead(reading *r)
{
	ahead.r = r;
	ahead.n = 0;
	ahead.end = false;
	ahead.crypted = r->crypted;
	ahead.keyx = r->keyx;
	memcpy(ahead.keyd, r->keyd, 8);
}

static bool
byteat(int k, unsigned char *c)
{
	unsigned char b;

	while (ahead.n <= k && ahead.n < (int)sizeof ahead.b && !ahead.end) {
		if ((ahead.end = !peekstored(ahead.r, ahead.n, &b)))
			break;
		if (ahead.crypted)
			b = descrambled(&ahead.keyx, ahead.keyd, b);
		ahead.b[ahead.n++] = b;
	}
	if (k >= ahead.n)
		return false;
	*c = ahead.b[k];
	return true;
}

static bool
byteafter(void *k, int i, unsigned char *b)
{
	return byteat(*(int *)k + i, b);
}

// The character of the text k bytes ahead, as a step would take it: its
// bytes' count, 0 at the end.
static int
charat(int k, int32_t *c)
{
	unsigned char b[4];

	if (!byteat(k, &b[0]))
		return 0;
	if ((*c = b[0]) < 0x80)
		return 1;
	return charfrom(b, ahead.r->utf8, byteafter, &k, c);
}

// The label of a marker at the step ahead, in UTF-8 at l (room for
// labelmost * 4 bytes): the first words that show from there to where
// the next marker could go, markup left out, blanks collapsed, cut at a
// word's end. Its length; -1 when nothing shows before that, so that no
// marker goes there. What lies past lookmost bytes is taken to show.
static int
label(reading *r, char *l)
{
	sentences s;
	int k = 0, n, len = 0, chars = 0, wordend = 0;
	bool gap = false, esc;
	unsigned char x;
	int32_t c;

	sentencesstart(&s);
	lookahead(r);
	for (;;) {
		if (k >= lookmost)
			return len;
		if ((n = charat(k, &c)) == 0)
			break;
		k += n;
		esc = c == '\\';
		if (esc && (n = charat(k, &c)) == 0)
			break;
		if (esc)
			k += n;
		else if (c == '[') {
			while (k < lookmost && byteat(k, &x) && x != ']')
				k++;
			if (k >= lookmost)
				return len;
			if (!byteat(k++, &x))
				break;
			c = -1;
		} else if (c == ']')
			c = -1;
		// The step that starts a unit of the kind marked ends this one.
		if (sentencestep(&s, c, esc) >= copts.markers)
			break;
		// Controls as the terminal shows them; a byte-order mark,
		// backspace and bell show nothing.
		if (c < 0 || c == 0xfeff || c == '\b' || c == '\a')
			continue;
		if ((c < 0x20 && c != '\t' && c != '\n' && c != '\r') || c == 0x7f || (c >= 0x80 && c < 0xa0))
			c = c < 0x20 ? cp437low[c] : c == 0x7f ? 0x2302 : '?';
		if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
			gap = len > 0;
			continue;
		}
		if (chars + gap >= labelmost) {
			if (!gap && wordend > 0)   // in a word: to the end of the one before
				len = wordend;
			return len;
		}
		if (gap) {
			wordend = len;
			l[len++] = ' ';
			chars++;
			gap = false;
		}
		len += utf8enc(c, (unsigned char *)l + len);
		chars++;
	}
	return len > 0 ? len : -1;
}

// Told where a sentence or a paragraph starts: a marker there, at the time
// the text before it was shown, unless nothing shows in it.
static void
marker(reading *r, int starts)
{
	char l[labelmost * 4];
	int64_t at = vnow;   // the look ahead may read on, once the waits are over
	int n;

	if (starts < copts.markers || (n = label(r, l)) < 0)
		return;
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

// The title given, else the names of the files. Bytes that are no UTF-8
// are taken as Windows-1252, as in a text, so the header stays UTF-8.
static std::string
titleof(int n, char **files)
{
	std::string t, u;
	unsigned char b[4];
	int32_t c;

	if (copts.title)
		t = copts.title;
	else
		for (int i = 0; i < n; i++)
			t += (i ? " " : "") + std::string(files[i]);
	for (size_t i = 0; i < t.size(); i++) {
		const unsigned char *p = (const unsigned char *)t.data() + i;
		i += chardec(p, (int)(t.size() - i), true, true, &c) - 1;
		u.append((char *)b, utf8enc(c, b));
	}
	return u;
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
header(const std::string &title, time_t stamp, const std::string &limit, bool pad)
{
	char b[128];

	snprintf(b, sizeof b, "{\"version\": 2, \"width\": %d, \"height\": %d, \"timestamp\": %lld, ",
		copts.cols, copts.rows, (long long)stamp);
	return b + ("\"idle_time_limit\": " + limit) + ", \"title\": " + title +
		", \"env\": {\"TERM\": \"xterm-256color\"}}" +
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
		fwrite(rec.buf, 1, n, out.f);
	return !ferror(f);
}

// What input() makes of a FILE.
enum {
	in_ok,       // it is the standard input
	in_unread,   // it cannot be read: said, and the run goes on
	in_stop,     // the run ends: said
};

// Makes FILE the standard input, that the interpreter reads as "-",
// refusing a text past the size scramble takes (its recording would be
// past a gigabyte): a regular file as it is, anything else (a pipe, a
// device) copied first to a temporary file, up to that size.
static int
input(const char *path)
{
	static int stdin0 = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
	static char buf[65536];
	struct stat st = {};
	int fd, t;
	ssize_t n;
	off_t size = 0;

	errno = 0;
	fd = strcmp(path, "-") ? open(path, O_RDONLY | O_CLOEXEC) : fcntl(stdin0, F_DUPFD_CLOEXEC, 0);
	if (fd >= 0 && fstat(fd, &st) == 0 && S_ISDIR(st.st_mode)) {
		close(fd);
		fd = -1;
		errno = EISDIR;
	}
	if (fd < 0) {
		failed(path);
		return in_unread;
	}
	if (S_ISREG(st.st_mode))
		size = st.st_size;
	else {
		if ((t = scratch()) < 0) {
			failed(tmpdir());
			close(fd);
			return in_stop;
		}
		// A read that fails ends the text, as in the player.
		while (size <= maxscramble && ((n = read(fd, buf, sizeof buf)) > 0 || (n < 0 && errno == EINTR))) {
			if (n > 0 && write(t, buf, n) != n) {
				failed(tmpdir());
				close(t);
				close(fd);
				return in_stop;
			}
			size += n > 0 ? n : 0;
		}
		close(fd);
		fd = t;
		lseek(fd, 0, SEEK_SET);
	}
	if (size > maxscramble) {
		fprintf(stderr, "pacekit: %s: more than %d MiB, too long a text to cast\n", named(path), maxscramble >> 20);
		close(fd);
		return in_stop;
	}
	dup2(fd, STDIN_FILENO);
	close(fd);
	return in_ok;
}

int
castcmd(int n, char **files)
{
	const bool known = copts.idlelimit > 0;
	const time_t stamp = time(nullptr);
	std::string title, head;
	FILE *events = nullptr;
	off_t start = -1;
	int status = 0, fd, k;

	makeescape();
	makedecimals();
	title = json(titleof(n, files));
	rec.to = out.f;
	if (known)
		head = header(title, stamp, exact(copts.idlelimit), false);
	else if ((start = place(out.f)) >= 0)
		head = header(title, stamp, "0", true);
	else if ((fd = scratch()) < 0 || !(events = fdopen(fd, "w+b"))) {
		failed(tmpdir());
		return 1;
	} else
		rec.to = events;
	fputs(head.c_str(), out.f);

	// Widths as the player has them on a UTF-8 terminal: wide and
	// combining characters are no single column.
	if (!setlocale(LC_CTYPE, "C.UTF-8") && !setlocale(LC_CTYPE, "C.utf8"))
		fputs("pacekit: no C.UTF-8 locale: wide and combining characters are taken as one column each\n", stderr);
	vsink = castsink;
	vtty = true;
	vwidth = copts.cols;
	static reading r;
	static places pl;
	static tfile f;
	static view v;
	readingstart(&r, (unsigned)stamp, nullptr, nullptr, &f, &v);
	placesinit(&pl);
	r.pl = &pl;
	presentstart(r.v, { out_utf8, "", true, true, true });
	startplay(copts.speed, keys_off);
	// The starts are told only step by step.
	if (copts.markers != starts_none) {
		pl.starts = marker;
		r.stepwise = true;
	}
	for (int i = 0; i < n; i++) {
		startclock(&r);
		if ((k = input(files[i])) == in_stop)
			return 1;
		if (k == in_ok)
			readfile(&r, "-");
		else
			status = 1;
		wt(&r, copts.gap);
	}
	settle(&r);   // the last gap too: a looping web player pauses there
	end();
	begin(vnow);
	end();
	flush();
	if (known)
		return status;

	// Whole seconds, rounded up, so that no wait is cut.
	std::string limit = std::to_string(std::max<int64_t>(1, rec.longest / 91 + (rec.longest % 91 > 0)));
	head = header(title, stamp, limit, events == nullptr);
	if (events) {
		fputs(head.c_str(), out.f);
		if (!sendon(events)) {
			failed(tmpdir());
			status = 1;
		}
		fclose(events);
	} else if (fflush(out.f) == 0 &&   // else the end says why
	    pwrite(fileno(out.f), head.data(), head.size(), start) != (ssize_t)head.size()) {
		failed(out.name ? out.name : "standard output");
		status = 1;
	}
	return status;
}
