// The file of places: where the reader left each text, kept across runs.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <iconv.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

#include "fake.h"
#include "remember.h"

// Each test has a directory of its own for the state and the home, and
// the environment back as it was after it.
class Remember : public ::testing::Test {
protected:
	std::string dir, places;
	const char *names[2] = { "XDG_STATE_HOME", "HOME" };
	std::string was[2];
	bool set[2];

	void
	SetUp() override
	{
		char real[PATH_MAX];

		ASSERT_TRUE(realpath(scratchdir().c_str(), real));
		dir = real;
		for (int i = 0; i < 2; i++) {
			const char *v = getenv(names[i]);
			set[i] = v != nullptr;
			was[i] = v ? v : "";
		}
		setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
		setenv("HOME", (dir + "/home").c_str(), 1);
		places = dir + "/state/reader/places";
		saidunkept = saiddamaged = false;
	}

	void
	TearDown() override
	{
		for (int i = 0; i < 2; i++)
			if (set[i])
				setenv(names[i], was[i].c_str(), 1);
			else
				unsetenv(names[i]);
	}

	// What f says on standard error.
	std::string
	saidby(const std::function<void()> &f)
	{
		std::string file = dir + "/said";
		int keep = dup(2), fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);

		fflush(stderr);
		dup2(fd, 2);
		close(fd);
		f();
		fflush(stderr);
		dup2(keep, 2);
		close(keep);
		return readwhole(file);
	}
};

// A text known without a file; a short one has the same hash at both
// ends, as textidof gives it.
static textid
named(const std::string &path, int64_t size = 100, uint64_t head = 0xaa, uint64_t tail = 0xaa)
{
	textid id;

	snprintf(id.path, sizeof id.path, "%s", path.c_str());
	id.size = size;
	id.head = head;
	id.tail = tail;
	return id;
}

// Bytes that differ from place to place, so that any change shows.
static std::string
noise(int64_t n)
{
	std::string s(n, 0);
	uint32_t x = 12345;

	for (char &c : s) {
		x = x * 1103515245 + 12345;
		c = (char)(x >> 16);
	}
	return s;
}

