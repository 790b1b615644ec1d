// pacekit cast: asciicast v2 recordings of a text at its exact pace, and
// what a real client makes of them.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <random>

#include "asciicast.h"
#include "fake.h"

// The marker events of a recording, one a line; the rest of it.
static std::string
markers(const std::string &cast, bool want = true)
{
	std::string m;
	for (const std::string &l : lines(cast))
		if ((l.find(", \"m\", \"") != std::string::npos) == want)
			m += l + "\n";
	return m;
}

static std::string
unmarked(const std::string &cast)
{
	return markers(cast, false);
}

// The header, then an event for each clock reading at which characters
// go out, at its time in seconds, and one to end the final gap; a marker
// where the paragraph starts.
TEST(Cast, Recording)
{
	scratchdir();
	writefile("t.txt", "[c1000]a\"\\\\\t\nb");
	ran r = pacekit("cast --gap 500 --title 'A \"t\"' t.txt");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.err, "");
	std::vector<std::string> l = lines(r.out);
	ASSERT_EQ(l.size(), 9u) << r.out;
	EXPECT_EQ(l[0].substr(0, 53), "{\"version\": 2, \"width\": 80, \"height\": 24, \"timestamp\"");
	EXPECT_NE(l[0].find(", \"idle_time_limit\": 2, \"title\": \"A \\\"t\\\"\", "
		"\"env\": {\"TERM\": \"xterm-256color\"}}"), std::string::npos) << l[0];
	std::vector<std::string> events(l.begin() + 1, l.end());
	EXPECT_EQ(events, (std::vector<std::string>{
		"[0.000000, \"m\", \"a\\\"\\\\ b\"]",
		"[1.000000, \"o\", \"a\"]",
		"[2.000000, \"o\", \"\\\"\"]",
		"[3.000000, \"o\", \"\\\\\"]",
		"[4.000000, \"o\", \"\\t\"]",
		"[5.000000, \"o\", \"\\r\\n\"]",
		"[6.000000, \"o\", \"b\"]",
		"[7.505495, \"o\", \"\"]",   // b's 1000 ms and the gap, 1.5 s: the longest wait
	}));
}

// The events of a recording of texts made here, each at a clock reading
// of its own after a '|': written by castbytes() in vectors of vec bytes,
// or a byte at a time by castbyte() for vec -1.
static std::vector<std::string>
events(const std::vector<std::string> &texts, int vec)
{
	int64_t clock = 0;
	FILE *f = tmpfile();
	std::string rec;
	char b[1 << 16];
	size_t n;

	presentvec = vec;
	EXPECT_TRUE(castopen(f, nullptr, castheader{ 80, 24, 0, 1, "", 2 }, &clock));
	for (const std::string &t : texts) {
		clock++;
		castbyte('|');
		if (vec >= 0)
			castbytes((const unsigned char *)t.data(), (int)t.size());
		else
			for (unsigned char c : t)
				castbyte(c);
	}
	EXPECT_TRUE(castclose());
	rewind(f);
	while ((n = fread(b, 1, sizeof b, f)) > 0)
		rec.append(b, n);
	fclose(f);
	std::vector<std::string> l = lines(rec);
	return std::vector<std::string>(l.begin() + 1, l.end());
}

// Texts written many bytes at once come out in each width of vector as
// they do a byte at a time: the bytes JSON escapes and their neighbours
// at every place of every length up to past a few blocks, two at every
// distance, texts dense with them and sparse, and long ones that fill the
// recording's buffer many times.
TEST(Cast, Escapes)
{
	static const unsigned char tricky[] = { 0, 1, 7, 8, 9, '\n', 11, 12, '\r', 27, 0x1f, ' ', '!', '"', '#',
		'\\', '[', ']', '~', 0x7f, 0x80, 0x9b, 0xa0, 0xa2, 0xc3, 0xff };
	std::vector<std::string> texts;
	std::mt19937 r(30);
	unsigned k = 0;
	int was = presentvec;

	for (int n = 0; n <= 260; n++)
		for (int at = 0; at < std::max(n, 1); at++) {
			std::string t(n, 'x');
			if (n)
				t[at] = (char)tricky[k++ % sizeof tricky];
			texts.push_back(t);
		}
	for (int at = 0; at < 130; at++)
		for (int gap = 1; gap < 70; gap++) {
			std::string t(200, 'y');
			t[at] = (char)tricky[k++ % sizeof tricky];
			t[at + gap] = (char)tricky[k++ % sizeof tricky];
			texts.push_back(t);
		}
	for (int n : { 4000, 4096, 4097, 70000, 300000, 1 << 20 })
		for (int every : { 1, 3, 70, 5000 }) {
			std::string t(n, 'z');
			for (int i = 0; i < n; i++)
				if (r() % every == 0)
					t[i] = (char)(r() % 2 ? tricky[r() % sizeof tricky] : r() % 256);
			texts.push_back(t);
		}
	for (int i = 0; i < 3000; i++) {
		std::string t(r() % 400, 'w');
		for (char &c : t)
			if (r() % (1 + i % 40) == 0)
				c = (char)(r() % 256);
		texts.push_back(t);
	}

	std::vector<std::string> want = events(texts, -1);
	ASSERT_EQ(want.size(), texts.size() + 1);
	for (int vec : vectors()) {
		std::vector<std::string> got = events(texts, vec);
		ASSERT_EQ(got.size(), want.size()) << "in vectors of " << vec;
		for (size_t i = 0; i < got.size(); i++)
			if (got[i] != want[i]) {
				ADD_FAILURE() << "in vectors of " << vec << ", text " << i << " of " << texts[i].size() << " bytes: "
					      << ::testing::PrintToString(texts[i].substr(0, 300)) << "\nwant " << want[i].substr(0, 300)
					      << "\ngot  " << got[i].substr(0, 300);
				break;
			}
	}
	presentvec = was;
}

