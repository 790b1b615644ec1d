// Text-mode file reading over read(2), so that a pipe reads as well as a
// file and a text arriving slowly shows as far as it has come.
#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "chars.h"

// Nothing read yet, nothing kept: the reading starts over.
static void
startover(tfile *f)
{
	f->pos = f->len = 0;
	f->eof = f->back = f->begun = false;
	f->utf16 = 0;
	f->odd = -1;
	f->high = 0;
	f->base = 0;
	f->from = f->to = 0;
}

bool
topen(tfile *f, const char *path)
{
	struct stat st;

	if (path[0] == '-' && !path[1])
		f->fd = fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0);
	else
		f->fd = open(path, O_RDONLY | O_CLOEXEC);
	if (f->fd < 0)
		return false;
	if (fstat(f->fd, &st) < 0 || S_ISDIR(st.st_mode)) {
		if (S_ISDIR(st.st_mode))
			errno = EISDIR;
		close(f->fd);
		f->fd = -1;
		return false;
	}
	startover(f);
	f->binary = false;
	f->seekable = S_ISREG(st.st_mode) && lseek(f->fd, 0, SEEK_CUR) == 0;
	return true;
}

bool tkeep;

// Between the ring and a buffer: n bytes from where the ring holds byte
// at, in at most two pieces.
static void
ring(tfile *f, int64_t at, unsigned char *p, int n, bool in)
{
	while (n > 0) {
		int64_t i = at & (f->keptcap - 1);
		int k = (int)std::min<int64_t>(n, f->keptcap - i);
		if (in)
			memcpy(f->kept + i, p, k);
		else
			memcpy(p, f->kept + i, k);
		at += k, p += k, n -= k;
	}
}

// What is read of a text that cannot be read again is kept, the last
// keptmost bytes of it, in a ring that grows as it fills.
static void
keep(tfile *f, unsigned char *p, int n)
{
	if (!tkeep)
		return;
	if (f->to - f->from + n > f->keptcap && f->keptcap < keptmost) {
		int64_t cap = std::max<int64_t>(f->keptcap * 2, 1 << 20);
		while (cap < f->to - f->from + n && cap < keptmost)
			cap *= 2;
		int64_t held = f->to - f->from;
		unsigned char *k = (unsigned char *)malloc(cap), *line = (unsigned char *)malloc(held + 1);
		if (!k || !line) {
			free(k);
			free(line);
			return;
		}
		ring(f, f->from, line, (int)held, false);
		free(f->kept);
		f->kept = k;
		f->keptcap = cap;
		ring(f, f->from, line, (int)held, true);
		free(line);
	}
	if (n > f->keptcap) {
		p += n - f->keptcap;
		f->to += n - f->keptcap;
		n = (int)f->keptcap;
	}
	ring(f, f->to, p, n, true);
	f->to += n;
	f->from = std::max(f->from, f->to - f->keptcap);
}

// n bytes of UTF-16 at p as UTF-8 at q, with what a read cut off kept for
// the next; at the end (n 0) what is left is one U+FFFD, as is a half of a
// pair alone. Returns the bytes written: 3 for 2 at most, and 3 more.
static int
from16(tfile *f, const unsigned char *p, int n, unsigned char *q)
{
	unsigned char *o = q;
	unsigned u;
	int i = 0;

	if (n == 0) {
		if (f->high || f->odd >= 0)
			o += utf8enc(0xfffd, o);
		f->high = 0;
		f->odd = -1;
		return (int)(o - q);
	}
	while (i < n) {
		if (f->odd < 0 && i + 1 == n) {
			f->odd = p[i++];
			break;
		}
		unsigned a = f->odd >= 0 ? (unsigned)f->odd : p[i++], b = p[i++];
		f->odd = -1;
		u = f->utf16 == 1 ? a | b << 8 : a << 8 | b;
		if (f->high && u >= 0xdc00 && u < 0xe000) {
			o += utf8enc(0x10000 + ((f->high - 0xd800) << 10) + (u - 0xdc00), o);
			f->high = 0;
			continue;
		}
		if (f->high)
			o += utf8enc(0xfffd, o);
		f->high = 0;
		if (u >= 0xd800 && u < 0xdc00)
			f->high = u;
		else
			o += utf8enc(u >= 0xdc00 && u < 0xe000 ? 0xfffd : u, o);
	}
	return (int)(o - q);
}

