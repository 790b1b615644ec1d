// pacekit scramble and unscramble.
#include "pacekit.h"

#include <errno.h>
#include <string.h>
#include <sys/random.h>

#include <algorithm>

#include "platform.h"
#include "source.h"

enum {
	keytries = 1 << 20,       // texts up to this size try keys without NUL
};

// The mark, the key, then each character p stored as (p ^ key) + 1 with
// the automaton one step on.
static std::string
scramble(const std::string &text, const unsigned char key[9])
{
	std::string s = "#";

	s.append((const char *)key, 9);
	unsigned char x = key[0], d[8];

	memcpy(d, key + 1, 8);
	for (unsigned char p : text) {
		keystep(&x, d);
		s += (char)(unsigned char)((p ^ (x & 0x7f)) + 1);
	}
	return s;
}

int
scramblecmd(int, char **files)
{
	const char *in = files[0];
	std::string text, s;
	unsigned char key[9];
	bool nul = true;

	if (!readplain(in, &text, maxscramble))
		return 1;
	// A stored NUL would end a built-in text early, a 26 as the last byte
	// reads as an end-of-file mark, and a key and a start of the body that
	// are all text (as a short text's often are) make the player take it
	// for a plain text begun with '#' by mistake: try a few keys for none
	// of these. Only a text short enough to be built in is worth many
	// tries for the NUL.
	for (int i = 0; i < 64 && (nul || s.empty()); i++) {
		if (getrandom(key, sizeof key, 0) != sizeof key) {
			fprintf(stderr, "pacekit: no random key: %s\n", strerror(errno));
			return 1;
		}
		std::string t = scramble(text, key);
		if ((unsigned char)t.back() == 26 ||
		    looksplain((const unsigned char *)t.data() + 1, (int)std::min<size_t>(t.size() - 1, plaintest)))
			continue;
		nul = memchr(t.data() + 10, 0, t.size() - 10) != nullptr;
		if (s.empty() || !nul)
			s.swap(t);
		if (text.size() > keytries)
			break;
	}
	if (s.empty()) {
		fprintf(stderr, "pacekit: %s: found no key to scramble it with\n", named(in));
		return 1;
	}
	if (nul)
		fprintf(stderr, "pacekit: %s: the scrambled text holds a NUL byte, so it cannot "
			"serve as a built-in text (it would end there)\n", named(in));
	fwrite(s.data(), 1, s.size(), out.f);
	return 0;
}

// Streams the text of a file as the player reads it, descrambled.
int
unscramblecmd(int, char **files)
{
	static tfile f;
	static reading r;
	unsigned char c;

	readingstart(&r, 0, nullptr, nullptr, &f, nullptr);
	errno = 0;
	if (!topen(&f, files[0])) {
		failed(files[0]);
		return 1;
	}
	textstart(&r);
	while (getnext(&r, &c))
		putc(c, out.f);
	tclose(&f);
	return 0;
}
