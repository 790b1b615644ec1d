// The console: standard output through one buffer, written out whole
// at each flush.
#include "platform.h"

#include <errno.h>
#include <poll.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include "platform_posix.h"

static unsigned char obuf[1 << 18];        // big writes keep a pipe's reader busy
static int olen;
unsigned char lastwritten = '\n';         // the last byte of text written
static unsigned char lastput = '\n';       // ...and put in the buffer

void
conout(unsigned char c)
{
	if (olen == (int)sizeof obuf)
		conflush();
	obuf[olen++] = c;
	lastput = c;
}

// Into the buffer as they are: the text's, or bytes aside.
static void
put(const unsigned char *s, int n)
{
	int k;

	while (n > 0) {
		if (olen == (int)sizeof obuf)
			conflush();
		k = std::min(n, (int)sizeof obuf - olen);
		memcpy(obuf + olen, s, k);
		olen += k;
		s += k;
		n -= k;
	}
}

void
conwrite(const unsigned char *s, int n)
{
	if (n > 0) {
		put(s, n);
		lastput = s[n - 1];
	}
}

void
conaside(const unsigned char *s, int n)
{
	put(s, n);
}

unsigned char *
conroom(int n)
{
	if (olen + n > (int)sizeof obuf)
		conflush();
	return obuf + olen;
}

void
conwrote(int n)
{
	if (n > 0)
		lastput = obuf[olen + n - 1];
	olen += n;
}

void
conflush()
{
	ssize_t n;
	int i = 0;

	while (i < olen) {
		alive = monotonic();
		n = write(1, obuf + i, olen - i);
		if (n < 0 && errno == EINTR)
			continue;
		// An output left non-blocking by whoever started us: wait
		// until it drains.
		if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
			struct pollfd p = { 1, POLLOUT, 0 };
			if (poll(&p, 1, -1) >= 0 || errno == EINTR)
				continue;
		}
		// A reader that left ends the run quietly; any other failure
		// loses output, and is said.
		if (n <= 0) {
			int e = n < 0 ? errno : EIO;
			keysoff();
			if (e != EPIPE)
				fprintf(stderr, "reader: write error: %s\n", strerror(e));
			_exit(e == EPIPE ? 0 : 1);
		}
		i += (int)n;
	}
	lastwritten = lastput;
	olen = 0;
	peekkeys();
}
