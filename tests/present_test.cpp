// The presentation module on its own, and the characters the interpreter
// reads from the bytes of a text.
#include <gtest/gtest.h>
#include <locale.h>
#include <string.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <thread>
#include <vector>

#include "chars.h"
#include "fake.h"
#include "interp.h"
#include "place.h"
#include "platform_virtual.h"
#include "present.h"
#include "source.h"

// Presents a UTF-8 string character by character; returns the bytes.
static std::string
show(const std::string &text, const look &l, int width, int newwidth = 0, size_t at = 0)
{
	resetplayer();
	setlocale(LC_CTYPE, "C.UTF-8");   // for the widths
	vtty = l.tty;
	vwidth = width;
	presentstart(tr.v, l);
	const unsigned char *p = (const unsigned char *)text.data();
	for (size_t i = 0; i < text.size();) {
		int32_t c;
		int n = utf8dec(p + i, (int)(text.size() - i), &c);
		if (n <= 0) {
			c = p[i];
			n = 1;
		}
		if (at && i == at)
			vwidth = newwidth;
		present(tr.v, c);
		i += n;
	}
	return printed();
}

static const look utf8tty = { out_utf8, "", true, true, true };

// Words go down whole; the usable width is one column less than the
// terminal's, 10 of 11 here.
TEST(Present, Wrapping)
{
	static const struct {
		const char *name;
		std::string text, shown;
	} cases[] = {
		{ "fits", "hello you", "hello you" },
		{ "a word moves down", "hello world", "hello worl\b\b\b\b    \nworld" },
		{ "the blank that ends a line", "abcdefghij klm", "abcdefghij\nklm" },
		{ "a word longer than a line", "abcdefghijklmno", "abcdefghij\nklmno" },
		{ "punctuation goes with its word", "a bcdefghi, x",
			"a bcdefghi\b\b\b\b\b\b\b\b        \nbcdefghi, \nx" },
		{ "a tab to the next stop", "ab\tcd", "ab\tcd" },
		{ "a tab past the edge", "abcdefgh\tx", "abcdefgh\nx" },
		{ "a newline starts afresh", "abcdefghij\nklmnopqrst", "abcdefghij\nklmnopqrst" },
		{ "a wide character", "abcd efgh\xe4\xb8\x96", "abcd efgh\b\b\b\b    \nefgh\xe4\xb8\x96" },
		{ "a combining accent takes no column", "abcdefghe\xcc\x81x", "abcdefghe\xcc\x81x" },
		{ "a carriage return goes back", "abcdefghij\rklm", "abcdefghij\rklm" },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		EXPECT_EQ(show(t.text, utf8tty, 11), t.shown);
	}
}

TEST(Present, NarrowerMidLine)
{
	// "hello " at 20 columns, then 6: w fits at 7? no, 6 + 1 > 6.
	EXPECT_EQ(show("hello world", utf8tty, 21, 7, 6), "hello \nworld");
	// "hello wo" at 20, then 8 columns (7 usable): "wo" goes down.
	EXPECT_EQ(show("hello world", utf8tty, 21, 8, 8), "hello wo\b\b  \nworld");
}

static bool
samespot(const presentspot &a, const presentspot &b)
{
	return a.col == b.col && a.rows == b.rows && a.wordlen == b.wordlen && a.wordcols == b.wordcols &&
		a.whole == b.whole && !memcmp(a.word, b.word, a.wordlen);
}

// Two views at once keep apart: one shown while the other, in a set of
// its own, goes on quietly a character after each of the first's, and
// each ends where it ends alone. Each set has a letter the other lacks.
TEST(Present, TwoViews)
{
	static view other;
	const look lat = { out_other, "ISO-8859-1", true, true, true }, koi = { out_other, "KOI8-R", true, true, true };
	const std::string ta = "hello w\xc3\xb6rld, \xd0\x96" "and the rest of it\nagain",
		tb = "\xd0\x96\xd0\xb8 w\xc3\xb6rld abcdefghijklmno pq\trs\xd0\x96\xc3\xb6";
	auto chars = [](const std::string &t) {
		std::vector<int32_t> cs;
		for (size_t i = 0; i < t.size();) {
			int32_t c;
			int n = utf8dec((const unsigned char *)t.data() + i, (int)(t.size() - i), &c);
			if (n <= 0) {
				c = (unsigned char)t[i];
				n = 1;
			}
			cs.push_back(c);
			i += n;
		}
		return cs;
	};
	std::vector<int32_t> ca = chars(ta), cb = chars(tb);
	presentspot alonea, aloneb, s;

	std::string shown = show(ta, lat, 11);
	presentget(tr.v, &alonea);
	show("", utf8tty, 11);
	presentstart(&other, koi);
	for (int32_t c : cb)
		present(&other, c);
	presentget(&other, &aloneb);

	show("", lat, 11);
	presentstart(&other, koi);
	presentquiet(&other, true);
	for (size_t i = 0; i < std::max(ca.size(), cb.size()); i++) {
		if (i < ca.size())
			present(tr.v, ca[i]);
		if (i < cb.size())
			present(&other, cb[i]);
	}
	EXPECT_EQ(printed(), shown);
	presentget(tr.v, &s);
	EXPECT_TRUE(samespot(s, alonea));
	presentget(&other, &s);
	EXPECT_TRUE(samespot(s, aloneb));
}

