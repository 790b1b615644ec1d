// pacekit cast: an asciicast v2 recording of texts as the player plays
// them on a terminal, through its presentation on the virtual clock; the
// file written by asciicast.cpp.
#include "pacekit.h"

#include <errno.h>
#include <fcntl.h>
#include <locale.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "asciicast.h"
#include "chars.h"
#include "keys.h"
#include "place.h"
#include "platform.h"
#include "platform_virtual.h"
#include "present.h"
#include "source.h"

castopts copts = { 80, 24, 3000, 1, 0, nullptr, starts_paragraph };

enum {
	labelmost = 40,    // characters of a marker's label, at most
	lookmost = 1024,   // bytes of the text looked at ahead for a label
};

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

// The character of the text k bytes ahead, as a step would take it: its
// bytes' count, 0 at the end.
static bool
byteafter(void *k, int i, unsigned char *b)
{
	return byteat(*(int *)k + i, b);
}

static int
charat(int k, int32_t *c)
{
	unsigned char b[4];

	if (!byteat(k, &b[0]))
		return 0;
	return charfrom(b, utf8in, byteafter, &k, c);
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
	castmarker(at, l, n);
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
	const time_t stamp = time(nullptr);
	int status = 0, k;

	if (!castopen(out.f, out.name, { copts.cols, copts.rows, stamp, copts.idlelimit, titleof(n, files) }, &vnow))
		return 1;

	// Widths as the player has them on a UTF-8 terminal: wide and
	// combining characters are no single column.
	if (!setlocale(LC_CTYPE, "C.UTF-8") && !setlocale(LC_CTYPE, "C.utf8"))
		fputs("pacekit: no C.UTF-8 locale: wide and combining characters are taken as one column each\n", stderr);
	vsink = castbyte;
	vtty = true;
	vwidth = copts.cols;
	static reading r;
	static places pl;
	static tfile f;
	readingstart(&r, (unsigned)stamp, nullptr, nullptr, &f, nullptr);
	placesinit(&pl);
	r.pl = &pl;
	utf8in = true;
	presentstart({ out_utf8, "", true, true });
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
	return castclose() ? status : 1;
}