// The title, given or the files' names, is UTF-8 whatever the bytes, and
// a JSON parser reads it back; no control, C0 or C1, is written raw.
TEST(Cast, Title)
{
	static const struct {
		const char *args, *title;
	} cases[] = {
		// arguments, the title parsed
		{ "a.txt caf\xe9.txt", "a.txt caf\xc3\xa9.txt" },
		{ "--title 'cr\xc3\xa8me \xe9' a.txt", "cr\xc3\xa8me \xc3\xa9" },
		{ "--title '' a.txt", "" },
		{ "--title \"$(printf 'a\\302\\205b\\302\\233[2Jc\\033d\\302\\240')\" a.txt",
			"a\xc2\x85" "b\xc2\x9b[2Jc\x1b" "d\xc2\xa0" },
		{ "a.txt e\xc2\x9d.txt", "a.txt e\xc2\x9d.txt" },
	};
	NEED(lacking("python3"));
	scratchdir();
	writefile("a.txt", "a");
	writefile("caf\xe9.txt", "b");
	writefile("e\xc2\x9d.txt", "c");
	for (const auto &t : cases) {
		SCOPED_TRACE(t.args);
		ran r = pacekit("cast --gap 0 -o t.cast " + std::string(t.args));
		EXPECT_EQ(r.status, 0) << r.err;
		std::string head = readwhole("t.cast").substr(0, readwhole("t.cast").find('\n'));
		ran parsed = shell("python3 -c 'import json, sys; "
				   "sys.stdout.buffer.write(json.loads(sys.stdin.buffer.readline())[\"title\"].encode())' < t.cast");
		EXPECT_EQ(parsed.status, 0) << parsed.err;
		EXPECT_EQ(parsed.out, t.title) << head;
		for (size_t i = 0; i < head.size(); i++) {
			unsigned char c = (unsigned char)head[i];
			EXPECT_FALSE(c < 0x20 || c == 0x7f ||
				     (c == 0xc2 && i + 1 < head.size() && (unsigned char)head[i + 1] < 0xa0))
				<< "a raw control at " << i << ": " << head;
		}
	}
}

// Random delays are drawn as the player draws them: within their bounds.
TEST(Cast, RandomDelays)
{
	scratchdir();
	writefile("t.txt", "[cR500/100]abcdefghij");
	ran r = pacekit("cast --gap 0 t.txt");
	std::vector<std::string> l = lines(unmarked(r.out));
	ASSERT_EQ(l.size(), 12u);
	double before = 0;
	for (size_t i = 1; i < l.size(); i++) {
		double t = atof(l[i].c_str() + 1);
		EXPECT_GE(t - before, 0.400 - 0.011) << l[i];
		EXPECT_LE(t - before, 0.599 + 0.011) << l[i];
		before = t;
	}
}

// Words wrap at --cols as on a terminal of that width; the longest wait
// sets the idle limit, unless --idle-limit says.
TEST(Cast, ColumnsAndIdleLimit)
{
	scratchdir();
	writefile("t.txt", "[c100]hello world[p5000] x");
	ran r = pacekit("cast --cols 11 --rows 5 t.txt");
	EXPECT_NE(r.out.find("\"width\": 11, \"height\": 5,"), std::string::npos);
	EXPECT_NE(r.out.find("\"idle_time_limit\": 6,"), std::string::npos);
	// The word that does not fit starts the next line: nothing typed is
	// taken back.
	EXPECT_NE(r.out.find("[0.703297, \"o\", \"\\r\\nw\"]"), std::string::npos) << r.out;
	EXPECT_EQ(r.out.find("\\b"), std::string::npos) << r.out;
	r = pacekit("cast --idle-limit 2.5 --speed 2 t.txt");
	EXPECT_NE(r.out.find("\"idle_time_limit\": 2.5,"), std::string::npos);
	EXPECT_NE(r.out.find("[0.054945, \"o\", \"h\"]"), std::string::npos) << r.out;
}

// No word goes down by backspaces, those that run past the bytes the
// file was read in included: the recording is the text's lines, CR LF
// where each word that would not fit starts.
TEST(Cast, WordsNeverTakenBack)
{
	scratchdir();
	std::string text;
	while (text.size() < (1u << 20))
		text += "abcdefg ";
	writefile("t.txt", text);
	ran r = pacekit("cast --markers none --cols 21 t.txt");
	EXPECT_EQ(r.status, 0);
	EXPECT_EQ(r.out.find("\\b"), std::string::npos);
	std::string line = "abcdefg abcdefg \\r\\n";
	EXPECT_NE(r.out.find(line + line + line), std::string::npos) << r.out.substr(0, 400);
}