// A place is kept from one run to the next, a later one replaces it, and
// one forgotten is gone, the others' kept.
TEST_F(Remember, KeptAcrossRuns)
{
	textid a = named("/texts/a"), b = named("/texts/b");
	int64_t at = -7;

	EXPECT_EQ(recall(&a, &at), 0);
	EXPECT_EQ(at, -7);
	pid_t pid = fork();
	if (pid == 0)
		_exit(remember(&a, 12) && remember(&b, 0) ? 0 : 1);
	int status;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	ASSERT_EQ(status, 0);
	EXPECT_EQ(recall(&a, &at), 1);
	EXPECT_EQ(at, 12);
	EXPECT_TRUE(remember(&a, 50));
	EXPECT_EQ(recall(&a, &at), 1);
	EXPECT_EQ(at, 50);
	// A text that grew as it played is kept at the furthest place one
	// of its size has: UTF-16 reads as half as many bytes again.
	EXPECT_TRUE(remember(&a, a.size * 2));
	EXPECT_EQ(recall(&a, &at), 1);
	EXPECT_EQ(at, a.size + a.size / 2);
	EXPECT_TRUE(remember(&a, -1));
	EXPECT_EQ(recall(&a, &at), 0);
	EXPECT_EQ(recall(&b, &at), 1);
	EXPECT_EQ(at, 0);
	struct stat st;
	ASSERT_EQ(stat(places.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// What an open file is known by: its real path, whatever name opened it;
// nothing for what is no regular file, or for a name that leads to
// another file or none.
TEST_F(Remember, TextIdentity)
{
	static const struct {
		const char *opened;   // "|": a pipe
		const char *named;
		bool known;
	} cases[] = {
		{ "text.txt", "text.txt", true },
		{ "link", "link", true },
		{ "sub/../text.txt", "sub/../text.txt", true },
		{ "text.txt", "@/text.txt", true },   // '@': the test's directory
		{ "sub", "sub", false },
		{ "/dev/null", "/dev/null", false },
		{ "|", "text.txt", false },
		{ "text.txt", "other.txt", false },
		{ "text.txt", "missing.txt", false },
	};
	writefile("text.txt", noise(5000));
	writefile("other.txt", noise(5000));
	ASSERT_EQ(symlink("text.txt", "link"), 0);
	ASSERT_EQ(mkdir("sub", 0755), 0);
	for (const auto &t : cases) {
		SCOPED_TRACE(std::string(t.opened) + " as " + t.named);
		std::string name = t.named[0] == '@' ? dir + (t.named + 1) : t.named;
		int fd, p[2] = { -1, -1 };
		if (t.opened[0] == '|') {
			ASSERT_EQ(pipe(p), 0);
			fd = p[0];
		} else
			fd = open(t.opened, O_RDONLY);
		ASSERT_GE(fd, 0);
		lseek(fd, 123, SEEK_SET);
		textid id;
		EXPECT_EQ(textidof(fd, name.c_str(), &id), t.known);
		if (t.known) {
			EXPECT_STREQ(id.path, (dir + "/text.txt").c_str());
			EXPECT_EQ(id.size, 5000);
			EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 123);
		}
		close(fd);
		if (p[1] >= 0)
			close(p[1]);
	}
}

// A FIFO is opened once, by what plays it, with -r or without: all that
// was written before the player took it is shown, as from a file, and
// it has no place. A second open would lose it, and then wait for
// another writer for ever.
TEST_F(Remember, FifoOpenedOnce)
{
	const std::string text = "Hello there. And more.";
	writefile("t.txt", text);
	void (*was)(int) = signal(SIGPIPE, SIG_IGN);
	for (const char *args : { "-g 0", "-r -g 0" }) {
		SCOPED_TRACE(args);
		ran file = shell(std::string("timeout 20 " READER_BIN " ") + args + " t.txt");
		unlink("f");
		ASSERT_EQ(mkfifo("f", 0600), 0);
		pid_t pid = fork();
		if (pid == 0) {
			execl("/bin/sh", "sh", "-c",
				(std::string("exec timeout 20 " READER_BIN " ") + args + " f >out 2>err").c_str(),
				(char *)nullptr);
			_exit(127);
		}
		// The writer, once the player has the FIFO open to read.
		int fd;
		while ((fd = open("f", O_WRONLY | O_NONBLOCK | O_CLOEXEC)) < 0 && errno == ENXIO)
			usleep(1000);
		ASSERT_GE(fd, 0);
		EXPECT_EQ(write(fd, text.data(), text.size()), (ssize_t)text.size());
		close(fd);
		int status;
		ASSERT_EQ(waitpid(pid, &status, 0), pid);
		EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
		EXPECT_EQ(readwhole("out"), file.out);
		EXPECT_EQ(readwhole("err"), "");
		EXPECT_NE(file.out.find(text), std::string::npos);
	}
	signal(SIGPIPE, was);
	EXPECT_EQ(readwhole(places), "");
}

// A text is the same only when its size and both its ends are: a change
// of size, or of a byte in its first or its last 64 KiB, is told.
TEST_F(Remember, ChangedText)
{
	static const struct {
		const char *what;
		int64_t size;
		int64_t resize;    // its size then, -1: the same
		int64_t changed;   // the byte changed then, from the end when
		                   // negative; 0: none
		int want;
	} cases[] = {
		{ "the same text", 200000, -1, 0, 1 },
		{ "the same empty text", 0, -1, 0, 1 },
		{ "a byte more", 1000, 1001, 0, -1 },
		{ "a byte less", 200000, 199999, 0, -1 },
		{ "emptied", 1000, 0, 0, -1 },
		{ "a short text's middle", 1000, -1, 500, -1 },
		{ "the second byte", 200000, -1, 1, -1 },
		{ "the last byte of the first 64 KiB", 200000, -1, 65535, -1 },
		{ "the last byte", 200000, -1, -1, -1 },
		{ "the first byte of the last 64 KiB", 200000, -1, -65536, -1 },
		{ "the middle of a text of 100 KiB", 100 << 10, -1, 50 << 10, -1 },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.what);
		std::string path = dir + "/text.txt", bytes = noise(t.size);
		writefile(path, bytes);
		int fd = open(path.c_str(), O_RDONLY);
		textid id;
		ASSERT_TRUE(textidof(fd, path.c_str(), &id));
		close(fd);
		ASSERT_TRUE(remember(&id, 0));
		if (t.resize >= 0)
			bytes = t.resize > t.size ? bytes + noise(t.resize - t.size) : bytes.substr(0, t.resize);
		if (t.changed)
			bytes[t.changed > 0 ? t.changed : t.size + t.changed] ^= 0x55;
		writefile(path, bytes);
		fd = open(path.c_str(), O_RDONLY);
		ASSERT_TRUE(textidof(fd, path.c_str(), &id));
		close(fd);
		int64_t at = -7;
		EXPECT_EQ(recall(&id, &at), t.want);
		EXPECT_EQ(at, t.want == 1 ? 0 : -7);
	}
}

// Whether a terminal shows s as it stands: UTF-8 with no control but the
// line end, of either set.
static bool
showable(const std::string &s)
{
	iconv_t cd = iconv_open("UTF-32LE", "UTF-8");
	std::string out(s.size() * 4, 0);
	char *ip = (char *)s.data(), *op = &out[0];
	size_t il = s.size(), ol = out.size();
	bool ok = iconv(cd, &ip, &il, &op, &ol) != (size_t)-1;

	iconv_close(cd);
	for (const char *p = out.data(); ok && p < op; p += 4) {
		uint32_t c;
		memcpy(&c, p, 4);
		ok = c == '\n' || (c >= 0x20 && c < 0x7f) || c >= 0xa0;
	}
	return ok;
}

// Any path is kept and told from the others, however it is written in the
// file, which a terminal shows as it is; a second update, which reads
// them all and writes them again, keeps them too.
TEST_F(Remember, AnyPath)
{
	static const struct {
		const char *path;
		char fill;   // made 4095 bytes long with it, the longest
	} cases[] = {
		{ "/t/a text with blanks.txt", 0 },
		{ "/t/ leading and trailing blanks ", 0 },
		{ "/t/two\nlines", 0 },
		{ "/t/\n", 0 },
		{ "/t/tab\tcr\rescape\x1b[31m del\x7f", 0 },
		{ "/t/back\\slash\\", 0 },
		{ "/t/A", 0 },
		{ "/t/\\x41", 0 },
		{ "/t/\\\\x41", 0 },
		{ "/t/caf\xc3\xa9 \xe2\x80\x94 \xf0\x9f\x93\x96", 0 },
		{ "/t/latin-1 caf\xe9", 0 },
		{ "/t/csi \xc2\x9b" "31m", 0 },
		{ "/t/cut \xe2\x80", 0 },
		{ "/t/surrogate \xed\xa0\x80", 0 },
		{ "/t/overlong \xc0\xaf", 0 },
		{ "/", '\n' },
		{ "/", '\xff' },
		{ "/", 'x' },
	};
	auto pathof = [](const auto &t) {
		std::string s = t.path;
		if (t.fill)
			s.resize(4095, t.fill);
		return s;
	};
	int i = 0;
	for (const auto &t : cases) {
		textid id = named(pathof(t), (int64_t)1 << 40, 0x0123456789abcdef, ~(uint64_t)i);
		ASSERT_TRUE(remember(&id, 1000 * i++ + 7)) << t.path;
	}
	for (int pass = 0; pass < 2; pass++) {
		SCOPED_TRACE(pass ? "written again" : "written once");
		i = 0;
		for (const auto &t : cases) {
			SCOPED_TRACE(t.path);
			textid id = named(pathof(t), (int64_t)1 << 40, 0x0123456789abcdef, ~(uint64_t)i);
			int64_t at = -1;
			EXPECT_EQ(recall(&id, &at), 1);
			EXPECT_EQ(at, 1000 * i++ + 7);
		}
		EXPECT_TRUE(showable(readwhole(places)));
		textid other = named("/t/other");
		ASSERT_TRUE(remember(&other, 0));
	}
	EXPECT_FALSE(saiddamaged);
}

// Where the places go: under XDG_STATE_HOME when it is an absolute path,
// else under HOME; with neither, nowhere, which is said once. Each
// directory made is the reader's alone.
TEST_F(Remember, WhereKept)
{
	static const struct {
		const char *state, *home;   // null: unset; a leading '/': in the
		                            // row's own directory, where H is
		const char *file;           // null: none
	} cases[] = {
		{ "/S/deep", "/H", "/S/deep/reader/places" },
		{ "/H", "/H", "/H/reader/places" },
		{ nullptr, "/H", "/H/.local/state/reader/places" },
		{ "", "/H", "/H/.local/state/reader/places" },
		{ "S", "/H", "/H/.local/state/reader/places" },
		{ nullptr, nullptr, nullptr },
		{ "", "", nullptr },
		{ "S", "H", nullptr },
	};
	mode_t mask = umask(022);
	int row = 0;
	for (const auto &t : cases) {
		SCOPED_TRACE(std::string(t.state ? t.state : "(unset)") + ", " + (t.home ? t.home : "(unset)"));
		std::string base = dir + "/" + std::to_string(row++);
		ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
		ASSERT_EQ(mkdir((base + "/H").c_str(), 0755), 0);
		ASSERT_EQ(chdir(base.c_str()), 0);
		const char *vars[2] = { t.state, t.home };
		for (int i = 0; i < 2; i++)
			if (!vars[i])
				unsetenv(names[i]);
			else
				setenv(names[i], (vars[i][0] == '/' ? base + vars[i] : vars[i]).c_str(), 1);
		saidunkept = false;
		textid id = named("/t/a");
		int64_t at = -1;
		bool kept = false;
		std::string said = saidby([&] { kept = remember(&id, 5); });
		said += saidby([&] { EXPECT_EQ(recall(&id, &at), t.file ? 1 : 0); });
		EXPECT_EQ(kept, t.file != nullptr);
		struct stat st;
		if (!t.file) {
			EXPECT_EQ(said, "reader: neither XDG_STATE_HOME nor HOME is an absolute path;"
				" places are not kept\n");
			EXPECT_NE(stat("S", &st), 0);
			EXPECT_NE(stat("H/.local", &st), 0);
			continue;
		}
		EXPECT_EQ(said, "");
		EXPECT_EQ(at, 5);
		std::string file = base + t.file;
		ASSERT_EQ(lstat(file.c_str(), &st), 0);
		EXPECT_TRUE(S_ISREG(st.st_mode));
		EXPECT_EQ(st.st_mode & 07777, 0600u);
		for (std::string d = file.substr(0, file.rfind('/')); d != base && d != base + "/H";
			d = d.substr(0, d.rfind('/'))) {
			SCOPED_TRACE(d);
			ASSERT_EQ(stat(d.c_str(), &st), 0);
			EXPECT_TRUE(S_ISDIR(st.st_mode));
			EXPECT_EQ(st.st_mode & 07777, 0700u);
		}
	}
	umask(mask);
	ASSERT_EQ(chdir(dir.c_str()), 0);
}

// A damaged line is passed over, said once however often the file is read,
// and dropped at the next update; the lines around it are kept.
TEST_F(Remember, DamagedLines)
{
	static const struct {
		const char *line;
		int pad;   // bytes added to its path
	} cases[] = {
		{ "not a line of places", 0 },
		{ "", 0 },
		{ "10 100 00000000000000aa 00000000000000aa", 0 },
		{ "10 100 00000000000000aa 00000000000000aa ", 0 },
		{ "10 100 00000000000000aa 00000000000000aa t/d", 0 },
		{ "10 100 00000000000000aa 00000000000000aa  /t/d", 0 },
		{ "10  100 00000000000000aa 00000000000000aa /t/d", 0 },
		{ " 10 100 00000000000000aa 00000000000000aa /t/d", 0 },
		{ "-10 100 00000000000000aa 00000000000000aa /t/d", 0 },
		{ "+10 100 00000000000000aa 00000000000000aa /t/d", 0 },
		{ "1e1 100 00000000000000aa 00000000000000aa /t/d", 0 },
		{ "151 100 00000000000000aa 00000000000000aa /t/d", 0 },
		{ "10 9223372036854775808 00000000000000aa 00000000000000aa /t/d", 0 },
		{ "10 99999999999999999999 00000000000000aa 00000000000000aa /t/d", 0 },
		{ "10 100 0000000000000aa 00000000000000aa /t/d", 0 },
		{ "10 100 000000000000000aa 00000000000000aa /t/d", 0 },
		{ "10 100 00000000000000ag 00000000000000aa /t/d", 0 },
		{ "10 100 00000000000000aa 00000000000000bb /t/d", 0 },   // short: one hash
		{ "10 100 00000000000000aa 00000000000000aa /t/d\\q", 0 },
		{ "10 100 00000000000000aa 00000000000000aa /t/d\\", 0 },
		{ "10 100 00000000000000aa 00000000000000aa /t/d\\x4", 0 },
		{ "10 100 00000000000000aa 00000000000000aa /t/d\\x4g", 0 },
		{ "10 100 00000000000000aa 00000000000000aa /t/d\\x00", 0 },
		{ "10 100 00000000000000aa 00000000000000aa /t/d\tx", 0 },
		{ "10 100 00000000000000aa 00000000000000aa /t/d\r", 0 },
		// The speed and the share.
		{ "10 100 00000000000000aa 00000000000000aa 0 50 /t/d", 0 },
		{ "10 100 00000000000000aa 00000000000000aa 0.05 50 /t/d", 0 },
		{ "10 100 00000000000000aa 00000000000000aa 65 50 /t/d", 0 },
		{ "10 100 00000000000000aa 00000000000000aa 1000 50 /t/d", 0 },
		{ "10 100 00000000000000aa 00000000000000aa .5 50 /t/d", 0 },
		{ "10 100 00000000000000aa 00000000000000aa 1,5 50 /t/d", 0 },
		{ "10 100 00000000000000aa 00000000000000aa 1 101 /t/d", 0 },
		{ "10 100 00000000000000aa 00000000000000aa 1 -5 /t/d", 0 },
		{ "10 100 00000000000000aa 00000000000000aa 1 /t/d", 0 },
		{ "10 100 00000000000000aa 00000000000000aa 1 50  /t/d", 0 },
		{ "10 100 00000000000000aa 00000000000000aa /t/d", 4092 },   // a path of 4096 bytes
		{ "10 100 00000000000000aa 00000000000000aa /t/d", 100000 },
	};
	static const char one[] = "10 100 00000000000000aa 00000000000000aa /t/one\n";
	static const char two[] = "20 20000000 0000000000000001 0000000000000002 /t/two\n";
	static const char three[] = "30 100 00000000000000aa 00000000000000aa /t/three\n";
	textid ids[] = { named("/t/one"), named("/t/two", 20000000, 1, 2), named("/t/d") };
	ASSERT_EQ(mkdir((dir + "/state").c_str(), 0700), 0);
	ASSERT_EQ(mkdir((dir + "/state/reader").c_str(), 0700), 0);
	for (const auto &t : cases) {
		SCOPED_TRACE(std::string(t.line).substr(0, 80) + " and " + std::to_string(t.pad));
		writefile(places, one + (t.line + std::string(t.pad, 'x')) + "\n" + two);
		saiddamaged = false;
		int64_t at[3] = { -1, -1, -1 };
		std::string said = saidby([&] {
			for (int i = 0; i < 3; i++)
				EXPECT_EQ(recall(&ids[i], &at[i]), i < 2 ? 1 : 0) << ids[i].path;
		});
		EXPECT_EQ(at[0], 10);
		EXPECT_EQ(at[1], 20);
		EXPECT_EQ(said, "reader: " + places + ":2: a damaged line is ignored\n");
		textid next = named("/t/three");
		ASSERT_TRUE(remember(&next, 30));
		EXPECT_EQ(readwhole(places), std::string(three) + one + two);
	}
}

// The speed it played at and the share before the place are kept with it;
// a line of the older form, without them, is read as one with neither and
// written back as it was.
TEST_F(Remember, SpeedAndShare)
{
	static const struct {
		double speed;
		int share;
		const char *fields;   // as written
	} cases[] = {
		{ 1, 52, " 1 52 " },
		{ 1.25, 0, " 1.25 0 " },
		{ 0.0625, -1, " 0.0625 - " },
		{ 64, 100, " 64 100 " },
		{ 1.0 / 3, 7, " 0.333333 7 " },
		{ 0, 40, " " },      // none: the older form
		{ 200, 40, " " },    // out of range: none
	};
	static const char old[] = "20 100 00000000000000aa 00000000000000aa /t/old\n";
	textid a = named("/t/a"), o = named("/t/old");
	ASSERT_EQ(mkdir((dir + "/state").c_str(), 0700), 0);
	ASSERT_EQ(mkdir((dir + "/state/reader").c_str(), 0700), 0);
	for (const auto &t : cases) {
		SCOPED_TRACE(t.fields);
		writefile(places, old);
		ASSERT_TRUE(remember(&a, 12, t.speed, t.share));
		EXPECT_EQ(readwhole(places),
			"12 100 00000000000000aa 00000000000000aa" + std::string(t.fields) + "/t/a\n" + old);
		int64_t at = -1;
		double speed = -1;
		int share = -2;
		EXPECT_EQ(recall(&a, &at, &speed, &share), 1);
		EXPECT_EQ(at, 12);
		bool kept = t.fields[1] != 0;
		EXPECT_NEAR(speed, kept ? t.speed : 0, 1e-6);
		EXPECT_EQ(share, kept ? t.share : -1);
		EXPECT_EQ(recall(&o, &at, &speed, &share), 1);
		EXPECT_EQ(at, 20);
		EXPECT_EQ(speed, 0);
		EXPECT_EQ(share, -1);
	}
}

// The message names the first damaged line and comes once a run; a last
// line may lack its newline. Of two lines for one text the first, the
// more recent, is the one kept.
TEST_F(Remember, DamagedOnce)
{
	static const struct {
		const char *file, *said;
	} cases[] = {
		{ "x\n10 100 00000000000000aa 00000000000000aa /t/one\ny\n", ":1:" },
		{ "10 100 00000000000000aa 00000000000000aa /t/one\n\n\n", ":2:" },
		{ "10 100 00000000000000aa 00000000000000aa /t/one\nx", ":2:" },
		{ "10 100 00000000000000aa 00000000000000aa /t/one", nullptr },
		{ "10 100 00000000000000aa 00000000000000aa /t/one\n"
		  "40 100 00000000000000aa 00000000000000aa /t/one\n", nullptr },
	};
	ASSERT_EQ(mkdir((dir + "/state").c_str(), 0700), 0);
	ASSERT_EQ(mkdir((dir + "/state/reader").c_str(), 0700), 0);
	textid one = named("/t/one"), other = named("/t/other");
	for (const auto &t : cases) {
		SCOPED_TRACE(t.file);
		writefile(places, t.file);
		saiddamaged = false;
		int64_t at = -1;
		std::string said = saidby([&] {
			EXPECT_EQ(recall(&one, &at), 1);
			EXPECT_TRUE(remember(&other, 0));
			EXPECT_EQ(recall(&one, &at), 1);
		});
		EXPECT_EQ(at, 10);
		EXPECT_EQ(said, t.said ? "reader: " + places + t.said + " a damaged line is ignored\n" : "");
		EXPECT_EQ(readwhole(places), "0 100 00000000000000aa 00000000000000aa /t/other\n"
			"10 100 00000000000000aa 00000000000000aa /t/one\n");
	}
}

// A file of places that is no regular file, or cannot be read, keeps
// nothing and is left as it is; said once, and the run goes on.
TEST_F(Remember, UnusableFile)
{
	static const struct {
		const char *what;
		const char *make;   // a shell command, in the reader's directory
		const char *why;
		bool asuser;        // root reads it all the same
	} cases[] = {
		{ "a directory", "mkdir places", "not a regular file", false },
		{ "a FIFO", "mkfifo places", "not a regular file", false },
		{ "a link", "echo '10 100 00000000000000aa 00000000000000aa /t/a' >text && ln -s text places",
			"not a regular file", false },
		{ "a dangling link", "ln -s nothing places", "not a regular file", false },
		{ "unreadable", "echo '10 100 00000000000000aa 00000000000000aa /t/a' >places && chmod 0 places",
			"Permission denied", true },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.what);
		if (t.asuser && geteuid() == 0)
			continue;
		std::string reader = dir + "/state/reader";
		ASSERT_EQ(shell("rm -rf state && mkdir -p " + reader + " && cd " + reader + " && " + t.make).status, 0);
		struct stat before, after;
		ASSERT_EQ(lstat(places.c_str(), &before), 0);
		std::string text = readwhole(reader + "/text");
		saidunkept = false;
		textid id = named("/t/a");
		int64_t at = -1;
		std::string said = saidby([&] {
			EXPECT_EQ(recall(&id, &at), 0);
			EXPECT_FALSE(remember(&id, 5));
			EXPECT_FALSE(remember(&id, 6));
		});
		EXPECT_EQ(said, "reader: " + places + ": " + t.why + "; places are not kept\n");
		ASSERT_EQ(lstat(places.c_str(), &after), 0);
		EXPECT_EQ(after.st_ino, before.st_ino);
		EXPECT_EQ(after.st_mode, before.st_mode);
		EXPECT_EQ(readwhole(reader + "/text"), text);
	}
}