// Reads more after the bytes not yet taken, which go to the start of the
// buffer; false at the end of the file or on a read error. The first read
// tells a UTF-16 text by its byte-order mark, which is no part of it.
static bool
fill(tfile *f)
{
	static unsigned char raw[sizeof f->buf / 3 * 2];
	int kept = f->len - f->pos, room = readroom(kept, f->utf16 || !f->begun);
	ssize_t n;

	memmove(f->buf, f->buf + f->pos, kept);
	f->base += f->pos;
	f->pos = 0;
	f->len = kept;
	f->back = false;
	// Back at a place kept: from the ring, up to where reading stopped.
	int64_t at = f->base + f->len;
	if (!f->seekable && at < f->to && at >= f->from) {
		int k = (int)std::min<int64_t>(f->to - at, sizeof f->buf - f->len);
		ring(f, at, f->buf + f->len, k, false);
		f->len += k;
		return true;
	}
	if (f->fd < 0)
		return false;   // a reading of the kept bytes alone
	for (;;) {
		// The read may block on a pipe: show what has been played so
		// far, and hear the keys while it waits.
		conflush();
		if (!waitin(f->fd))
			n = 0;
		else
			do
				n = read(f->fd, f->utf16 ? raw : f->buf + kept, room);
			while (n < 0 && errno == EINTR);
		if (n < 0)
			n = 0;
		ssize_t got = n;
		if (!f->begun) {
			f->begun = true;
			if (n >= 2 && (f->buf[kept] == 0xff || f->buf[kept] == 0xfe) &&
			    (f->buf[kept + 1] ^ f->buf[kept]) == 1) {
				// Read as UTF-8, it can be read again only as kept.
				f->utf16 = f->buf[kept] == 0xff ? 1 : 2;
				f->seekable = false;
				memcpy(raw, f->buf + kept + 2, n - 2);
				if ((n = from16(f, raw, (int)n - 2, f->buf + kept)) == 0)
					continue;
			}
		} else if (f->utf16) {
			// At the end (got 0), what a read cut off is one U+FFFD.
			if ((n = from16(f, raw, (int)got, f->buf + kept)) == 0 && got > 0)
				continue;
		}
		if (n == 0)
			return false;
		f->len += (int)n;
		if (!f->seekable)
			keep(f, f->buf + kept, (int)n);
		return true;
	}
}

int
tgetc(tfile *f)
{
	int c;

	f->back = false;
	for (;;) {
		if (f->eof || (f->pos == f->len && !fill(f))) {
			f->eof = true;
			return -1;
		}
		c = f->buf[f->pos++];
		if (f->binary) {
			// Only the look-ahead, read in text mode, is ever given back.
			if (c == 26 && f->pos == f->len && !fill(f)) {
				f->eof = true;
				return -1;
			}
			return c;
		}
		if (c == 13)
			continue;
		if (c == 26) {
			f->eof = true;
			return -1;
		}
		f->back = true;
		return c;
	}
}

bool
tready(tfile *f)
{
	for (;;) {
		if (f->eof || (f->pos == f->len && !fill(f)))
			return false;
		if (f->binary || f->buf[f->pos] != 13)
			return f->binary || f->buf[f->pos] != 26;
		f->pos++;
	}
}

void
tunget(tfile *f)
{
	if (f->back)
		f->pos--;
	f->back = false;
}

int
tpeek(tfile *f, const unsigned char **p, int n)
{
	while (f->len - f->pos < n && !f->eof && fill(f))
		;
	*p = f->buf + f->pos;
	return std::min(n, f->len - f->pos);
}

int
tpast(const tfile *f, unsigned char *b, int n)
{
	ssize_t k;

	if (!f->seekable || f->utf16 || f->eof || f->fd < 0)
		return 0;
	do
		k = pread(f->fd, b, n, f->base + f->len);
	while (k < 0 && errno == EINTR);
	return k > 0 ? (int)k : 0;
}

int64_t
ttell(const tfile *f)
{
	return f->base + f->pos;
}

bool
tseek(tfile *f, int64_t at)
{
	// Among the bytes read: nothing to read again. Where it stands
	// already, even an end it met stays met.
	if (at == f->base + f->pos)
		return true;
	if (at >= f->base && at <= f->base + f->len) {
		f->pos = (int)(at - f->base);
		f->eof = f->back = false;
		return true;
	}
	if (f->seekable ? lseek(f->fd, at, SEEK_SET) != at : at < f->from || at > f->to)
		return false;
	f->base = at;
	f->pos = f->len = 0;
	f->eof = f->back = false;
	return true;
}

bool
tagain(tfile *g, const tfile *f)
{
	char path[64];

	startover(g);
	g->begun = true;   // where it starts, no byte-order mark is looked for
	g->binary = f->binary;
	g->seekable = f->seekable;
	g->kept = nullptr;
	g->keptcap = 0;
	if (f->fd < 0)
		return false;
	if (f->seekable) {
		// A description of its own, with an offset of its own.
		snprintf(path, sizeof path, "/proc/self/fd/%d", f->fd);
		g->fd = open(path, O_RDONLY | O_CLOEXEC);
		return g->fd >= 0;
	}
	g->fd = -1;
	tfollow(g, f);
	return g->kept != nullptr;
}

void
tfollow(tfile *g, const tfile *f)
{
	g->kept = f->kept;
	g->keptcap = f->keptcap;
	g->from = f->from;
	g->to = f->to;
}

bool
tall(const tfile *f)
{
	struct stat st;

	if (f->eof)
		return true;
	if (f->fd < 0 || f->odd >= 0 || f->high || fstat(f->fd, &st) != 0)
		return false;
	if (S_ISREG(st.st_mode))
		return lseek(f->fd, 0, SEEK_CUR) == st.st_size;
	// A pipe whose writers are gone, with nothing left in it: what was
	// read is all, though no read has yet come back empty.
	struct pollfd p = { f->fd, POLLIN, 0 };
	return S_ISFIFO(st.st_mode) && poll(&p, 1, 0) == 1 && (p.revents & POLLHUP) && !(p.revents & POLLIN);
}

void
trewind(tfile *f)
{
	if (lseek(f->fd, 0, SEEK_SET) == 0)
		startover(f);
	f->back = false;
}

void
tclose(tfile *f)
{
	if (f->fd >= 0)
		close(f->fd);
	f->fd = -1;
	free(f->kept);
	f->kept = nullptr;
	f->keptcap = 0;
}
