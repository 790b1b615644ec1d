// The control socket: a Unix socket other programs drive the player
// through, its clients' lines read and what is for them written in the
// waits, never blocking on one, and the socket removed however the run
// ends while it is still the one made here.
#include "platform.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include "platform_posix.h"

enum {
	clientsmost = ctlfdsmost - 1,   // clients at once; one more is closed at once
	readmost = 1 << 16,             // bytes read from a client at a look
};

int (*online)(int client, const char *line, int n, int64_t real);
void (*onlooked)();

static int lfd = -1;                // the socket listened on, or -1
static char where[sizeof(sockaddr_un::sun_path)];   // its path
static dev_t dev;                   // ...and the file made there
static ino_t ino;

static struct client {
	int fd;                         // -1: a free slot
	char *line;                     // the line so far, up to ctlmost bytes
	int len;
	bool dropping;                  // ...one too long, dropped to its end
	bool closed;                    // it sends no more: gone once all is sent
	char *out;                      // what waits to be sent to it
	int outlen, outcap;
} clients[clientsmost];

bool
ctlon()
{
	return lfd >= 0;
}

static bool
address(const char *path, sockaddr_un *a)
{
	*a = {};
	a->sun_family = AF_UNIX;
	if (strlen(path) >= sizeof a->sun_path)
		return false;
	strcpy(a->sun_path, path);
	return true;
}

// Removed only while the file there is the one bound here: another may
// have been put in its place since.
void
ctlremove()
{
	struct stat s;

	if (lfd >= 0 && lstat(where, &s) == 0 && s.st_dev == dev && s.st_ino == ino)
		unlink(where);
}

static void
drop(client *c)
{
	close(c->fd);
	free(c->line);
	free(c->out);
	*c = {};
	c->fd = -1;
}

// As much of what waits for c as it takes now.
static void
flush(client *c)
{
	int done = 0;
	ssize_t n;

	while (done < c->outlen && (n = send(c->fd, c->out + done, c->outlen - done, MSG_NOSIGNAL | MSG_DONTWAIT)) > 0)
		done += (int)n;
	if (done < c->outlen && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
		drop(c);
		return;
	}
	memmove(c->out, c->out + done, c->outlen - done);
	c->outlen -= done;
	if (c->closed && c->outlen == 0)
		drop(c);
}

void
ctlend()
{
	for (client &c : clients)
		if (c.fd >= 0 && c.outlen)
			flush(&c);
	ctlremove();
	if (lfd >= 0)
		close(lfd);
	lfd = -1;
}

int
ctllisten(const char *path)
{
	sockaddr_un a;
	struct stat s;
	int fd, e;

	for (client &c : clients)
		c.fd = -1;
	if (!address(path, &a))
		return ENAMETOOLONG;
	if (lstat(path, &s) == 0) {
		if (!S_ISSOCK(s.st_mode))
			return ctl_notsocket;
		// A player listens there, or one that died left it.
		if ((fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0)) < 0)
			return errno;
		e = connect(fd, (sockaddr *)&a, sizeof a) == 0 ? ctl_live : errno;
		close(fd);
		if (e != ECONNREFUSED)
			return e;
		if (unlink(path) < 0 && errno != ENOENT)
			return errno;
	} else if (errno != ENOENT)
		return errno;
	if ((fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0)) < 0)
		return errno;
	// Only its owner may connect: rw for the user, nothing for others.
	mode_t was = umask(0177);
	e = bind(fd, (sockaddr *)&a, sizeof a) == 0 ? 0 : errno;
	umask(was);
	if (e == 0 && lstat(path, &s) < 0)
		e = errno;
	if (e == 0 && listen(fd, 16) < 0) {
		e = errno;
		unlink(path);
	}
	if (e) {
		close(fd);
		return e == EADDRINUSE ? ctl_live : e;
	}
	strcpy(where, path);
	dev = s.st_dev;
	ino = s.st_ino;
	lfd = fd;
	atexit(ctlend);
	return 0;
}