// An event's time in microseconds, and the header's idle time limit in
// seconds, as written.
static int64_t
micros(const std::string &event)
{
	long long s = 0, us = 0;
	sscanf(event.c_str(), "[%lld.%6lld", &s, &us);
	return s * 1000000 + us;
}

static std::string
idlelimit(const std::string &head)
{
	size_t at = head.find("\"idle_time_limit\": ");
	if (at == std::string::npos)
		return "";
	at += 19;
	return head.substr(at, head.find(',', at) - at);
}

// Times are written exactly, however long the waits, and the idle time
// limit is never below the longest of them.
TEST(Cast, Times)
{
	static const struct {
		const char *text, *args;
		const char *limit;          // the idle time limit written
		const char *first;          // the first event
	} cases[] = {
		{ "[c10]ab", "--gap 2147483647", "2147484", "[0.010989, \"o\", \"a\"]" },
		{ "[p2147483647]x", "--gap 0", "2147484", "[2147483.648352, \"o\", \"x\"]" },
		{ "[p1000]x[p1000]y", "--gap 0", "1", "[1.000000, \"o\", \"x\"]" },
		{ "[p1001]x", "--gap 0", "2", "[1.010989, \"o\", \"x\"]" },
		{ "x", "--gap 0", "1", "[0.000000, \"o\", \"x\"]" },
		{ "[p5000]x", "--idle-limit 1234567.5", "1234567.5", "[5.000000, \"o\", \"x\"]" },
		{ "[p5000]x", "--idle-limit 0.1", "0.1", "[5.000000, \"o\", \"x\"]" },
	};
	scratchdir();
	for (const auto &t : cases) {
		SCOPED_TRACE(t.text + std::string(" ") + t.args);
		writefile("t.txt", t.text);
		ran r = pacekit("cast " + std::string(t.args) + " t.txt");
		std::vector<std::string> l = lines(unmarked(r.out));
		ASSERT_GE(l.size(), 3u) << r.out;
		EXPECT_EQ(idlelimit(l[0]), t.limit);
		EXPECT_EQ(l[1], t.first);
		int64_t longest = micros(l[1]);
		for (size_t i = 2; i < l.size(); i++)
			longest = std::max(longest, micros(l[i]) - micros(l[i - 1]));
		if (!strstr(t.args, "--idle-limit")) {
			EXPECT_GE(atoll(t.limit) * 1000000, longest);
		}
	}
	// Thousands of years: past where microseconds in 64 bits would do.
	std::string text;
	for (int i = 0; i < 50000; i++)
		text += "[p2147483647]";
	writefile("t.txt", text + "x");
	std::vector<std::string> l = lines(unmarked(pacekit("cast --gap 0 t.txt").out));
	ASSERT_GE(l.size(), 2u);
	EXPECT_EQ(idlelimit(l[0]), "107374182350");
	EXPECT_EQ(l[1], "[107374182350.000000, \"o\", \"x\"]");
}

// Version 3: its header, and each event's interval since the one before,
// so that they add up to exactly the times of version 2, markers and
// all; it ends with an exit event where version 2 has its empty output.
// Its header too is written again in place, or waits for the end of a
// pipe.
TEST(Cast, Version3)
{
	static const struct {
		const char *text, *args;
	} cases[] = {
		{ "[cR500/100]abc[p1000]\n\ndef. Gh.", "--markers sentence --seed 5" },
		{ "[c10]ab", "--gap 2147483647 --title t" },
		{ "[p2147483647]x[p1001]y", "--gap 0 --idle-limit 1.5" },
		{ "x", "--gap 0 --cols 11 --rows 5" },
	};
	NEED(lacking("python3"));
	scratchdir();
	for (const auto &t : cases) {
		SCOPED_TRACE(t.text + std::string(" ") + t.args);
		writefile("t.txt", t.text);
		std::string v2 = pacekit("cast " + std::string(t.args) + " t.txt").out;
		ran r = pacekit("cast --format=v3 -o t.cast " + std::string(t.args) + " t.txt");
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(r.err, "");
		std::string v3 = readwhole("t.cast");
		std::string piped = pacekit("cast --format v3 " + std::string(t.args) + " t.txt | cat").out;
		EXPECT_EQ(piped.substr(piped.find('\n')), v3.substr(v3.find('\n')));
		std::vector<std::string> l2 = lines(v2), l3 = lines(v3);
		ASSERT_EQ(l2.size(), l3.size()) << v3;
		ran head = shell("python3 -c 'import json, sys; h = json.loads(sys.stdin.readline()); "
				 "print(h[\"version\"], h[\"term\"], h[\"idle_time_limit\"], h[\"title\"])' < t.cast");
		writefile("v2.cast", v2);
		ran want = shell("python3 -c 'import json, sys; h = json.loads(sys.stdin.readline()); "
				 "print(3, {\"cols\": h[\"width\"], \"rows\": h[\"height\"], \"type\": h[\"env\"][\"TERM\"]}, "
				 "h[\"idle_time_limit\"], h[\"title\"])' < v2.cast");
		EXPECT_EQ(head.out, want.out) << head.err;
		int64_t sum = 0;
		for (size_t i = 1; i < l3.size(); i++) {
			SCOPED_TRACE(l3[i]);
			sum += micros(l3[i]);
			EXPECT_EQ(sum, micros(l2[i]));
			std::string rest2 = l2[i].substr(l2[i].find(',')), rest3 = l3[i].substr(l3[i].find(','));
			if (i + 1 < l3.size()) {
				EXPECT_EQ(rest3, rest2);
			} else {
				EXPECT_EQ(rest3 + " " + rest2, ", \"x\", \"0\"] , \"o\", \"\"]");
			}
		}
	}
}

