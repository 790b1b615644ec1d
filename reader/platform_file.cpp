// Text-mode file reading over read(2), so that a pipe reads as well as a
// file and a text arriving slowly shows as far as it has come.
#include "platform.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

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
	f->pos = f->len = 0;
	f->eof = f->binary = f->back = false;
	return true;
}

// Refill the buffer; false at the end of the file or on a read error.
static bool
fill(tfile *f)
{
	ssize_t n;

	// The read may block on a pipe: show what has been played so far,
	// and hear the keys while it waits.
	conflush();
	if (!waitin(f->fd))
		n = 0;
	else
		do
			n = read(f->fd, f->buf, sizeof f->buf);
		while (n < 0 && errno == EINTR);
	f->pos = 0;
	f->len = n > 0 ? (int)n : 0;
	f->back = false;
	return n > 0;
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

void
trewind(tfile *f)
{
	if (lseek(f->fd, 0, SEEK_SET) == 0) {
		f->pos = f->len = 0;
		f->eof = false;
	}
	f->back = false;
}

void
tclose(tfile *f)
{
	if (f->fd >= 0)
		close(f->fd);
	f->fd = -1;
}
