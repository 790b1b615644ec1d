// pacekit cast: an asciicast recording of texts as the player plays
// them on a terminal, through its presentation on the virtual clock; the
// file written by asciicast.cpp, its markers placed by markers.cpp. The
// run it makes is the one every export comes from.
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
#include "markers.h"
#include "place.h"
#include "platform.h"
#include "platform_virtual.h"
#include "present.h"

castopts copts = { 80, 24, 3000, 1, 0, nullptr, starts_paragraph, 1, 2, false, 250, "und", 0 };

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
playrun(int n, char **files, const runhooks &h)
{
	int status = 0, k;

	// Widths as the player has them on a UTF-8 terminal: wide and
	// combining characters are no single column.
	if (!setlocale(LC_CTYPE, "C.UTF-8") && !setlocale(LC_CTYPE, "C.utf8"))
		fputs("pacekit: no C.UTF-8 locale: wide and combining characters are taken as one column each\n", stderr);
	vsink = h.sink;
	vsinks = h.sinks;
	vtty = true;
	vwidth = copts.cols;
	static reading r;
	static places pl;
	static tfile f;
	static view v;
	readingstart(&r, copts.seed, nullptr, nullptr, &f, &v);
	placesinit(&pl);
	r.pl = &pl;
	presentstart(r.v, { out_utf8, "", true, true, true });
	startplay(copts.speed, keys_off);
	// The markup is told only step by step; the starts stop the runs
	// short of them. Holds are released as they begin, a web player's
	// pauseOnMarkers making them again.
	pl.starts = h.starts;
	r.marknote = h.marknote;
	r.stepwise = h.marknote;
	r.steprun = true;   // nothing is done between the steps
	if (copts.holds) {
		r.holds = copts.holds;
		r.onhold = holdmarker;
		r.stepwise = r.stepwise || (copts.holds & (hold_sentence | hold_paragraph)) != 0;
	}
	for (int i = 0; i < n; i++) {
		startclock(&r);
		if ((k = input(files[i])) == in_stop)
			return -1;
		if (k == in_ok) {
			if (h.text)
				h.text(&r, i, true);
			readfile(&r, "-");
			if (h.text)
				h.text(&r, i, false);
		} else
			status = 1;
		wt(&r, copts.gap);
	}
	settle(&r);   // the last gap too: a looping web player pauses there
	return status;
}

int
castcmd(int n, char **files)
{
	int status;

	if (!castopen(out.f, out.name, { copts.cols, copts.rows, time(nullptr), copts.idlelimit,
			titleof(n, files), copts.format }, &vnow))
		return 1;
	status = playrun(n, files, { castbyte, castbytes, copts.markers != starts_none && !copts.holds ? marker : nullptr, nullptr, nullptr });
	if (status < 0)
		return 1;
	return castclose() ? status : 1;
}
