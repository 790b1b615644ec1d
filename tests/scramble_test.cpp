#include <gtest/gtest.h>
#include <string.h>

#include "fake.h"
#include "chars.h"
#include "interp.h"
#include "place.h"
#include "platform_virtual.h"
#include "source.h"

static const std::string zerokey = std::string("#") + std::string(9, '\0');

static void
pacekitok(const std::string &args)
{
	ASSERT_EQ(system((PACEKIT_BIN " " + args).c_str()), 0) << args;
}

static std::string
playfile(const char *path)
{
	resetplayer();
	tr.stringmode = false;
	EXPECT_EQ(readfile(&tr, path), 0);
	return trace();
}

TEST(Scramble, Getbit)
{
	static const struct {
		unsigned char x;
		int from, to;
		unsigned char bit;
	} cases[] = {
		{ 0x80, -1, 0, 0x01 },   // -1 is bit 7
		{ 0x01, 8, 3, 0x08 },    // 8 is bit 0
		{ 0x02, 1, 1, 0x02 },
		{ 0xfd, 1, 6, 0x00 },
		{ 0x40, 6, -1, 0x80 },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.from);
		EXPECT_EQ(getbit(t.x, t.from, t.to), t.bit);
	}
}

// With a key of nine zeros, every cell and every rule move together.
TEST(Scramble, ZeroKey)
{
	static const struct {
		unsigned char keyx, rule;
	} steps[] = {
		{ 0x00, 0x01 },   // all off; bit 0 of every rule set
		{ 0xff, 0x00 },   // all on; every rule cleared
		{ 0x00, 0x80 },   // all off; bit 7 set
	};
	unsigned char keyx = 0, keyd[8] = {};
	for (const auto &s : steps) {
		keystep(&keyx, keyd);
		EXPECT_EQ(keyx, s.keyx);
		for (unsigned char r : keyd)
			EXPECT_EQ(r, s.rule);
	}
}

// Stored bytes are (character ^ (keyx & 0x7f)) + 1, keyx one step on.
TEST(Scramble, Descrambles)
{
	static const struct {
		const char *name;
		std::string stored;
		const char *shown;
	} cases[] = {
		{ "zero key", zerokey + "I\x17\"", "Hi!" },
		{ "only the mark and its key", zerokey, "" },
		{ "cut short inside the key", "#a\x01" "c", "" },
		// A # is the mark even when text follows it.
		{ "a # and text: a header alone", "#not a key", "" },
		{ "a # and a Markdown title: its key", scrambled(" A title\n", "Hi!"), "Hi!" },
		{ "just a #", "#", "" },
		{ "a # and a key with a control byte", "#not\x02 a k", "" },
		{ "a # and a key with a byte that is no character", "#not a k\x81", "" },
		{ "an escaped # is plain", "\\#x", "#x" },
		{ "a 13 is a body byte", zerokey + "\x0e\x0e", "\rr" },
		{ "a 26 within is a body byte", zerokey + "\x1a" "a", "\x19\x1f" },
		{ "a 26 at the very end marks the end", zerokey + "I\x1a", "H" },
		{ "bit 7 passes through", zerokey + "\x80", "\x7f" },
		{ "0 - 1 is 0xff", zerokey + std::string(1, '\0'), "\xff" },
	};
	scratchdir();
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		writefile("s.txt", t.stored);
		playfile("s.txt");
		std::string want;
		for (const char *p = t.shown; *p; p++)
			want += (char)translatable[(unsigned char)*p];
		EXPECT_EQ(printed(), want);
	}
}

TEST(Scramble, BuiltinText)
{
	static const struct {
		const char *name;
		std::string stored;
		const char *shown;
	} cases[] = {
		{ "NULs in the key", zerokey + "I\x17\"", "Hi!" },
		{ "a stored NUL ends the body", zerokey + "I" + std::string(1, '\0') + "\"", "H" },
		{ "a 26 and a 13 are ordinary", zerokey + "\x0e\x1a", "\rf" },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		resetplayer();
		playtext(t.stored);
		EXPECT_EQ(printed(), t.shown);
	}
}

// Every text is judged by its own first byte.
TEST(Scramble, TextsInARow)
{
	std::string plain = "[c10]Ab.\n";
	scratchdir();
	writefile("p.txt", plain);
	pacekitok("scramble -o s1.txt p.txt");
	pacekitok("scramble -o s2.txt p.txt");
	ASSERT_NE(readwhole("s1.txt").substr(1, 9), readwhole("s2.txt").substr(1, 9));
	resetplayer();
	tr.stringmode = false;
	for (const char *f : { "s1.txt", "p.txt", "s2.txt", "s1.txt" })
		readfile(&tr, f);
	EXPECT_EQ(printed(), "Ab.\nAb.\nAb.\nAb.\n");
}

// A long text whose stored form holds bytes 13 and 26 plays exactly like
// its source, and comes back from unscramble as it was read.
TEST(Scramble, RoundTrip)
{
	std::string plain;
	srandom(7);
	while (plain.size() < 8000) {
		int c = random() % 256;
		if (c != 13 && c != 26 && c != '[' && c != '\\')
			plain += (char)c;
		if (random() % 300 == 0)
			plain += "[c" + std::to_string(random() % 90) + "w5s100]";
	}
	scratchdir();
	writefile("p.txt", plain);
	pacekitok("scramble -o s.txt p.txt 2>/dev/null");
	std::string stored = readwhole("s.txt");
	ASSERT_EQ(stored.size(), plain.size() + 10);
	EXPECT_NE(stored.find('\r', 10), std::string::npos);
	EXPECT_NE(stored.substr(10, stored.size() - 11).find('\x1a'), std::string::npos);
	EXPECT_NE(stored.back(), '\x1a');
	EXPECT_EQ(playfile("s.txt"), playfile("p.txt"));

	pacekitok("unscramble -o u.txt s.txt");
	EXPECT_EQ(readwhole("u.txt"), plain);
	pacekitok("unscramble p.txt >c.txt");
	EXPECT_EQ(readwhole("c.txt"), plain);
}

// Scrambling reads its source in text mode, as the player would.
TEST(Scramble, SourceReadAsText)
{
	scratchdir();
	writefile("p.txt", "one\r\ntwo\x1a" "three");
	pacekitok("scramble -o s.txt p.txt");
	pacekitok("unscramble s.txt >u.txt");
	EXPECT_EQ(readwhole("u.txt"), "one\ntwo");
}