// The same recording wherever it goes: a regular file, at its start or
// after what it holds, a file appended to, a pipe. Only a header written
// again in place has blanks at its end.
TEST(Cast, SameWhereverItGoes)
{
	static const struct {
		const char *cmd;   // %s: pacekit cast and its arguments
		bool head;         // the file starts with a line of its own
	} cases[] = {
		{ "%s >f", false },
		{ "%s | cat >f", false },
		{ "%s -o f", false },
		{ "echo x >f; %s >>f", true },
		{ "{ echo x; %s; } >f", true },
		{ "mkfifo p; timeout 60 cat p >f & %s -o p; wait", false },
	};
	scratchdir();
	writefile("t.txt", "[c100w300]words and more words[p2000] and a last one");
	std::string want = pacekit("cast t.txt | cat").out;
	size_t nl = want.find('\n');
	ASSERT_NE(nl, std::string::npos);
	for (const auto &t : cases) {
		SCOPED_TRACE(t.cmd);
		char cmd[256];
		snprintf(cmd, sizeof cmd, t.cmd, PACEKIT_BIN " cast t.txt");
		unlink("f");
		unlink("p");
		ASSERT_EQ(shell(cmd).status, 0);
		std::string got = readwhole("f");
		if (t.head)
			got = got.substr(2);
		size_t end = got.find('\n');
		ASSERT_NE(end, std::string::npos);
		std::string head = got.substr(0, end);
		head.erase(head.find_last_not_of(' ') + 1);
		// The timestamp may have moved on.
		EXPECT_EQ(head.substr(0, head.find("\"timestamp\"")), want.substr(0, want.find("\"timestamp\"")));
		EXPECT_EQ(head.substr(head.find(", \"idle")), want.substr(want.find(", \"idle"), nl - want.find(", \"idle")));
		EXPECT_EQ(got.substr(end), want.substr(nl));
	}
}

TEST(Cast, Errors)
{
	static const struct {
		const char *args;
		int status;
		const char *err;
	} cases[] = {
		{ "cast -o out.cast t.txt missing.txt", 1, "pacekit: missing.txt: No such file or directory\n" },
		{ "cast --cols 0 t.txt", 2, "pacekit: --cols: '0' is no number of columns or rows from 1 to 1000\n" },
		{ "cast --rows=1001 t.txt", 2, "pacekit: --rows: '1001' is no number of columns or rows from 1 to 1000\n" },
		{ "cast --speed 100 t.txt", 2, "pacekit: --speed: '100' is no speed from 0.0625 to 64\n" },
		{ "cast --speed 0x10 t.txt", 2, "pacekit: --speed: '0x10' is no speed from 0.0625 to 64\n" },
		{ "cast --speed 1e308 t.txt", 2, "pacekit: --speed: '1e308' is no speed from 0.0625 to 64\n" },
		{ "cast --gap x t.txt", 2, "pacekit: --gap: 'x' is no whole number of milliseconds\n" },
		// Whole numbers are written as the player takes them.
		{ "cast --gap 1e3 t.txt", 2, "pacekit: --gap: '1e3' is no whole number of milliseconds\n" },
		{ "cast --cols 8e1 t.txt", 2, "pacekit: --cols: '8e1' is no number of columns or rows from 1 to 1000\n" },
		{ "cast --idle-limit 0 t.txt", 2, "pacekit: --idle-limit: '0' is no number of seconds\n" },
		{ "cast", 2, "pacekit: no FILE given\n" },
		{ "cast t.txt --title", 2, "pacekit: option '--title' needs a value\n" },
		{ "cast --markers word t.txt", 2, "pacekit: --markers: 'word' is not none, sentence or paragraph\n" },
		{ "cast --markers= t.txt", 2, "pacekit: --markers: '' is not none, sentence or paragraph\n" },
		{ "cast --format v4 t.txt", 2, "pacekit: --format: 'v4' is not v2 or v3\n" },
		{ "cast --seed x t.txt", 2, "pacekit: --seed: 'x' is no seed from 0 to 4294967295\n" },
		{ "srt --seed 4294967296 t.txt", 2, "pacekit: --seed: '4294967296' is no seed from 0 to 4294967295\n" },
		{ "vtt --chapters=x t.txt", 2, "pacekit: option '--chapters' takes no value\n" },
		{ "vtt --format v3 t.txt", 2, "pacekit: unknown option '--format'\n" },
		{ "ssml --chapters t.txt", 2, "pacekit: unknown option '--chapters'\n" },
		{ "ssml --break-min -1 t.txt", 2, "pacekit: --break-min: '-1' is no whole number of milliseconds\n" },
		{ "ssml --lang 'en US' t.txt", 2, "pacekit: --lang: 'en US' is no language tag\n" },
		{ "ssml --lang= t.txt", 2, "pacekit: --lang: '' is no language tag\n" },
		{ "vtt -o out.cast t.txt missing.txt", 1, "pacekit: missing.txt: No such file or directory\n" },
		{ "cast --hold=word t.txt", 2, "pacekit: --hold: 'word' is not paragraph, sentence, pause or none\n" },
		{ "cast --markers none --hold pause t.txt", 2,
			"pacekit: --markers and --hold both say where the markers go; give one\n" },
	};
	scratchdir();
	writefile("t.txt", "x");
	for (const auto &t : cases) {
		SCOPED_TRACE(t.args);
		ran r = pacekit(t.args);
		EXPECT_EQ(r.status, t.status);
		EXPECT_EQ(r.err, t.err + std::string(t.status == 2 ?
			"usage: pacekit COMMAND [OPTION]... FILE...\nTry 'pacekit --help' for more.\n" : ""));
	}
	struct stat sb;
	EXPECT_NE(stat("out.cast", &sb), 0) << "a recording was left";
	// Where the events of a recording to a device cannot gather.
	ran r = shell("TMPDIR=/nonexistent " PACEKIT_BIN " cast t.txt >/dev/null");
	EXPECT_EQ(r.status, 1);
	EXPECT_EQ(r.err, "pacekit: /nonexistent: No such file or directory\n");
}

