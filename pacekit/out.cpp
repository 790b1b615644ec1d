// Where pacekit writes, and reading a plain text whole.
#include "pacekit.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform.h"
#include "source.h"

output out;

void
failed(const char *path)
{
	fprintf(stderr, "pacekit: %s: %s\n", path, strerror(errno ? errno : EIO));
}

bool
outopen(const char *name)
{
	int fd;
	mode_t mask;

	out.name = name;
	if (!name) {
		out.f = stdout;
		errno = 0;   // what a failed write leaves here is said at the end
		return true;
	}
	out.tmp = std::string(name) + ".XXXXXX";
	if ((fd = mkstemp(&out.tmp[0])) < 0) {
		failed(name);
		return false;
	}
	mask = umask(0);
	umask(mask);
	fchmod(fd, 0666 & ~mask);
	if (!(out.f = fdopen(fd, "wb"))) {
		failed(name);
		close(fd);
		unlink(out.tmp.c_str());
		return false;
	}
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
	written = written && fsync(fileno(out.f)) == 0;
	written = fclose(out.f) == 0 && written;
	if (written && ok && rename(out.tmp.c_str(), out.name) == 0)
		return true;
	if (ok)
		failed(out.name);
	unlink(out.tmp.c_str());
	return false;
}

bool
readplain(const char *path, std::string *text, size_t max)
{
	int b;
	bool ok = true;

	stringmode = false;
	errno = 0;
	if (!topen(&F, path)) {
		failed(path);
		return false;
	}
	while ((b = tgetc(&F)) >= 0)
		if (text->size() < max)
			*text += (char)b;
		else {
			fprintf(stderr, "pacekit: %s: more than %d MiB, too long a text to scramble\n",
				path, (int)(max >> 20));
			ok = false;
			break;
		}
	tclose(&F);
	return ok;
}
