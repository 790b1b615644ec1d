#include <gtest/gtest.h>
#include <iconv.h>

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
