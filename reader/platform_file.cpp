// Text-mode file reading over read(2), so that a pipe reads as well as a
// file and a text arriving slowly shows as far as it has come.
#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

static void
fresh(tfile *f)
{
	f->pos = f->len = 0;
	f->eof = f->back = f->begun = false;
	f->utf16 = 0;
	f->odd = -1;
	f->high = 0;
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
	fresh(f);
	f->binary = false;
	return true;
}

static int
utf8of(unsigned c, unsigned char *q)
{
	if (c < 0x80)
		return q[0] = (unsigned char)c, 1;
	if (c < 0x800)
		return q[0] = (unsigned char)(0xc0 | c >> 6), q[1] = (unsigned char)(0x80 | (c & 0x3f)), 2;
	if (c < 0x10000) {
		q[0] = (unsigned char)(0xe0 | c >> 12);
		q[1] = (unsigned char)(0x80 | (c >> 6 & 0x3f));
		q[2] = (unsigned char)(0x80 | (c & 0x3f));
		return 3;
	}
	q[0] = (unsigned char)(0xf0 | c >> 18);
	q[1] = (unsigned char)(0x80 | (c >> 12 & 0x3f));
	q[2] = (unsigned char)(0x80 | (c >> 6 & 0x3f));
	q[3] = (unsigned char)(0x80 | (c & 0x3f));
	return 4;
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
			o += utf8of(0xfffd, o);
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
			o += utf8of(0x10000 + ((f->high - 0xd800) << 10) + (u - 0xdc00), o);
			f->high = 0;
			continue;
		}
		if (f->high)
			o += utf8of(0xfffd, o);
		f->high = 0;
		if (u >= 0xd800 && u < 0xdc00)
			f->high = u;
		else
			o += utf8of(u >= 0xdc00 && u < 0xe000 ? 0xfffd : u, o);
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
	int kept = f->len - f->pos, room = (int)sizeof f->buf - kept;
	ssize_t n;

	memmove(f->buf, f->buf + f->pos, kept);
	f->pos = 0;
	f->len = kept;
	f->back = false;
	if (f->utf16 || !f->begun)
		room = room / 3 * 2 - 2;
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
		if (!f->begun) {
			f->begun = true;
			if (n >= 2 && (f->buf[kept] == 0xff || f->buf[kept] == 0xfe) &&
			    (f->buf[kept + 1] ^ f->buf[kept]) == 1) {
				f->utf16 = f->buf[kept] == 0xff ? 1 : 2;
				memcpy(raw, f->buf + kept + 2, n - 2);
				n = from16(f, raw, (int)n - 2, f->buf + kept);
				f->len += (int)n;
				if (n > 0)
					return true;
				continue;
			}
		} else if (f->utf16) {
			int m = from16(f, raw, (int)n, f->buf + kept);
			f->len += m;
			if (m > 0 || n == 0)
				return m > 0;
			continue;
		}
		f->len += (int)n;
		return n > 0;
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

void
trewind(tfile *f)
{
	if (lseek(f->fd, 0, SEEK_SET) == 0)
		fresh(f);
	f->back = false;
}

void
tclose(tfile *f)
{
	if (f->fd >= 0)
		close(f->fd);
	f->fd = -1;
}
