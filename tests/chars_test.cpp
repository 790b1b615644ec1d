#include <gtest/gtest.h>
#include <iconv.h>
#include <locale.h>
#include <string.h>

#include "chars.h"

// Every byte's UTF-8 form is what iconv makes of it.
TEST(Cp850, AgreesWithIconv)
{
	iconv_t cd = iconv_open("UTF-8", "CP850");
	ASSERT_NE(cd, (iconv_t)-1);
	for (int c = 0; c < 256; c++) {
		char in = (char)c, out[8];
		char *ip = &in, *op = out;
		size_t il = 1, ol = sizeof out;
		ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), (size_t)-1) << c;
		unsigned char mine[4];
		int n = utf8enc(c < 0x80 ? c : cp850[c - 0x80], mine);
		EXPECT_EQ(std::string((char *)mine, n), std::string(out, op - out)) << c;
	}
	iconv_close(cd);
}

// A name cut to a buffer ends after its last whole character, every byte
// before the end written; the characters a terminal would obey or hide
// show as '?'.
TEST(NameForm, CutsAtAWholeCharacterAndHidesNothing)
{
	static const struct {
		const char *name;
		size_t size;
		const char *shown;
		size_t length;   // uncut
	} cases[] = {
		// name, buffer, shown, length
		{ "ab\xf0\x9f\x98\x80.txt", 4, "ab", 10 },
		{ "ab\xf0\x9f\x98\x80.txt", 6, "ab", 10 },
		{ "ab\xf0\x9f\x98\x80.txt", 7, "ab\xf0\x9f\x98\x80", 10 },
		{ "\xc3\xa9\xc3\xa9", 4, "\xc3\xa9", 4 },
		{ "a\x1b[2Jb", 16, "a?[2Jb", 6 },
		{ "\xef\xbb\xbf" "c.txt", 16, "?c.txt", 6 },
		{ "a\xe2\x80\xaetxt.exe", 16, "a?txt.exe", 9 },
		{ "a\xe2\x81\xa6" "b\xe2\x81\xa9", 16, "a?b?", 4 },
		{ "a\xe2\x80\x8f" "b\xc2\x85", 16, "a?b?", 4 },
		{ "a\xe2\x80\x8f" "b", 3, "a?", 3 },
		{ "a\xe2\x80\x8f" "b", 2, "a", 3 },
		{ "\xff\xfe", 2, "?", 2 },
	};
	setlocale(LC_CTYPE, "C.UTF-8");
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		char out[32];
		memset(out, 0xaa, sizeof out);
		EXPECT_EQ(nameform(t.name, out, t.size), t.length);
		EXPECT_EQ(std::string(out), t.shown);
		EXPECT_LE(strlen(out), t.size - 1);
		for (size_t i = strlen(out) + 1; i < sizeof out; i++)
			ASSERT_EQ((unsigned char)out[i], 0xaa) << "written past the end at " << i;
	}
}