void
ctlsend(int to, const char *s, int n)
{
	for (int i = 0; i < clientsmost; i++) {
		client *c = &clients[i];
		if (c->fd < 0 || (to >= 0 && i != to))
			continue;
		if (c->outlen + (int64_t)n > ctlqueue) {
			drop(c);   // it has stopped reading: the player goes on without it
			continue;
		}
		if (c->outlen + n > c->outcap) {
			int cap = std::max(c->outlen + n, std::min(2 * c->outcap + 4096, (int)ctlqueue));
			char *more = (char *)realloc(c->out, cap);
			if (!more) {
				drop(c);
				continue;
			}
			c->out = more;
			c->outcap = cap;
		}
		memcpy(c->out + c->outlen, s, n);
		c->outlen += n;
		flush(c);
	}
}

int
ctlfds(struct pollfd *p)
{
	int n = 0;

	if (lfd < 0)
		return 0;
	p[n++] = { lfd, POLLIN, 0 };
	for (client &c : clients)
		if (c.fd >= 0)
			p[n++] = { c.fd, (short)((c.closed ? 0 : POLLIN) | (c.outlen ? POLLOUT : 0)), 0 };
	return n;
}

static void
accepted()
{
	int fd;

	while ((fd = accept4(lfd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC)) >= 0) {
		client *c = std::find_if(clients, clients + clientsmost, [](const client &k) { return k.fd < 0; });
		if (c == clients + clientsmost || !(c->line = (char *)malloc(ctlmost))) {
			close(fd);
			continue;
		}
		c->fd = fd;
	}
}

// What client i sent since: each whole line to online. A line cut by its
// end (a client that closes mid-line) is dropped.
static int
heard(int i)
{
	client *c = &clients[i];
	static char buf[readmost];
	ssize_t n = recv(c->fd, buf, sizeof buf, MSG_DONTWAIT);
	int what = key_none;

	if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
		c->closed = true;
		if (n < 0 || c->outlen == 0)
			drop(c);
		return key_none;
	}
	for (ssize_t k = 0; k < n; k++) {
		char *nl = (char *)memchr(buf + k, '\n', n - k);
		ssize_t end = nl ? nl - buf : n;
		if (!c->dropping && end - k > ctlmost - c->len) {
			c->dropping = true;
			c->len = 0;
			if (online)
				what = std::max(what, online(i, nullptr, 0, now()));
			if (c->fd < 0)
				return what;
		}
		if (!c->dropping) {
			memcpy(c->line + c->len, buf + k, end - k);
			c->len += (int)(end - k);
		}
		k = end;
		if (!nl)
			break;
		if (!c->dropping && online)
			what = std::max(what, online(i, c->line, c->len, now()));
		if (c->fd < 0)
			return what;
		c->dropping = false;
		c->len = 0;
	}
	return what;
}

int
ctlserve(const struct pollfd *p, int n)
{
	int what = key_none;

	for (int k = 0; k < n; k++) {
		if (!p[k].revents)
			continue;
		if (p[k].fd == lfd) {
			accepted();
			continue;
		}
		for (int i = 0; i < clientsmost; i++) {
			if (clients[i].fd != p[k].fd)
				continue;
			if (clients[i].closed && (p[k].revents & (POLLHUP | POLLERR | POLLNVAL)))
				drop(&clients[i]);
			else if (p[k].revents & POLLOUT)
				flush(&clients[i]);
			if (clients[i].fd >= 0 && (p[k].revents & (POLLIN | POLLHUP | POLLERR)))
				what = std::max(what, heard(i));
			break;
		}
	}
	if (what == key_quit)
		quit();
	if (onlooked)
		onlooked();
	return what;
}

int
ctlpoll()
{
	struct pollfd p[ctlfdsmost];
	int n = ctlfds(p);

	if (n == 0) {
		if (onlooked)
			onlooked();
		return key_none;
	}
	if (poll(p, n, 0) <= 0) {
		if (onlooked)
			onlooked();
		return key_none;
	}
	return ctlserve(p, n);
}