// A text past 64 MiB is refused, whatever it comes from, and no recording
// is left; a text from a pipe or a FIFO is recorded as from a file.
TEST(Cast, Input)
{
	static const struct {
		const char *cmd;   // %s: pacekit cast -o out.cast
		int status;
		const char *err;
	} cases[] = {
		{ "truncate -s 65M big.txt; %s big.txt", 1, "pacekit: big.txt: more than 64 MiB, too long a text to cast\n" },
		{ "%s /dev/zero", 1, "pacekit: /dev/zero: more than 64 MiB, too long a text to cast\n" },
		{ "head -c 67108865 /dev/zero | %s t.txt -", 1, "pacekit: -: more than 64 MiB, too long a text to cast\n" },
		{ "cat t.txt | %s -", 0, "" },
		{ "mkfifo p; cat t.txt >p & %s p", 0, "" },
		{ "%s - <t.txt", 0, "" },
	};
	scratchdir();
	writefile("t.txt", "[c100w300]words and more words[p2000] and a last one");
	std::string want = lines(pacekit("cast t.txt").out)[2];
	for (const auto &t : cases) {
		SCOPED_TRACE(t.cmd);
		char cmd[256];
		snprintf(cmd, sizeof cmd, t.cmd, PACEKIT_BIN " cast -o out.cast");
		ran r = shell(cmd);
		EXPECT_EQ(r.status, t.status);
		EXPECT_EQ(r.err, t.err);
		if (t.status == 0)
			EXPECT_EQ(lines(readwhole("out.cast"))[2], want);
		else
			EXPECT_EQ(shell("ls | grep out.cast").out, "");
		unlink("out.cast");
	}
}

// What a terminal got from a recording: the data of its events, JSON
// strings as pacekit writes them.
static std::string
played(const std::string &cast)
{
	std::string s;
	std::vector<std::string> l = lines(cast);
	for (size_t i = 1; i < l.size(); i++) {
		size_t p = l[i].find(", \"o\", \"");
		if (p == std::string::npos)
			continue;
		for (p += 8; p < l[i].size() && l[i][p] != '"'; p++) {
			char c = l[i][p];
			if (c == '\\')
				switch (c = l[i][++p]) {
				case 'n': c = '\n'; break;
				case 'r': c = '\r'; break;
				case 't': c = '\t'; break;
				case 'b': c = '\b'; break;
				case 'u': c = (char)strtol(l[i].substr(p + 1, 4).c_str(), nullptr, 16); p += 4; break;
				}
			s += c;
		}
	}
	return s;
}

// A marker where each paragraph starts, or each sentence, labelled with
// its first words as they show, at the time the text before it was shown:
// before a pause that opens it. None for a paragraph that shows nothing.
// A scrambled text has the same markers, and the markers change nothing
// of what is shown.
TEST(Cast, Markers)
{
	static const char text[] =
		"Un deux.[p1000] Trois \\[quatre\\]\n  cinq!\n\n"
		"[p2000]Caf\xc3\xa9 cr\xe8me, six sept huit neuf dix onze douze treize.\n\n"
		"\xab Oui ? \xbb[p1000] Non.\n\n[p500]";
	static const char paragraphs[] =
		"[0.000000, \"m\", \"Un deux. Trois [quatre] cinq!\"]\n"
		"[1.000000, \"m\", \"Caf\xc3\xa9 cr\xc3\xa8me, six sept huit neuf dix onze\"]\n"
		"[3.000000, \"m\", \"\xc2\xab Oui ? \xc2\xbb Non.\"]\n";
	static const char sentences[] =
		"[0.000000, \"m\", \"Un deux.\"]\n"
		"[1.000000, \"m\", \"Trois [quatre] cinq!\"]\n"
		"[1.000000, \"m\", \"Caf\xc3\xa9 cr\xc3\xa8me, six sept huit neuf dix onze\"]\n"
		"[3.000000, \"m\", \"\xc2\xab Oui ? \xc2\xbb\"]\n"
		"[4.000000, \"m\", \"Non.\"]\n";
	static const struct {
		const char *args, *want;
	} cases[] = {
		{ "t.txt", paragraphs },
		{ "--markers paragraph t.txt", paragraphs },
		{ "--markers sentence t.txt", sentences },
		{ "--markers none t.txt", "" },
		{ "s.txt", paragraphs },
		{ "--markers sentence s.txt", sentences },
	};
	scratchdir();
	writefile("t.txt", text);
	ASSERT_EQ(pacekit("scramble -o s.txt t.txt").status, 0);
	std::string shown = played(pacekit("cast --gap 0 --markers none t.txt").out);
	for (const auto &t : cases) {
		SCOPED_TRACE(t.args);
		ran r = pacekit("cast --gap 0 " + std::string(t.args));
		EXPECT_EQ(r.status, 0);
		EXPECT_EQ(markers(r.out), t.want);
		EXPECT_EQ(played(r.out), shown);
		std::vector<std::string> l = lines(r.out);
		for (size_t i = 2; i < l.size(); i++)
			EXPECT_LE(micros(l[i - 1]), micros(l[i])) << l[i];
	}
	// Each text starts a paragraph, after the gap.
	EXPECT_EQ(markers(pacekit("cast --gap 1000 t.txt t.txt").out),
		paragraphs + std::string("[5.505495, \"m\", \"Un deux. Trois [quatre] cinq!\"]\n") +
		"[6.505495, \"m\", \"Caf\xc3\xa9 cr\xc3\xa8me, six sept huit neuf dix onze\"]\n"
		"[8.505495, \"m\", \"\xc2\xab Oui ? \xc2\xbb Non.\"]\n");
}

