// The file of places. It is only ever replaced whole, by a new file
// renamed over it, so that a reader sees the old lines or the new and a
// crash loses neither. Updates are made one at a time under a lock on
// places.lock, which, never renamed, is the same file to every player.
#include "remember.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "chars.h"
#include "platform.h"

enum {
	textsmost = 1000,   // texts kept, the most recent
	span = 64 << 10,    // bytes hashed at each end of a text
	// A line longer than this is none of ours: two numbers, two hashes,
	// the speed and the share, and a path each byte of which is written
	// \xHH.
	linemost = 20 + 20 + 17 + 17 + 24 + 4 + 4 * (int)sizeof(textid::path) + 1,
};

bool saidunkept, saiddamaged;

static const uint64_t fnvbasis = 1469598103934665603u;

static uint64_t
fnv(uint64_t h, const unsigned char *p, size_t n)
{
	while (n--)
		h = (h ^ *p++) * 1099511628211u;
	return h;
}

// The hash of the n bytes at off in fd; false when they cannot all be
// read, as when the file was cut meanwhile.
static bool
hashat(int fd, int64_t off, int64_t n, uint64_t *h)
{
	unsigned char buf[8192];
	ssize_t k;

	*h = fnvbasis;
	while (n > 0) {
		k = pread(fd, buf, (size_t)std::min<int64_t>(n, sizeof buf), off);
		if (k < 0 && errno == EINTR)
			continue;
		if (k <= 0)
			return false;
		*h = fnv(*h, buf, k);
		off += k;
		n -= k;
	}
	return true;
}

bool
textidof(int fd, const char *path, textid *id)
{
	struct stat st, named;
	int64_t n;

	static_assert(sizeof id->path >= PATH_MAX, "realpath fills PATH_MAX bytes");
	if (fstat(fd, &st) < 0 || !S_ISREG(st.st_mode) || !realpath(path, id->path))
		return false;
	// A name the file was renamed from, or "-" for standard input,
	// would give another file's identity.
	if (stat(id->path, &named) < 0 || named.st_dev != st.st_dev || named.st_ino != st.st_ino)
		return false;
	id->size = st.st_size;
	n = std::min<int64_t>(st.st_size, span);
	return hashat(fd, 0, n, &id->head) && hashat(fd, st.st_size - n, n, &id->tail);
}

static void
sayunkept(const char *name, const char *why)
{
	if (saidunkept)
		return;
	saidunkept = true;
	conflush();
	fputs("reader: ", stderr);
	putname(stderr, name);
	fprintf(stderr, ": %s; places are not kept\n", why);
}

struct names {
	char dir[PATH_MAX], file[PATH_MAX], lock[PATH_MAX], temp[PATH_MAX];
};

// Where the file of places and its fellows are. The two variables are
// all that is asked: a relative one would depend on where we started.
static bool
namesof(names *nm)
{
	const char *state = getenv("XDG_STATE_HOME"), *home = getenv("HOME");
	int n;

	if (state && state[0] == '/')
		n = snprintf(nm->dir, sizeof nm->dir, "%s/reader", state);
	else if (home && home[0] == '/')
		n = snprintf(nm->dir, sizeof nm->dir, "%s/.local/state/reader", home);
	else {
		if (!saidunkept) {
			conflush();
			fputs("reader: neither XDG_STATE_HOME nor HOME is an absolute path; places are not kept\n",
				stderr);
		}
		saidunkept = true;
		return false;
	}
	if (n >= (int)sizeof nm->dir
		|| snprintf(nm->file, sizeof nm->file, "%s/places", nm->dir) >= (int)sizeof nm->file
		|| snprintf(nm->lock, sizeof nm->lock, "%s/places.lock", nm->dir) >= (int)sizeof nm->lock
		|| snprintf(nm->temp, sizeof nm->temp, "%s/places.new", nm->dir) >= (int)sizeof nm->temp) {
		sayunkept(nm->dir, strerror(ENAMETOOLONG));
		return false;
	}
	return true;
}

