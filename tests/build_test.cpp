// The build's own options, as a configure in a fresh directory takes them.
#include <gtest/gtest.h>
#include <string.h>
#include <unistd.h>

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

// What is installed names where it is installed: README.Debian and the
// manual name the samples in the doc folder of the prefix installed to,
// and each file named is one the install put there.
TEST(Build, InstalledPagesNameTheInstalledPaths)
{
	const std::string dir = scratchdir();
	for (const char *prefix : { "/usr", "/usr/local", "/opt/reader" }) {
		SCOPED_TRACE(prefix);
		std::string root = dir + "/root";
		ran r = shell("DESTDIR='" + root + "' '" CMAKE_BIN "' --install '" BUILD_DIR "' --prefix " + prefix);
		ASSERT_EQ(r.status, 0) << r.err;
		std::string docs = std::string(prefix) + "/share/doc/reader/samples/";
		std::string readme = readwhole(root + prefix + "/share/doc/reader/README.Debian");
		std::string page = shell("zcat '" + root + prefix + "/share/man/man1/reader.1.gz'").out;
		EXPECT_NE(page.find(".IR " + docs + "tour.txt ,"), std::string::npos);
		EXPECT_EQ(access((root + docs + "tour.txt").c_str(), R_OK), 0);
		EXPECT_NE(readme.find(std::string(prefix) + "/bin/reader "), std::string::npos) << readme;
		EXPECT_EQ(access((root + prefix + "/bin/reader").c_str(), X_OK), 0);
		int named = 0;
		for (size_t at = readme.find(docs); at != std::string::npos; at = readme.find(docs, at + 1)) {
			size_t from = at + docs.size(), to = readme.find_first_of(" \n", from);
			std::string name = readme.substr(from, to - from);
			if (name.empty() || name == ".")
				continue;
			EXPECT_EQ(access((root + docs + name).c_str(), R_OK), 0) << name;
			named++;
		}
		EXPECT_GE(named, 3) << readme;
		EXPECT_EQ(readme.find("build/reader "), std::string::npos);
		shell("rm -rf root");
	}
}