// With --hold a marker goes at each place the player would hold, in
// place of those of paragraphs: when the waits before it are over (a
// pause that holds waits for nothing), labelled with what follows it up
// to the next sentence or paragraph it holds at; two with nothing shown
// between are one. What is shown stays the same.
TEST(Cast, HoldMarkers)
{
	static const char text[] =
		"Un deux.[p1000] Trois \\[quatre\\]\n  cinq!\n\n"
		"[p2000]Caf\xc3\xa9 cr\xe8me, six sept huit neuf dix onze douze treize.\n\n"
		"\xab Oui ? \xbb[p1000] Non.\n\n[p500]";
	static const char *const cafe = "Caf\xc3\xa9 cr\xc3\xa8me, six sept huit neuf dix onze\"]\n";
	static const struct {
		const char *args;
		std::string want;
	} cases[] = {
		{ "--hold=paragraph", std::string("[1.000000, \"m\", \"") + cafe +
			"[3.000000, \"m\", \"\xc2\xab Oui ? \xc2\xbb Non.\"]\n" },
		{ "--hold=sentence", std::string("[1.000000, \"m\", \"Trois [quatre] cinq!\"]\n") +
			"[1.000000, \"m\", \"" + cafe + "[3.000000, \"m\", \"\xc2\xab Oui ? \xc2\xbb\"]\n" +
			"[4.000000, \"m\", \"Non.\"]\n" },
		{ "--hold=pause", std::string("[0.000000, \"m\", \"Trois [quatre] cinq!\"]\n") +
			"[0.000000, \"m\", \"" + cafe + "[0.000000, \"m\", \"Non.\"]\n" + "[0.000000, \"m\", \"\"]\n" },
		{ "--hold=pause --hold=paragraph", std::string("[0.000000, \"m\", \"Trois [quatre] cinq!\"]\n") +
			"[0.000000, \"m\", \"" + cafe + "[0.000000, \"m\", \"\xc2\xab Oui ? \xc2\xbb Non.\"]\n" +
			"[0.000000, \"m\", \"Non.\"]\n" + "[0.000000, \"m\", \"\"]\n" },
		// none: no holds, and the paragraphs' markers again.
		{ "--hold=sentence --hold=none", std::string("[0.000000, \"m\", \"Un deux. Trois [quatre] cinq!\"]\n") +
			"[1.000000, \"m\", \"" + cafe + "[3.000000, \"m\", \"\xc2\xab Oui ? \xc2\xbb Non.\"]\n" },
	};
	scratchdir();
	writefile("t.txt", text);
	ASSERT_EQ(pacekit("scramble -o s.txt t.txt").status, 0);
	std::string shown = played(pacekit("cast --gap 0 --markers none t.txt").out);
	for (const auto &t : cases)
		for (const char *file : { "t.txt", "s.txt" }) {
			SCOPED_TRACE(t.args + std::string(" ") + file);
			ran r = pacekit("cast --gap 0 " + std::string(t.args) + " " + file);
			EXPECT_EQ(r.status, 0);
			EXPECT_EQ(markers(r.out), t.want);
			EXPECT_EQ(played(r.out), shown);
		}
}

