// The build's own options, as a configure in a fresh directory takes them.
#include <gtest/gtest.h>

#include "fake.h"

// A built-in text that is not there stops the configure, naming the path
// looked for, rather than the build with a missing rule.
TEST(Build, BuiltinTextIsLookedForAtConfigure)
{
	const std::string dir = scratchdir();
	static const struct {
		const char *name;
		std::string value, named;   // named: the path said, "" for a configure that works
	} cases[] = {
		{ "relative, from the source directory", "nosuch.txt", SOURCE_DIR "/nosuch.txt" },
		{ "absolute", dir + "/nosuch.txt", dir + "/nosuch.txt" },
		{ "a folder", "builtin", SOURCE_DIR "/builtin" },
		{ "empty: no built-in text", "", "" },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		ran r = shell("'" CMAKE_BIN "' -G '" CMAKE_GENERATOR_NAME "' -S '" SOURCE_DIR "' -B '" + dir +
			"/b' -DBUILD_TESTING=OFF '-DREADER_BUILTIN_TEXT=" + t.value + "'");
		EXPECT_EQ(r.status, t.named.empty() ? 0 : 1);
		if (!t.named.empty()) {
			EXPECT_NE(r.err.find("\n    " + t.named + "\n"), std::string::npos) << r.err;
		}
		shell("rm -rf b");
	}
}
