// Where pacekit writes, and reading a plain text whole.
#include "chars.h"
#include "pacekit.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"
#include "source.h"

output out;

// The temporary file beside the target, for the signal handler: empty
// while there is none.
static char tmpname[PATH_MAX + 8];
static std::string target;   // what it replaces at the end

const char *
named(const char *s)
{
	static char buf[2][4096];
	static int k;

	k = !k;
	nameform(s, buf[k], sizeof buf[k]);
	return buf[k];
}

void
failed(const char *path)
{
	int e = errno ? errno : EIO;

	fprintf(stderr, "pacekit: %s: %s\n", named(path), strerror(e));
}

// A signal that ends the run takes the temporary file with it.
static void
cleanup(int sig)
{
	if (tmpname[0])
		unlink(tmpname);
	raise(sig);   // the handler is reset, and the signal not held
}

static void
catchsignals()
{
	static const int sigs[] = { SIGHUP, SIGINT, SIGQUIT, SIGTERM, SIGXFSZ };
	struct sigaction sa = {}, old;

	sa.sa_handler = cleanup;
	sa.sa_flags = SA_RESETHAND | SA_NODEFER;
	sigemptyset(&sa.sa_mask);
	for (int s : sigs)
		if (sigaction(s, nullptr, &old) == 0 && old.sa_handler != SIG_IGN)
			sigaction(s, &sa, nullptr);
}

// What OUT is, which says how it is written.
enum {
	out_new,        // nothing yet: made beside, then renamed
	out_replace,    // a regular file: replaced the same way, keeping its mode
	out_into,       // anything else: written into, as the shell's > would
};

// What OUT is, and the path of the regular file it names through its
// links, which are followed as open(2) follows them, with the kernel's
// rules for links in sticky directories. A regular file whose path cannot
// be told, and a link to nothing yet, are written into. -1, errno set, for
// a directory or a path that cannot be followed.
static int
kindof(const char *name, std::string *path, struct stat *st)
{
	struct stat ls, again;
	char link[64], buf[PATH_MAX];
	ssize_t n;
	int fd;

	*path = name;
	if (!*name) {
		errno = ENOENT;
		return -1;
	}
	if ((fd = open(name, O_PATH | O_CLOEXEC)) < 0) {
		if (errno != ENOENT)
			return -1;
		return lstat(name, &ls) == 0 && S_ISLNK(ls.st_mode) ? out_into : out_new;
	}
	if (fstat(fd, st) < 0) {
		close(fd);
		return -1;
	}
	if (S_ISDIR(st->st_mode)) {
		close(fd);
		errno = EISDIR;
		return -1;
	}
	if (!S_ISREG(st->st_mode) || (lstat(name, &ls) == 0 && S_ISREG(ls.st_mode))) {
		close(fd);
		return S_ISREG(st->st_mode) ? out_replace : out_into;
	}
	snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
	if ((n = readlink(link, buf, sizeof buf - 1)) > 0)
		buf[n] = 0;
	else if (!realpath(name, buf))
		buf[0] = 0;
	close(fd);
	*path = buf;
	// Replaced only when that path leads to the same file.
	return stat(buf, &again) == 0 && again.st_dev == st->st_dev && again.st_ino == st->st_ino ?
		out_replace : out_into;
}

bool
outopen(const char *name)
{
	struct stat st;
	int fd, kind;
	mode_t mask;

	out.name = name;
	out.replace = false;
	if (!name) {
		out.f = stdout;
		errno = 0;   // what a failed write leaves here is said at the end
		return true;
	}
	if ((kind = kindof(name, &target, &st)) < 0) {
		failed(name);
		return false;
	}
	if (kind == out_into) {
		fd = open(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY | O_CLOEXEC, 0666);
		if (fd < 0 || !(out.f = fdopen(fd, "wb"))) {
			failed(name);
			if (fd >= 0)
				close(fd);
			return false;
		}
		errno = 0;
		return true;
	}
	if (target.size() + 8 > sizeof tmpname) {
		errno = ENAMETOOLONG;
		failed(name);
		return false;
	}
	catchsignals();
	snprintf(tmpname, sizeof tmpname, "%s.XXXXXX", target.c_str());
	if ((fd = mkostemp(tmpname, O_CLOEXEC)) < 0) {
		tmpname[0] = 0;
		failed(name);
		return false;
	}
	// The file replaced keeps its mode, and its owners where we may give
	// them (only root may give a file away); a new one gets what any new
	// file gets.
	if (kind == out_replace) {
		if (fchown(fd, st.st_uid, st.st_gid) != 0)
			errno = 0;
		fchmod(fd, st.st_mode & 07777);
	} else {
		mask = umask(0);
		umask(mask);
		fchmod(fd, 0666 & ~mask);
	}
	if (!(out.f = fdopen(fd, "wb"))) {
		failed(name);
		close(fd);
		unlink(tmpname);
		tmpname[0] = 0;
		return false;
	}
	out.replace = true;
	errno = 0;
	return true;
}

bool
outclose(bool ok)
{
	bool written;

	written = fflush(out.f) == 0 && !ferror(out.f);
	if (!out.name) {
		if (!written)
			failed("standard output");
		return written && ok;
	}
	if (out.replace)
		written = written && fsync(fileno(out.f)) == 0;
	written = fclose(out.f) == 0 && written;
	if (!out.replace) {
		if (!written)
			failed(out.name);
		return written && ok;
	}
	if (written && ok && rename(tmpname, target.c_str()) == 0) {
		tmpname[0] = 0;
		return true;
	}
	if (ok)
		failed(out.name);
	unlink(tmpname);
	tmpname[0] = 0;
	return false;
}

const char *
tmpdir()
{
	const char *d = getenv("TMPDIR");

	return d && *d ? d : "/tmp";
}

int
scratch()
{
	std::string t = tmpdir() + std::string("/pacekit.XXXXXX");
	int fd;

	if ((fd = open(tmpdir(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600)) >= 0)
		return fd;
	// A file system without unnamed files: a name, at once taken away.
	if ((fd = mkostemp(&t[0], O_CLOEXEC)) >= 0)
		unlink(t.c_str());
	return fd;
}

bool
readplain(const char *path, std::string *text, size_t max)
{
	static tfile f;
	static reading r;
	int b;
	bool ok = true;

	readingstart(&r, 0, nullptr, nullptr, &f, nullptr);
	errno = 0;
	if (!topen(&f, path)) {
		failed(path);
		return false;
	}
	// Scrambled again, a scrambled text would play as the noise of the
	// first scrambling. The player's own test tells one.
	textstart(&r);
	if (r.crypted) {
		if (r.hashplain)
			fprintf(stderr, "pacekit: %s: %s\n", named(path), hashadvice);
		else
			fprintf(stderr, "pacekit: %s: already scrambled; unscramble it first\n", named(path));
		tclose(&f);
		return false;
	}
	while ((b = tgetc(&f)) >= 0)
		if (text->size() < max)
			*text += (char)b;
		else {
			fprintf(stderr, "pacekit: %s: more than %d MiB, too long a text to scramble\n",
				named(path), (int)(max >> 20));
			ok = false;
			break;
		}
	tclose(&f);
	return ok;
}