// A label is UTF-8 in the JSON whatever the text's bytes, controls as the
// terminal shows them and what shows nothing left out, a word longer than
// the label cut.
TEST(Cast, MarkerLabels)
{
	static const struct {
		const char *text, *labels;   // labels: those of the markers, one a line
	} cases[] = {
		{ "\xef\xbb\xbf" "BOM first", "BOM first" },
		{ "a\x01" "b\tc\x7f \x93" "d\x94 \xc2\x85", "a\xe2\x98\xba" "b c\xe2\x8c\x82 \xe2\x80\x9c" "d\xe2\x80\x9d ?" },
		{ "Say \"hi\" \\\\ [c10]\\] back", "Say \\\"hi\\\" \\\\ ] back" },
		{ "Anticonstitutionnellementanticonstitutionnellement", "Anticonstitutionnellementanticonstitutio" },
		{ "A.\n\n[p1000]\n\nB.\n\n", "A.\nB." },
		{ "\n\n[p1000]", "" },
		{ "[p1000", "" },
		{ "", "" },
	};
	scratchdir();
	for (const auto &t : cases) {
		SCOPED_TRACE(t.text);
		writefile("t.txt", t.text);
		ran r = pacekit("cast --gap 0 t.txt");
		EXPECT_EQ(r.status, 0);
		std::string got;
		for (const std::string &l : lines(markers(r.out))) {
			size_t at = l.find(", \"m\", \"") + 8;
			if (!l.empty())
				got += (got.empty() ? "" : "\n") + l.substr(at, l.size() - 2 - at);
		}
		EXPECT_EQ(got, t.labels);
	}
	// Markup past where a label is looked for: a marker all the same.
	writefile("t.txt", "[c" + std::string(2000, '0') + "]x");
	EXPECT_EQ(markers(pacekit("cast --gap 0 t.txt").out), "[0.000000, \"m\", \"\"]\n");
}

// Wide and combining characters take the columns they take on the
// player's terminal, so words wrap where they wrap there.
TEST(Cast, Widths)
{
	static const struct {
		const char *text;
		int cols;
	} cases[] = {
		{ "[c5]\u65e5\u672c\u8a9e\u306e\u6587\u7ae0 abc def \u8aad\u3080\n", 12 },
		{ "[c5]cafe\u0301 cafe\u0301 cafe\u0301 cafe\u0301 cafe\u0301\n", 12 },
		{ "\U0001f600\U0001f600\U0001f600 ok \U0001f600\U0001f600 ok\n", 8 },
		{ "[c5]\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e\u65e5\u672c\u8a9e x\n", 10 },
	};
	scratchdir();
	for (const auto &t : cases) {
		SCOPED_TRACE(t.text);
		writefile("t.txt", t.text);
		std::string cols = std::to_string(t.cols);
		ran r = pacekit("cast --cols " + cols + " t.txt");
		EXPECT_EQ(r.err, "");
		ran shown = shell("LC_ALL=C script -qec 'stty cols " + cols + " rows 24; " READER_BIN
			" --no-keys -g 0 t.txt' /dev/null");
		EXPECT_EQ(played(r.out), shown.out);
	}
}

// Accents in both encodings, a line to wrap at forty columns, and an
// escape sequence that a terminal must not obey.
static const char wrapped[] =
	"[c5w20]caf\xc3\xa9 \xab cr\xe8me \xbb, a line long enough to wrap at forty columns.\n"
	"\x1b\\[31m not red \xe2\x82\xac\n";

// Debian's asciinema gives back what the player shows on a terminal of the
// same width, and plays the recording to its end, markers and all. Both
// open /dev/tty, so they run on a pseudo-terminal.
TEST(Cast, RealClient)
{
	NEED(lacking("asciinema"));
	scratchdir();
	writefile("t.txt", wrapped);
	ASSERT_EQ(pacekit("cast --cols 40 -o t.cast t.txt").status, 0);
	ran shown = shell("script -qec 'stty cols 40 rows 24; " READER_BIN " --no-keys -g 0 t.txt' /dev/null");
	ran catted = shell("script -qec 'stty -opost; asciinema cat t.cast' /dev/null");
	EXPECT_EQ(catted.status, 0) << catted.err;
	EXPECT_EQ(catted.out, shown.out);
	EXPECT_NE(shown.out.find("\r\n"), shown.out.rfind("\r\n")) << "not wrapped";
	// Played to its end: a recording with short waits, shortened again,
	// and time to spare for a loaded machine.
	writefile("p.txt", wrapped + std::string("\n[p1000]Two. Three.\n\n[p1000]Four.\n"));
	ASSERT_EQ(pacekit("cast --cols 40 --gap 0 --speed 16 --markers sentence -o p.cast p.txt").status, 0);
	EXPECT_EQ(lines(markers(readwhole("p.cast"))).size(), 5u) << readwhole("p.cast");
	ran played = shell("timeout 300 script -qec 'stty raw -echo; asciinema play -i 0.01 -s 10 p.cast' /dev/null");
	EXPECT_EQ(played.status, 0) << played.err;
	EXPECT_NE(played.out.find("Four."), std::string::npos) << played.out;
}

static std::string
webplayerlacks()
{
	std::string lack = lacking("tmux chromium node");
	if (lack.empty() && (access(WEB_DIR "/node_modules/asciinema-player/package.json", R_OK) ||
			     access(WEB_DIR "/node_modules/playwright-core/package.json", R_OK)))
		lack = "needs npm ci --prefix tests/web";
	return lack;
}