// On a terminal the control bytes never reach it: glyphs on a UTF-8
// terminal, '?' elsewhere. In a pipe they pass as cat passes them.
TEST(Present, ControlBytes)
{
	static const struct {
		const char *name;
		look l;
		std::string shown;
	} cases[] = {
		{ "UTF-8 terminal", utf8tty, "\xe2\x86\x90[2J\a\xe2\x98\xba\xe2\x8c\x82?\tx\b\r\n" },
		{ "Latin-1 terminal", { out_other, "ISO-8859-1", true, true, true }, "?[2J\a???\tx\b\r\n" },
		{ "pipe", { out_utf8, "", false, true, true }, "\x1b[2J\a\x01\x7f\xc2\x9b\tx\b\r\n" },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		EXPECT_EQ(show("\x1b[2J\a\x01\x7f\xc2\x9b\tx\b\r\n", t.l, 81), t.shown);
	}
	// A set of single bytes whose 0x80 to 0x9f draw characters: on a
	// terminal those bytes would be C1 controls (KOI8-R's CSI, OSC, ST
	// for these three), so a stand-in goes instead; its letters and the
	// sets of many bytes are as they are. Into a pipe, and with the DOS
	// console's code page, all go as they are.
	static const struct {
		const char *name;
		look l;
		std::string shown;
	} sets[] = {
		{ "KOI8-R terminal", { out_other, "KOI8-R", true, true, true }, "x??? \xf6" },
		{ "KOI8-R pipe", { out_other, "KOI8-R", false, true, true }, "x\x9b\x9d\x9c \xf6" },
		{ "EUC-JP terminal", { out_other, "EUC-JP", true, true, true }, "x??\xa1\xeb \xa7\xa8" },
		{ "code page 850 terminal", { out_cp850, "", true, true, true }, "x?\xfd\xf8 ?" },
	};
	for (const auto &t : sets) {
		SCOPED_TRACE(t.name);
		EXPECT_EQ(show("x\xe2\x8c\xa1\xc2\xb2\xc2\xb0 \xd0\x96", t.l, 81), t.shown);
	}
	EXPECT_EQ(show("\xc3\xa9", { out_cp850, "", true, true, true }, 81), "\x82");
	// A set whose converter holds a character back, to see whether a
	// combining one follows: each goes out in its turn all the same.
	EXPECT_EQ(show("A\xc3\x8a" "B\xc3\xaa" "C\xc3\x8a", { out_other, "BIG5-HKSCS", false, true, true }, 0),
		"A\x88\x66" "B\x88\xa7" "C\x88\x66");

	// Not wrapped: --no-wrap, or no terminal.
	EXPECT_EQ(show("hello world", { out_utf8, "", true, false, true }, 11), "hello world");
	EXPECT_EQ(show("hello world", { out_utf8, "", false, true, true }, 11), "hello world");
}

// What the characters of a text are: each well-formed UTF-8 sequence one
// character, every other byte Windows-1252.
TEST(Present, Decoding)
{
	static const struct {
		const char *name;
		std::string text, shown;
		int steps;
	} cases[] = {
		{ "Windows-1252", "caf\xe9", "caf\xc3\xa9", 4 },
		{ "two bytes", "\xc3\xa9", "\xc3\xa9", 1 },
		{ "three bytes", "\xe2\x82\xac", "\xe2\x82\xac", 1 },
		{ "four bytes", "\xf0\x9f\x98\x80", "\xf0\x9f\x98\x80", 1 },
		{ "overlong, two", "\xc0\xaf", "\xc3\x80\xc2\xaf", 2 },
		{ "overlong, three", "\xe0\x80\xaf", "\xc3\xa0\xe2\x82\xac\xc2\xaf", 3 },
		{ "a surrogate", "\xed\xa0\x80", "\xc3\xad\xc2\xa0\xe2\x82\xac", 3 },
		{ "past U+10FFFF", "\xf4\x90\x80\x80", "\xc3\xb4\xc3\x89\xe2\x82\xac\xe2\x82\xac", 4 },
		{ "cut short by the end", "ab\xc3", "ab\xc3\x83", 3 },
		{ "cut short by markup", "\xc3[c5]x", "\xc3\x83x", 2 },
		{ "cut short by a NUL, which ends the text", std::string("[c1]ab\xc3\0cd", 9), "ab\xc3\x83", 3 },
		{ "a byte-order mark opens it", "\xef\xbb\xbfhi", "hi", 2 },
		{ "a byte-order mark later", "a\xef\xbb\xbf", "a\xef\xbb\xbf", 2 },
		{ "undefined in Windows-1252", "\x81\x9d", "\xc3\xbc\xc3\x98", 2 },
		{ "escaped", "\\\xc3\xa9", "\xc3\xa9", 1 },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		resetplayer();
		tr.utf8 = true;
		presentstart(tr.v, { out_utf8, "", false, false, tr.utf8 });
		tr.marknote = [](reading *, int, int) {};   // a step a character, counted
		int64_t before = tr.shown;
		play(t.text);
		EXPECT_EQ(printed(), t.shown);
		EXPECT_EQ(tr.shown - before, t.steps);
	}
}

