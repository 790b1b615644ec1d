// A libFuzzer target: the interpreter and the character source, plain and
// scrambled, from the built-in text and from a file, list lines, and the
// presentation on a narrow terminal or sentence by sentence, all on the
// virtual clock. The first byte chooses how the rest is played.
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>

#include "driver.h"
#include "fake.h"
#include "interp.h"
#include "place.h"
#include "keys.h"
#include "platform_virtual.h"
#include "present.h"
#include "typed.h"
#include "pace.h"
#include "source.h"
#include "status.h"

static void
listen(reading *, int, int c)
{
	(void)c;
}

static void
asfile(const uint8_t *data, size_t size)
{
	char path[64];
	int fd = memfd_create("text", 0);

	if (fd < 0 || write(fd, data, size) != (ssize_t)size)
		abort();
	snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
	tr.stringmode = false;
	startclock(&tr);
	if (readfile(&tr, path) != 0)
		abort();
	close(fd);
}

static void
aslist(const uint8_t *data, size_t size)
{
	char line[linesize], name[linesize];
	int32_t gap = 3000;

	for (size_t i = 0; i < size; i += linesize - 1) {
		size_t n = std::min(size - i, (size_t)linesize - 1);
		memcpy(line, data + i, n);
		line[n] = 0;
		for (bool ours : { false, true })
			if (listline(line, name, &gap, ours) && strlen(name) >= linesize)
				abort();
	}
}

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	unsigned how = data[0];
	data++;
	size--;
	resetplayer();
	vsink = nullptr;
	if (how & 1)
		tr.marknote = listen;
	// Half the runs read UTF-8, onto a terminal that wraps at the width
	// the high bits give or, with none, into a pipe; a few keys come while
	// they play.
	static const vkey keys[] = { { 3, ' ' }, { 5, '.' }, { 9, ' ' }, { 12, '+' }, { 20, 'n' }, { 0, 0 } };
	// On odd widths, with the status line and its silent run ahead,
	// and keys that move through the text.
	static const vkey moving[] = { { 3, 'b' }, { 5, '?' }, { 6, 'x' }, { 8, key_right }, { 10, 'o' },
		{ 11, 'o' }, { 14, 'g' }, { 16, key_down }, { 17, '/' }, { 17, 'e' }, { 17, '\n' }, { 18, '/' },
		{ 18, '\n' }, { 19, 'G' }, { 0, 0 } };
	if (how & 8) {
		tr.utf8 = true;
		vtty = how >> 4;
		vwidth = how >> 4;
		presentstart(tr.v, { out_utf8, "", vtty, true, tr.utf8 });
		canback = presentcan(tr.v, can_back);   // the keys may move back
		vkeys = keys;
		if (vwidth & 1) {
			vregion = true;
			vheight = 5;
			statusinit(&tr, true, true);
			statustext("fuzz", 1, 2, 100, false);
			vkeys = moving;
		}
		if (vwidth == 2) {   // sentences shown whole, with the moves
			presentstart(tr.v, { out_utf8, "", vtty, true, tr.utf8, true });
			statusinit(&tr, false, false);
			canback = true;
			vkeys = moving;
		}
	}
	switch ((how >> 1) % 3) {
	case 0:
		play(std::string((const char *)data, size));
		play(std::string((const char *)data, size));   // with the keys the first left
		break;
	case 1:
		asfile(data, size);
		break;
	case 2:
		aslist(data, size);
		break;
	}
	return 0;
}