// asciinema-player, embedded in a page as the README shows and played in
// headless Chromium to its end, shows what the player shows at the end of
// the text in a terminal of the same size (tmux). A screenshot of the last
// frame is left in the build directory.
TEST(Cast, WebPlayer)
{
	NEED(webplayerlacks());
	std::string dir = scratchdir();
	writefile("t.txt", wrapped);
	ASSERT_EQ(pacekit("cast --cols 40 --rows 8 --gap 0 -o t.cast t.txt").status, 0);
	// A tmux server of the test's own, its socket in the test's directory.
	std::string sock = dir + "/tmux", tmux = "tmux -S " + sock + " ";
	shell(tmux + "new-session -d -x 40 -y 8 -c " + dir + " '" READER_BIN
		" --no-keys -g 0 t.txt; tmux wait-for -S shown; sleep 600'");
	shell("timeout 120 " + tmux + "wait-for shown");
	ran screen = shell(tmux + "capture-pane -p");
	shell(tmux + "kill-server");
	unlink(sock.c_str());
	ran web = shell("timeout 120 node " WEB_DIR "/lastframe.mjs t.cast " LAST_FRAME_PNG);
	ASSERT_EQ(web.status, 0) << web.err;
	EXPECT_NE(screen.out.find("\xe2\x86\x90[31m not red"), std::string::npos) << screen.out;
	EXPECT_EQ(web.out, screen.out);
	EXPECT_EQ(readwhole(LAST_FRAME_PNG).substr(1, 3), "PNG");
}

// asciinema-player set to pause on markers stops where each paragraph
// starts, its frame showing the text before it and nothing of what
// follows, and takes the labels as pacekit wrote them; seeking to the
// second marker shows the first paragraph alone.
TEST(Cast, WebPlayerMarkers)
{
	NEED(webplayerlacks());
	scratchdir();
	writefile("t.txt", "[c20]One two three.\n\n[p1000]Four five six. Seven \xe9t\xe9.\n\n[p1000]Eight nine.\n");
	ASSERT_EQ(pacekit("cast --cols 40 --rows 8 --gap 0 --speed 4 -o t.cast t.txt").status, 0);
	ran web = shell("timeout 120 node " WEB_DIR "/markers.mjs t.cast");
	ASSERT_EQ(web.status, 0) << web.err;
	EXPECT_EQ(web.out,
		"marker 1: Four five six. Seven \xc3\xa9t\xc3\xa9.\n"
		"One two three.\n"
		"marker 2: Eight nine.\n"
		"One two three.\n"
		"\n"
		"Four five six. Seven \xc3\xa9t\xc3\xa9.\n"
		"seek to marker 1\n"
		"One two three.\n");
}

// asciinema-player plays a version 3 recording to the same last frame as
// the version 2 one, and stops at the same markers, showing the same.
TEST(Cast, WebPlayerVersion3)
{
	NEED(webplayerlacks());
	scratchdir();
	writefile("t.txt", "[c20]One two three.\n\n[p1000]Four five six. Seven \xe9t\xe9.\n\n[p1000]Eight nine.\n");
	writefile("w.txt", wrapped);
	for (const char *t : { "t.txt", "w.txt" }) {
		SCOPED_TRACE(t);
		std::string args = "--cols 40 --rows 8 --gap 0 --speed 4 " + std::string(t);
		ASSERT_EQ(pacekit("cast -o v2.cast " + args).status, 0);
		ASSERT_EQ(pacekit("cast --format=v3 -o v3.cast " + args).status, 0);
		ran last2 = shell("timeout 120 node " WEB_DIR "/lastframe.mjs v2.cast v2.png");
		ran last3 = shell("timeout 120 node " WEB_DIR "/lastframe.mjs v3.cast v3.png");
		ASSERT_EQ(last3.status, 0) << last3.err;
		EXPECT_NE(last2.out.find("."), std::string::npos) << last2.out;
		EXPECT_EQ(last3.out, last2.out);
		if (strcmp(t, "t.txt"))
			continue;   // one marker: none to seek to
		ran marks2 = shell("timeout 120 node " WEB_DIR "/markers.mjs v2.cast");
		ran marks3 = shell("timeout 120 node " WEB_DIR "/markers.mjs v3.cast");
		ASSERT_EQ(marks3.status, 0) << marks3.err;
		EXPECT_NE(marks2.out.find("marker 1: "), std::string::npos) << marks2.out;
		EXPECT_EQ(marks3.out, marks2.out);
	}
}

// A recording made with --hold, in asciinema-player with pauseOnMarkers,
// stops at each hold, the text before it shown and none after, and goes
// on with a key, as the player does.
TEST(Cast, WebPlayerHolds)
{
	NEED(webplayerlacks());
	static const struct {
		const char *where, *want;
	} cases[] = {
		{ "paragraph",
			"marker 0: Four five six. Seven.\n"
			"One two three.\n"
			"marker 1: Eight nine.\n"
			"One two three.\n"
			"\n"
			"Four five six. Seven.\n" },
		{ "sentence",
			"marker 0: Four five six.\n"
			"One two three.\n"
			"marker 1: Seven.\n"
			"One two three.\n"
			"\n"
			"Four five six.\n"
			"marker 2: Eight nine.\n"
			"One two three.\n"
			"\n"
			"Four five six. Seven.\n" },
	};
	scratchdir();
	writefile("t.txt", "[c20]One two three.\n\n[p1000]Four five six. Seven.\n\n[p1000]Eight nine.\n");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.where);
		ASSERT_EQ(pacekit("cast --cols 40 --rows 8 --gap 0 --speed 4 --hold=" + std::string(c.where) +
				  " -o t.cast t.txt").status, 0);
		ran web = shell("timeout 120 node " WEB_DIR "/markers.mjs t.cast key");
		ASSERT_EQ(web.status, 0) << web.err;
		EXPECT_EQ(web.out, c.want);
	}
}