// A sequence cut by a pipe's chunks is one character all the same.
TEST(Present, SequenceAcrossReads)
{
	int fd[2];
	char path[64];

	ASSERT_EQ(pipe(fd), 0);
	ASSERT_EQ(write(fd[1], "[c10]a\xe2", 7), 7);
	std::thread later([&] {
		// Once the first part is read, so that the sequence is cut.
		int left;
		while (ioctl(fd[0], FIONREAD, &left) == 0 && left > 0)
			usleep(1000);
		(void)!write(fd[1], "\x82\xac" "b", 3);
		close(fd[1]);
	});
	snprintf(path, sizeof path, "/dev/fd/%d", fd[0]);
	resetplayer();
	tr.utf8 = true;
	presentstart(tr.v, { out_utf8, "", false, false, tr.utf8 });
	tr.stringmode = false;
	EXPECT_EQ(readfile(&tr, path), 0);
	later.join();
	close(fd[0]);
	EXPECT_EQ(trace(), "a@1 \\xe2@2 \\x82@2 \\xac@2 b@3 |4");
}

// What a run of bytes shows when taken at once: what its characters show
// taken one by one, each well-formed UTF-8 sequence one character and
// every other byte Windows-1252.
static std::string
charbychar(const std::string &text, const look &l)
{
	resetplayer();
	tr.utf8 = true;
	presentstart(tr.v, l);
	const unsigned char *p = (const unsigned char *)text.data();
	for (size_t i = 0; i < text.size();) {
		int32_t c;
		int n = utf8dec(p + i, (int)(text.size() - i), &c);
		if (n <= 0) {
			c = fromwin(p[i]);
			n = 1;
		}
		present(tr.v, c);
		i += n;
	}
	return printed();
}

static std::string
atonce(const std::string &text, const look &l)
{
	resetplayer();
	tr.utf8 = true;
	presentstart(tr.v, l);
	EXPECT_EQ(presentrun(tr.v, (const unsigned char *)text.data(), (int)text.size(), (int)text.size(), true),
		(int)text.size());
	return printed();
}

// Every pair of bytes, every lead with every continuation and byte after
// it, and the four-byte leads with two continuations and a few bytes
// after, between plain bytes that move them along the blocks.
TEST(Present, RunsAsCharacters)
{
	std::string text;
	int k = 0;
	auto add = [&](std::initializer_list<int> bytes) {
		text.append(1 + k++ % 7, 'z');
		for (int b : bytes)
			text += (char)b;
	};
	for (int a = 0x80; a < 0x100; a++)
		for (int b = 0; b < 0x100; b++)
			add({ a, b });
	for (int a = 0xe0; a <= 0xf4; a++)
		for (int b = 0x80; b < 0xc0; b++)
			for (int c = 0; c < 0x100; c++)
				add({ a, b, c });
	for (int a = 0xf0; a <= 0xf4; a++)
		for (int b = 0x80; b < 0xc0; b++)
			for (int c = 0x80; c < 0xc0; c++)
				for (int d : { 0x41, 0x80, 0xbf, 0xc3, 0xff })
					add({ a, b, c, d });
	for (int vec : vectors())
	for (const look &l : { look{ out_utf8, "", false, true, true }, look{ out_cp850, "", false, false, true } }) {
		SCOPED_TRACE(std::string(l.charset == out_utf8 ? "UTF-8" : "code page 850") + " in vectors of " +
			std::to_string(vec));
		presentvec = vec;
		std::string once = atonce(text, l), each = charbychar(text, l);
		ASSERT_EQ(once.size(), each.size());
		for (size_t i = 0; i < once.size(); i++)
			if (once[i] != each[i]) {
				FAIL() << "differ at " << i << ": " << ::testing::PrintToString(each.substr(i < 20 ? 0 : i - 20, 40));
			}
	}
}