// What a crash, or someone else, leaves where the new file is written is
// never written through: a file or a link there is replaced, not
// followed; what cannot be replaced fails the update, said.
TEST_F(Remember, LeftAsNewFile)
{
	static const struct {
		const char *what;
		const char *make;     // in the reader's directory
		const char *victim;   // a file there that is left as it is
		const char *holds;    // ...what it holds; null: it is not made
		const char *said;     // null: the update is made
	} cases[] = {
		{ "a file a crash left", "echo '99 100 00000000000000aa 00000000000000aa /t/b' >places.new",
			nullptr, nullptr, nullptr },
		{ "a link to another's file", "echo mine >victim && ln -s victim places.new", "victim", "mine\n",
			nullptr },
		{ "a link to nothing", "ln -s victim places.new", "victim", nullptr, nullptr },
		{ "a directory", "mkdir places.new && echo mine >places.new/victim", "places.new/victim", "mine\n",
			"places.new: File exists" },
	};
	std::string reader = dir + "/state/reader";
	for (const auto &t : cases) {
		SCOPED_TRACE(t.what);
		ASSERT_EQ(shell("rm -rf state && mkdir -p " + reader + " && cd " + reader + " && " + t.make).status, 0);
		textid a = named("/t/a"), b = named("/t/b");
		saidunkept = false;
		std::string said = saidby([&] { EXPECT_EQ(remember(&a, 1), !t.said); });
		EXPECT_EQ(said, t.said ? "reader: " + reader + "/" + t.said + "; places are not kept\n" : "");
		int64_t at = -1;
		EXPECT_EQ(recall(&a, &at), t.said ? 0 : 1);
		EXPECT_EQ(recall(&b, &at), 0);
		struct stat st;
		if (t.victim && t.holds) {
			EXPECT_EQ(readwhole(reader + "/" + t.victim), t.holds);
		} else if (t.victim) {
			EXPECT_NE(lstat((reader + "/" + t.victim).c_str(), &st), 0);
		}
		if (!t.said) {
			EXPECT_NE(lstat((reader + "/places.new").c_str(), &st), 0);
		}
	}
}