// Makes dir and each missing directory above it, as mkdir -p does.
static bool
makedirs(char *dir)
{
	char *p, c;
	int r;

	for (p = dir + 1;; p++) {
		if (*p && *p != '/')
			continue;
		c = *p;
		*p = 0;
		r = mkdir(dir, 0700);
		*p = c;
		if (r < 0 && errno != EEXIST)
			return false;
		if (!c)
			return true;
	}
}

// The file of places open for reading: 1; 0 when there is none yet; -1,
// said, when it is no regular file or cannot be read. A link is not
// followed, as it would be replaced by the next update.
static int
openplaces(const char *file, FILE **f)
{
	struct stat st;
	int fd;

	*f = nullptr;
	fd = open(file, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
	if (fd < 0 && errno == ENOENT)
		return 0;
	if (fd < 0 && errno != ELOOP) {
		sayunkept(file, strerror(errno));
		return -1;
	}
	if (fd < 0 || fstat(fd, &st) < 0 || !S_ISREG(st.st_mode)) {
		sayunkept(file, "not a regular file");
		if (fd >= 0)
			close(fd);
		return -1;
	}
	if (!(*f = fdopen(fd, "r"))) {
		sayunkept(file, strerror(errno));
		close(fd);
		return -1;
	}
	return 1;
}

struct entry {
	int64_t at;
	double speed;   // 0: none kept
	int share;      // -1: not known
	textid id;
};

static int
hexdigit(int c)
{
	if (c >= '0' && c <= '9')
		return c - '0';
	if (c >= 'a' && c <= 'f')
		return c - 'a' + 10;
	if (c >= 'A' && c <= 'F')
		return c - 'A' + 10;
	return -1;
}

// A number in decimal and the blank after it; null when there is none.
static const char *
numberfield(const char *p, int64_t *v)
{
	const char *s = p;

	for (*v = 0; *p >= '0' && *p <= '9'; p++) {
		if (*v > (INT64_MAX - (*p - '0')) / 10)
			return nullptr;
		*v = *v * 10 + (*p - '0');
	}
	return p > s && *p == ' ' ? p + 1 : nullptr;
}

// Sixteen hex digits and the blank after them.
static const char *
hex64(const char *p, uint64_t *v)
{
	int i;

	for (*v = 0, i = 0; i < 16; i++, p++) {
		if (hexdigit(*p) < 0)
			return nullptr;
		*v = *v << 4 | hexdigit(*p);
	}
	return *p == ' ' ? p + 1 : nullptr;
}

// The speed, a decimal number with a point, and the blank after it.
static const char *
speedfield(const char *p, double *v)
{
	const char *s = p;
	double f = 1;

	for (*v = 0; *p >= '0' && *p <= '9' && p - s < 3; p++)
		*v = *v * 10 + (*p - '0');
	if (p == s)
		return nullptr;
	if (*p == '.')
		for (p++; *p >= '0' && *p <= '9'; p++)
			*v += (*p - '0') * (f /= 10);
	return *p == ' ' && *v >= 1.0 / 16 && *v <= 64 ? p + 1 : nullptr;
}

// The share, 0 to 100 or -, and the blank after it.
static const char *
sharefield(const char *p, int *v)
{
	int64_t n;

	if (p[0] == '-' && p[1] == ' ') {
		*v = -1;
		return p + 2;
	}
	if (!(p = numberfield(p, &n)) || n > 100)
		return nullptr;
	*v = (int)n;
	return p;
}

// The furthest place in a text of size bytes: UTF-16 reads as up to half
// as many bytes again.
static int64_t
furthest(int64_t size)
{
	return size + size / 2;
}

// The n bytes of a line, NUL after them; false for a damaged one.
static bool
parse(const char *line, int n, entry *e)
{
	const char *p = line, *end = line + n;
	int i, c;

	if (!(p = numberfield(p, &e->at)) || !(p = numberfield(p, &e->id.size)) || !(p = hex64(p, &e->id.head))
		|| !(p = hex64(p, &e->id.tail)) || p == end)
		return false;
	e->speed = 0;
	e->share = -1;
	if (*p != '/' && (!(p = speedfield(p, &e->speed)) || !(p = sharefield(p, &e->share))))
		return false;
	if (p == end || *p != '/')
		return false;
	for (i = 0; p < end; i++) {
		c = (unsigned char)*p++;
		if (c < 0x20 || c == 0x7f)
			return false;
		if (c == '\\') {
			if (p < end && *p == '\\')
				p++;
			else if (end - p >= 3 && p[0] == 'x' && hexdigit(p[1]) >= 0 && hexdigit(p[2]) >= 0)
				c = hexdigit(p[1]) << 4 | hexdigit(p[2]), p += 3;
			else
				return false;
			if (!c)
				return false;
		}
		if (i == (int)sizeof e->id.path - 1)
			return false;
		e->id.path[i] = (char)c;
	}
	e->id.path[i] = 0;
	// Both hashes are of the whole of a text that fits in one span.
	return e->at <= furthest(e->id.size) && (e->id.size > span || e->id.head == e->id.tail);
}

static void
saydamaged(const char *file, long lineno)
{
	if (saiddamaged)
		return;
	saiddamaged = true;
	conflush();
	fputs("reader: ", stderr);
	putname(stderr, file);
	fprintf(stderr, ":%ld: a damaged line is ignored\n", lineno);
}

// The next good line of the file: false at its end. A damaged line is
// passed over, the first said once a run.
static bool
nextentry(FILE *f, const char *file, long *lineno, entry *e)
{
	char line[linemost + 1];
	int c, n;

	for (;;) {
		n = 0;
		while ((c = getc(f)) != EOF && c != '\n')
			if (n < linemost)
				line[n++] = (char)c;
		if (c == EOF && n == 0)
			return false;
		++*lineno;
		line[n] = 0;
		if (n < linemost && parse(line, n, e))
			return true;
		saydamaged(file, *lineno);
	}
}

static void
putentry(FILE *f, const entry *e)
{
	const unsigned char *p = (const unsigned char *)e->id.path;
	size_t left = strlen(e->id.path);
	int32_t c;
	int k;

	fprintf(f, "%" PRId64 " %" PRId64 " %016" PRIx64 " %016" PRIx64 " ", e->at, e->id.size,
		e->id.head, e->id.tail);
	if (e->speed > 0) {
		char sp[32];
		// "%g" would write 1e+01 past six digits, and a comma in some
		// locales: at most six decimals, trailing zeros gone.
		int n = snprintf(sp, sizeof sp, "%.6f", e->speed);
		char *dot = strchr(sp, '.');
		if (dot && (dot - sp) < n) {
			while (sp[n - 1] == '0')
				sp[--n] = 0;
			if (sp[n - 1] == '.')
				sp[--n] = 0;
		}
		fprintf(f, "%s ", sp);
		if (e->share >= 0)
			fprintf(f, "%d ", e->share);
		else
			fputs("- ", f);
	}
	while (left > 0) {
		k = *p < 0x80 ? 1 : utf8dec(p, (int)std::min<size_t>(left, 4), &c);
		// The controls of U+0080 to U+009F, too, would be obeyed by a
		// terminal showing the file.
		if (k > 1 && c >= 0xa0) {
			fwrite(p, 1, k, f);
			p += k;
			left -= k;
			continue;
		}
		if (*p == '\\')
			fputs("\\\\", f);
		else if (*p < 0x20 || *p >= 0x7f)
			fprintf(f, "\\x%02x", *p);
		else
			putc(*p, f);
		p++;
		left--;
	}
	putc('\n', f);
}

static long recalled;   // the line of the place recall gave

int
recall(const textid *id, int64_t *at, double *speed, int *share)
{
	names nm;
	FILE *f;
	entry e;
	long lineno = 0;
	int r = 0;

	if (!namesof(&nm) || openplaces(nm.file, &f) <= 0)
		return 0;
	while (nextentry(f, nm.file, &lineno, &e))
		if (!strcmp(e.id.path, id->path)) {
			if (e.id.size != id->size || e.id.head != id->head || e.id.tail != id->tail)
				r = -1;
			else {
				*at = e.at, r = 1, recalled = lineno;
				if (speed)
					*speed = e.speed;
				if (share)
					*share = e.share;
			}
			break;
		}
	fclose(f);
	return r;
}

void
unplaced(const textid *id)
{
	names nm;

	if (namesof(&nm))
		saydamaged(nm.file, recalled);
	remember(id, -1);
}

// Whether the path of e came on an earlier line: its hash among those of
// the lines kept, which it joins.
static bool
seenbefore(const entry *e, uint64_t *seen, int *nseen)
{
	uint64_t h = fnv(fnvbasis, (const unsigned char *)e->id.path, strlen(e->id.path));

	if (std::find(seen, seen + *nseen, h) != seen + *nseen)
		return true;
	seen[(*nseen)++] = h;
	return false;
}

// Writes the new file of places: the text's place first, unless it is
// forgotten, then the old file's lines for other texts, the most recent.
static bool
writeplaces(FILE *old, const names *nm, const textid *id, int64_t at, double speed, int share, FILE *out)
{
	uint64_t seen[textsmost];
	int n = 0, nseen = 0;
	long lineno = 0;
	entry e;

	if (at >= 0) {
		e.id = *id;
		// A text that grew as it played can be read past its size.
		e.at = std::min(at, furthest(id->size));
		e.speed = speed >= 1.0 / 16 && speed <= 64 ? speed : 0;
		e.share = share >= 0 && share <= 100 ? share : -1;
		putentry(out, &e);
		n++;
	}
	while (n < textsmost && old && nextentry(old, nm->file, &lineno, &e))
		if (strcmp(e.id.path, id->path) && !seenbefore(&e, seen, &nseen)) {
			putentry(out, &e);
			n++;
		}
	// A read cut short would lose the lines after it.
	if (old && ferror(old))
		return false;
	return fflush(out) == 0 && !ferror(out) && fsync(fileno(out)) == 0;
}

bool
remember(const textid *id, int64_t at, double speed, int share)
{
	names nm;
	FILE *old = nullptr, *out = nullptr;
	const char *failed = nullptr;
	int lock = -1, fd, dir, e = 0;
	bool ok = false;

	if (id->path[0] != '/' || id->size < 0 || !namesof(&nm))
		return false;
	if (!makedirs(nm.dir))
		failed = nm.dir;
	else if ((lock = open(nm.lock, O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600)) < 0)
		failed = nm.lock;
	else {
		while (flock(lock, LOCK_EX) < 0)
			if (errno != EINTR) {
				failed = nm.lock;
				break;
			}
	}
	if (failed) {
		sayunkept(failed, strerror(errno));
		if (lock >= 0)
			close(lock);
		return false;
	}
	if (openplaces(nm.file, &old) < 0) {
		close(lock);
		return false;
	}
	// One left by a crash goes; a link planted in its place is not
	// followed, nor is a file made past one.
	unlink(nm.temp);
	fd = open(nm.temp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
	if (fd >= 0 && !(out = fdopen(fd, "w")))
		close(fd);
	if (!out) {
		e = errno;
		failed = nm.temp;
	} else {
		if (!(ok = writeplaces(old, &nm, id, at, speed, share, out)))
			e = errno;
		if (fclose(out) != 0 && ok)
			ok = false, e = errno;
		if (ok && rename(nm.temp, nm.file) != 0)
			ok = false, e = errno;
		if (!ok)
			unlink(nm.temp);
		failed = nm.file;
	}
	if (ok && (dir = open(nm.dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC)) >= 0) {
		fsync(dir);
		close(dir);
	}
	if (!ok)
		sayunkept(failed, strerror(e ? e : EIO));
	if (old)
		fclose(old);
	close(lock);
	return ok;
}