// An update that fails as it writes, as a crash would stop it, leaves the
// lines as they were.
TEST_F(Remember, FailedUpdate)
{
	for (int i = 0; i < 50; i++) {
		textid id = named("/t/" + std::to_string(i));
		ASSERT_TRUE(remember(&id, i));
	}
	std::string before = readwhole(places);
	ASSERT_GT(before.size(), 2048u);
	pid_t pid = fork();
	if (pid == 0) {
		struct rlimit r = { 2048, 2048 };
		int fd = open((dir + "/said").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
		dup2(fd, 2);
		signal(SIGXFSZ, SIG_IGN);
		setrlimit(RLIMIT_FSIZE, &r);
		textid id = named("/t/new");
		_exit(remember(&id, 0) ? 1 : 0);
	}
	int status;
	ASSERT_EQ(waitpid(pid, &status, 0), pid);
	EXPECT_EQ(status, 0);
	EXPECT_EQ(readwhole(dir + "/said"), "reader: " + places + ": " + strerror(EFBIG) + "; places are not kept\n");
	EXPECT_EQ(readwhole(places), before);
	struct stat st;
	EXPECT_NE(lstat((places + ".new").c_str(), &st), 0);
}

// The 1000 texts read last are kept: remembering a text makes it the most
// recent, and the oldest goes.
TEST_F(Remember, MostRecentKept)
{
	auto id = [](int i) { return named("/t/" + std::to_string(i), 1 << 20); };
	for (int i = 0; i < 1000; i++) {
		textid t = id(i);
		ASSERT_TRUE(remember(&t, i));
	}
	textid t = id(0);
	ASSERT_TRUE(remember(&t, 5));
	t = id(1000);
	ASSERT_TRUE(remember(&t, 1000));
	for (int i = 0; i <= 1000; i++) {
		SCOPED_TRACE(i);
		t = id(i);
		int64_t at = -1;
		EXPECT_EQ(recall(&t, &at), i == 1 ? 0 : 1);
		EXPECT_EQ(at, i == 1 ? -1 : i == 0 ? 5 : i);
	}
}

// Players that update the file at the same moment wait for each other:
// no line is lost.
TEST_F(Remember, UpdatesAtOnce)
{
	enum { players = 8, texts = 20 };
	auto id = [](int p, int i) { return named("/t/" + std::to_string(p) + "/" + std::to_string(i)); };
	int go[2];
	pid_t pid[players];
	ASSERT_EQ(pipe(go), 0);
	for (int p = 0; p < players; p++)
		if ((pid[p] = fork()) == 0) {
			char c;
			close(go[1]);
			if (read(go[0], &c, 1) != 0)
				_exit(2);
			for (int i = 0; i < texts; i++) {
				textid t = id(p, i);
				if (!remember(&t, i))
					_exit(1);
			}
			_exit(0);
		}
	close(go[0]);
	close(go[1]);
	for (int p = 0; p < players; p++) {
		int status;
		ASSERT_EQ(waitpid(pid[p], &status, 0), pid[p]);
		EXPECT_EQ(status, 0);
	}
	for (int p = 0; p < players; p++)
		for (int i = 0; i < texts; i++) {
			SCOPED_TRACE(std::string(id(p, i).path));
			textid t = id(p, i);
			int64_t at = -1;
			EXPECT_EQ(recall(&t, &at), 1);
			EXPECT_EQ(at, i);
		}
}
