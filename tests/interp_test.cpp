#include <gtest/gtest.h>
#include <algorithm>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fake.h"
#include "present.h"
#include "interp.h"
#include "place.h"
#include "keys.h"
#include "platform_virtual.h"
#include "source.h"

// What a bracket leaves in the key it names.
TEST(Bracket, Values)
{
	static const struct {
		const char *text;
		char key;
		std::vector<float> values;
		void (*func)(reading *, keydef *);
	} cases[] = {
		{ "[c60]", 'c', { 60 }, nullptr },
		{ "[c1 000]", 'c', { 1000 }, nullptr },        // blanks do not end numbers
		{ "[c-5]", 'c', { 5 }, nullptr },              // nor do signs
		{ "[c\n2\t0]", 'c', { 20 }, nullptr },
		{ "[12c5]", 'c', { 125 }, nullptr },           // digits wait for a key
		{ "[cx20]", 'c', { 20 }, nullptr },            // x selects nothing
		{ "[c50x20]", 'c', { 50 }, nullptr },          // x deselects c: 20 is lost
		{ "[c50x20c5]", 'c', { 205 }, nullptr },       // ...until the next key
		{ "[c50/x20]", 'c', { 50, 20 }, nullptr },     // nothing pending at x
		{ "[c50/]", 'c', { 50 }, nullptr },
		{ "[c//50//60/]", 'c', { 50, 60 }, nullptr },
		{ "[cE10/20/30]", 'c', { 10, 20, 30 }, env_func },
		{ "[c10/20/30E]", 'c', { 10, 20, 30 }, env_func },
		{ "[c10E20]", 'c', { 10, 20 }, env_func },     // a capital completes too
		{ "[cR60/20]", 'c', { 60, 20 }, rand_func },
		{ "[cS60/40/2000]", 'c', { 60, 40, 2000 }, sin_func },
		{ "[cE10Q]", 'c', { 10 }, nullptr },           // another capital clears
		{ "[c50xE]", 'c', { 50 }, nullptr },           // no key selected: ignored
		{ "[Ec5]", 'c', { 5 }, nullptr },
		{ "[cR60/20][c30]", 'c', { 30 }, nullptr },    // naming again drops all
		{ "[w5c7]", 'w', { 5 }, nullptr },
		{ "[c99999999999999999999999999999999999999]", 'c', { 2147483647.0f }, nullptr },
		{ "[c\xb5\xb9""3]", 'c', { 3 }, nullptr },     // no digits beyond ASCII
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.text);
		resetplayer();
		playtext(t.text);
		keydef *k = nullptr;
		for (keydef &d : tr.def)
			if (d.key == t.key)
				k = &d;
		ASSERT_EQ(k->count, (int)t.values.size());
		for (size_t i = 0; i < t.values.size(); i++)
			EXPECT_EQ(k->values[i], t.values[i]) << i;
		if (t.func != rand_func && t.func != sin_func) {   // c fired after the bracket
			EXPECT_EQ(k->delay, ftoi(t.values[0]));
		}
		EXPECT_EQ(k->func, t.func);
	}
}

TEST(Bracket, ValuesPastTheLastStayWithTheirKey)
{
	std::string text = "[c";
	for (int i = 1; i <= 130; i++)
		text += std::to_string(i) + "/";
	text += "w5]";
	resetplayer();
	playtext(text);
	EXPECT_EQ(tr.def[0].count, 128);
	EXPECT_EQ(tr.def[0].values[127], 128);
	EXPECT_EQ(tr.def[2].count, 1);
	EXPECT_EQ(tr.def[2].delay, 5);
	EXPECT_EQ(tr.mode, tr.def[0].bit | tr.def[2].bit);
}

// Which keys are active after a text.
TEST(Bracket, ActiveSet)
{
	static const struct {
		const char *text;
		const char *active;
	} cases[] = {
		{ "[c60s800]", "cs" },
		{ "[c60][l700]", "l" },       // a bracket replaces the set
		{ "[c60][p10]", "c" },        // unless it names only the pause
		{ "[c60][p10w5]", "w" },
		{ "[c60][]", "" },
		{ "[c60][x]", "" },           // names no key at all
		{ "[c60][p]", "c" },
		{ "[c60]\\[w5]", "c" },       // an escaped [ opens nothing
		{ "[c60][w5", "w" },          // the text ended inside: it stands
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.text);
		resetplayer();
		playtext(t.text);
		std::string got;
		for (keydef &k : tr.def)
			if (tr.mode & k.bit)
				got += k.key;
		EXPECT_EQ(got, t.active);
	}
}

// The bytes a text prints and the clock reading at which each goes out.
TEST(Play, Timing)
{
	static const struct {
		const char *text;
		const char *trace;
	} cases[] = {
		{ "ab\ncd", "a@0 b@0 \\n@0 c@0 d@0 |0" },
		{ "[c60s800]Hello.", "H@6 e@11 l@17 l@22 o@28 .@33 |112" },
		{ "[c50]ab", "a@5 b@10 |14" },
		{ "[w200]a b", "a@0  @0 b@19 |19" },
		{ "[w200]a\\ b", "a@0  @0 b@0 |0" },          // escaped: no word delay
		{ "[l700]a\nb", "a@0 \\n@0 b@64 |64" },
		{ "[b100s200].", ".@0 |28" },                  // both keys, 300 ms
		{ "[s100]a,b;c(d)e", "a@0 ,@0 b@10 ;@10 c@19 (@19 d@28 )@28 e@37 |37" },
		{ "[b100]a.b:c?d!e,", "a@0 .@0 b@10 :@10 c@19 ?@19 d@28 !@28 e@37 ,@37 |37" },
		{ "[c50]a]b", "a@5 b@14 |19" },              // a stray ] prints nothing, c fires
		{ "[c50]a[]b", "a@5 b@10 |10" },
		{ "[p3000]a", "a@273 |273" },
		{ "[c10p500]x[p200]y", "x@47 y@67 |68" },      // the pause keeps c
		{ "[c10p500]x[p200w0]y", "x@47 y@66 |66" },    // this one does not
		{ "[cE10/20/30]abcd", "a@1 b@3 c@6 d@7 |9" },
		{ "\\[x\\]\\\\", "[@0 x@0 ]@0 \\@0 |0" },
		{ "[c50]a\\", "a@5 |14" },                   // ends after a backslash
		{ "[c50/p700", "|5" },                       // ends in a bracket: 700 dropped
		{ "[c50]a[w100s5 ", "a@5 |10" },              // nothing printed, no w
		{ "\xe9\xab\x80\x85\x91\x93\x99\xa0", "\\x82@0 \\xae@0 \\x80@0 _@0 `@0 \"@0 \\x99@0 \\xff@0 |0" },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.text);
		resetplayer();
		EXPECT_EQ(playtext(t.text), t.trace);
	}
}

TEST(Play, KeysCarryOverToTheNextText)
{
	resetplayer();
	playtext("[c50]a");
	playtext("bc");
	EXPECT_EQ(trace(), "a@5 b@10 c@15 |20");
}

TEST(Play, BuiltinStopsAtItsFinalNul)
{
	// A scrambled header past the end must not read beyond the text.
	resetplayer();
	playtext("#\x01" "b");
	EXPECT_EQ(tr.stringnow, tr.mainend);
	EXPECT_EQ(printed(), "");
}

// In the built-in text a 13 and a 26 are characters like any other.
TEST(Play, BuiltinKeepsCarriageReturns)
{
	resetplayer();
	std::string text = std::string(40, 'x') + "a\rb\x1a" "c" + std::string(40, '\xe9');
	playtext(text);
	std::string want = std::string(40, 'x') + "a\rb\x1a" "c" + std::string(40, '\x82');
	EXPECT_EQ(printed(), want);
}

TEST(Play, BuiltinEndsAtAnEarlierNul)
{
	resetplayer();
	playtext(std::string("ab\0cd", 5));
	EXPECT_EQ(printed(), "ab");
}

// Files are read in text mode.
TEST(Files, TextMode)
{
	static const struct {
		std::string stored;
		std::string shown;
	} cases[] = {
		{ "a\r\nb\r\n", "a\nb\n" },
		{ "a\rb\r\r\r", "ab" },
		{ "ab\x1a" "cd", "ab" },
		{ std::string("a\0b", 3), std::string("a\0b", 3) },
		{ "", "" },
		{ "\r\r\r", "" },
		{ "\x1a", "" },
		{ "\r\rab", "ab" },
		{ "\x1aHello\n", "" },     // at full speed too, a first 26 ends it
		{ "\r\x1a" "B", "" },
	};
	scratchdir();
	for (const auto &t : cases) {
		SCOPED_TRACE(::testing::PrintToString(t.stored));
		resetplayer();
		tr.stringmode = false;
		writefile("t.txt", t.stored);
		EXPECT_EQ(readfile(&tr, "t.txt"), 0);
		EXPECT_EQ(printed(), t.shown);
	}
}

TEST(Files, CrlfPlaysLikeLf)
{
	scratchdir();
	writefile("lf.txt", "[l700c10]one\ntwo.\n[p500]x\n");
	writefile("crlf.txt", "[l700c10]one\r\ntwo.\r\n[p500]x\r\n");
	resetplayer();
	tr.stringmode = false;
	readfile(&tr, "lf.txt");
	std::string lf = trace();
	resetplayer();
	tr.stringmode = false;
	readfile(&tr, "crlf.txt");
	EXPECT_EQ(trace(), lf);
}

TEST(Files, CannotOpen)
{
	scratchdir();
	mkdir("dir", 0755);
	for (const char *path : { "missing.txt", "dir", "" }) {
		SCOPED_TRACE(path);
		resetplayer();
		tr.stringmode = false;
		EXPECT_EQ(readfile(&tr, path), 1);
		EXPECT_EQ(trace(), "|0");
	}
}

// The look-ahead for the scrambling mark loses nothing on a pipe.
TEST(Files, PipeLosesNoByte)
{
	int fd[2];
	char path[64];

	ASSERT_EQ(pipe(fd), 0);
	ASSERT_EQ(write(fd[1], "[c10]xyz", 8), 8);
	close(fd[1]);
	snprintf(path, sizeof path, "/dev/fd/%d", fd[0]);
	resetplayer();
	tr.stringmode = false;
	EXPECT_EQ(readfile(&tr, path), 0);
	close(fd[0]);
	EXPECT_EQ(trace(), "x@1 y@2 z@3 |4");
}

// The full-speed path shows exactly what the character steps show, in
// every look, for every byte it treats apart, wherever it falls in a block,
// the output buffer or the file's read buffer.
TEST(Files, FullSpeedAsStepByStep)
{
	std::vector<std::string> texts = {
		"We met at a caf\xc3\xa9.\n",
		"[]Le caf\xc3\xa9 [p10]est l\xc3\xa0[]",
		"]\xc3\xa9[0: /h\r\xc3\nu\xb2" "2d ",
		"g\xce\xa9\\[[,,000000000",
		"[]\xc3[]\r\xa9y",
		"plain words and \xe9t\xe9 \xab guillemets \xbb\r\n[]next line\r\n",
		std::string("nul\0\0bytes\0 in a file", 21),
		"[][][]a[]\\[\\]\\\\]b[",
		"ends in a bracket [",
		"before\x1a" "after",
		"x\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\r\rx",
		"a sequence \xc3\r\xa9 joined by the dropped byte, \xc3[]\xa9 broken by the bracket",
		// where sentences and paragraphs start, as the places tell them
		"One. Two! (Three?) \xc2\xab Oui ! \xc2\xbb Quoi ? ! Four\xe2\x80\xa6 five: six\n\nSeven\r\n\r\n[]eight\n \n\tnine",
		"a\x85 b\x85\xbb c.\r\nd \xa0\n\ne.\r[]f\n[]\n]g\\. h.\xe2\x80\xafi. \xe2\x80\xa6\xe2\x80\x9d j\n\n\n",
		"One\n\xc2\xa0\xe2\x80\xaf\nand a paragraph starts after that line of blanks of two and three bytes\n",
		"\xe2\r\x82[]\xac \xe2[]\x82\r\xac []\r[]\r\r[][]x",
		"ab\xc3",
		"ab\xf0\x9f\x98",
	};
	// A word that ends the file in bytes that could begin a sequence, at
	// every column: the wrap sees where it ends, past a dropped byte too.
	for (int k = 0; k < 24; k++)
		for (const char *end : { " wrapping\xce", " wrapping\r\xe2\x82", " \xc3\xa9t\xc3\r" })
			texts.push_back(std::string(k, 'x') + end);
	// Short texts of the bytes that end, cut or make sequences, after
	// 0 to 16 plain bytes, so that each stands at every place of a block;
	// a few of them at the end of the file's first read.
	static const char *pieces[] = { "a", " ", "\n", "\xc3", "\xa9", "\xe2\x82\xac", "\xe2\x82",
		"\xf0\x9f\x98\x80", "\xe9", "\x80", "\x9f", "\xa0", "[]", "]", "\r", "\xed\xa0\x80",
		"\xe0\x80\xaf", "\xf4\x90\x80\x80", "\xc0\xaf", "\x1b", "\x7f", "\xef\xbb\xbf", "\xe4\xb8\x96",
		"\xcc\x81", "\xc2\x9b", "\x1a" };
	uint32_t seed = 1;
	for (int t = 0; t < 400; t++) {
		std::string text(t % 17, 'x');
		if (t % 50 == 0)
			text = std::string(firstread - 24 + t / 50, 'y');
		for (int i = 0; i < 24; i++) {
			seed = seed * 1103515245 + 12345;
			text += pieces[(seed >> 16) % (sizeof pieces / sizeof *pieces)];
		}
		texts.push_back(text);
	}
	// Long texts of the bytes above in every order, past the buffers,
	// with markup and without.
	for (std::string tricky : { "ab \xe9\xab\r\n[]\\\x80\x9f", "ab \xe9\xab\r\n\x80\x9f",
		     "a\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\xc3\r\n[]\xe2\x82" }) {
		std::string mixed;
		for (int i = 0; i < 140000; i++)
			mixed += tricky[(i * 7 + i / 13) % tricky.size()];
		texts.push_back(mixed);
	}
	// Long texts of whole characters of no column (a combining accent, a
	// space of no width), of two (a CJK ideograph) and of one, among
	// words and lone bytes, so that the line's end meets each of them.
	static const char *wholes[] = { "e\xcc\x81", "\xe4\xb8\x96", "\xe2\x80\x8b", "\xc3\xa9", "\xc2\xab",
		"\xe2\x80\x99", "ab", "word", " ", " ", "\n", "\xe9" };
	std::string whole;
	while (whole.size() < 140000) {
		seed = seed * 1103515245 + 12345;
		whole += wholes[(seed >> 16) % (sizeof wholes / sizeof *wholes)];
	}
	texts.push_back(whole);
	// ...and of what the sentence rule tells apart, alone and in
	// sequences, among letters of two bytes and lone ones, so that the
	// blocks that look for them meet each of them everywhere.
	static const char *kinds[] = { "caf\xe9", "l\xe0", "\x85", "\xa0", "\xc2\xa0", "\xe2\x80\xa6", "\xe2\x80\xaf",
		"\xc3\xa0", "\xc3\xa9t\xc3\xa9", "\xe2\x80\x99", "\xc2\x85", " ", "\n", ". ", "word", "words" };
	std::string told;
	while (told.size() < 60000) {
		seed = seed * 1103515245 + 12345;
		told += kinds[(seed >> 16) % (sizeof kinds / sizeof *kinds)];
	}
	texts.push_back(told);
	// Sentences whose marks end words at every column, to wrap there.
	std::string marks;
	for (int i = 0; i < 3000; i++)
		marks += std::string(1 + i % 9, 'w') + (i % 4 == 0 ? ". " : i % 11 == 0 ? "\n" : " ");
	texts.push_back(marks);
	// Sentences across the end of the file's first read, after a word
	// that goes nearly to it: the starts there are told to a listener
	// that reads on past it.
	for (int len = 3; len < 6; len++) {
		std::string s(firstread - 200, 'y');
		while (s.size() < firstread + 300)
			s += std::string(len - 2, 'w') + (len % 2 ? ". " : ".\n");
		texts.push_back(s);
	}
	std::string seqs;
	for (int i = 0; i < 20000; i++)
		seqs += "\xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80 ";
	texts.push_back(seqs);
	scratchdir();
	for (int vec : vectors())
	for (int look = 0; look < nlooks; look++)
		for (bool file : { true, false })
			for (const std::string &t : texts) {
				presentvec = vec;
				if (t.size() > 100000 && looks[look].l.charset == out_other)
					continue;
				std::string steps = shownby(t, look, file, by_steps), fast;
				int way = by_player;
				for (; way < by_steps && (fast = shownby(t, look, file, way)) == steps; way++)
					;
				if (way < by_steps) {
					// From a little before the first byte that differs.
					size_t d = std::mismatch(fast.begin(), fast.end(), steps.begin(), steps.end()).first - fast.begin();
					size_t from = d < 40 ? 0 : d - 40;
					ADD_FAILURE() << looks[look].name << (file ? ", a file" : ", built in") << ", vectors of "
						      << vec << (way == by_pacekit ? ", as pacekit plays" : "") << ": "
						      << ::testing::PrintToString(t.substr(0, 80)) << " shows, from byte " << from << ", "
						      << ::testing::PrintToString(fast.substr(from, 80)) << ", its steps "
						      << ::testing::PrintToString(steps.substr(from, 80));
					break;
				}
			}
}

// A record whose steps nothing comes between takes the plain characters
// with keys active in one call: each still shows at the clock reading its
// step gives it, the places tell the same starts, and keys typed in the
// waits act where they do in the steps.
static std::string told;

static void
toldat(reading *r, int k)
{
	told += std::to_string(srcpos(r)) + (k == starts_paragraph ? "p " : "s ");
}

static std::string
pacedby(const std::string &text, int look, bool run, std::vector<vkey> keys)
{
	resetplayer();
	setlocale(LC_CTYPE, "C.UTF-8");
	tr.utf8 = looks[look].l.utf8;
	vtty = looks[look].l.tty;
	vwidth = looks[look].width;
	presentstart(tr.v, looks[look].l);
	tr.steprun = run;
	told.clear();
	tr.pl->starts = toldat;
	startplay(1, keys_on);
	keys.push_back({ 0, 0 });
	vkeys = keys.data();
	startclock(&tr);
	if (playbytes(text) != 0)
		abort();
	// ...and the schedule as its steps leave it, R's draws among it.
	std::string left;
	for (double v : { (double)tr.ttop, (double)tr.textchars, (double)tr.ttime, (double)tr.due, (double)tr.seen,
		     tr.straight, tr.drift, tr.trel, tr.straightrel, (double)tr.rs[tr.rf], (double)vnow })
		left += std::to_string(v) + ' ';
	return trace() + '\0' + told + '\0' + left;
}

TEST(Files, PacedRunAsStepByStep)
{
	std::vector<std::string> texts = {
		"[c40w80l300b500s200]Every key at once: words, lines. Ends; (and) more!\nNext? Yes.\n\nA paragraph.",
		"[c20/40/60/10Ew50/100E]Cycling keys, again and again. [p300]After a pause.",
		"[c30/15Rw60/40Rs100/90R]Random keys, a draw each. [c50/30/1700Sw60/40/900S]Swaying ones.",
		"[cE-20/40/80w40]Values below nought: they do not only add. \\[not markup\\]",
		"[c30w50]caf\xc3\xa9 na\xc3\xafve \xe6\x97\xa5\xe6\x9c\xac wide\r\nCRLF line.\r\n\xe9t\xe9 \x81.\n",
		"[c25]a \x1b control, a\ttab, \x7f and \x00 nul.\n\x1a after the end",
		"[c10w20]" + std::string(300, 'x') + " short words then",
		"[c30/15Rw-40]Draws, and waits below nought, the clock ahead of them. [c3w5]Then short; ones.",
		"[c2000000000/2000000000Rw2000000000]Past where a run can add up, every step.",
		"[cE-100/80/80]abcd",                 // the highest wait before the last
	};
	// Past the gap between two places kept, sentences at every column.
	std::string longer = "[c5w10b40s20l15]";
	for (int i = 0; i < 9000; i++)
		longer += std::string(1 + i % 9, 'w') + (i % 4 == 0 ? ". " : i % 11 == 0 ? "\n" : i % 13 == 0 ? "\n\n" : " ");
	texts.push_back(longer);
	// Keys typed as it plays: a pause and a step in it, faster, the next
	// sentence, back, the text skipped.
	const std::vector<std::vector<vkey>> typed = {
		{},
		{ { 200, ' ' }, { 400, '.' }, { 500, '.' }, { 700, ' ' }, { 900, '+' } },
		{ { 150, 'f' }, { 600, 'b' }, { 800, 'f' } },
		{ { 300, 'n' } },
	};
	scratchdir();
	for (int look : { 0, 1, 2, 3, 6 })
		for (const std::vector<vkey> &k : typed)
			for (const std::string &t : texts) {
				std::string run = pacedby(t, look, true, k), steps = pacedby(t, look, false, k);
				if (run != steps) {
					size_t at = std::mismatch(run.begin(), run.end(), steps.begin(), steps.end()).first - run.begin();
					ADD_FAILURE() << looks[look].name << ", " << k.size() << " keys: "
						      << ::testing::PrintToString(t.substr(0, 60)) << " shows "
						      << ::testing::PrintToString(run.substr(at > 40 ? at - 40 : 0, 120)) << ", its steps "
						      << ::testing::PrintToString(steps.substr(at > 40 ? at - 40 : 0, 120));
				}
			}
}

// With no one to see when each character shows, the plain characters
// between brackets go in one run with their keys fired in turn: keys that
// draw, sway, cycle or go below nought leave the schedule, R's draws and
// the keys as the steps leave them, the clock read alike, a sine taken
// once per reading; and so where a key is to come, which they fire for
// as the steps do.
TEST(Files, RunsOfKeysAsStepByStep)
{
	std::string prose;
	for (int i = 0; i < 300; i++)
		prose += i % 7 == 0 ? "caf\xc3\xa9, " : i % 11 == 0 ? "end.\n" : i % 5 == 0 ? "(so)? " : "word ";
	static const char *const keys[] = {
		"[c45/20/1300Sw60/40/1700Ss250]",
		"[c30/25Rb600/300Rl300]",
		"[c30/25/900Sb600/300/2300Sl300]",
		"[c10/100/700Sw5/900/77S]",          // waits below nought
		"[c7/3Rl9/4/333Sb1/1Rs5/90/40S]",
		"[cE10/30/10w45/20/1300S]",
		"[c40R]", "[c40/0/900S]", "[c40/20S]", "[c40/20/0S]", "[c0/0R]", "[c3/2/50S]",
		"[c2000000000/2000000000R]",         // past where the run can add up
	};
	std::vector<std::string> texts;
	for (const char *k : keys)
		texts.push_back(k + prose);
	// Keys changing mid-text, a pause between.
	std::string mixed;
	for (int i = 0; i < 40; i++)
		mixed += std::string(keys[i % 6]) + prose.substr(i * 37 % 900, 60) + (i % 5 ? "" : "[p700]");
	texts.push_back(mixed);
	static const vkey late[] = { { INT64_MAX / 4, 'q' }, { 0, 0 } };
	scratchdir();
	for (bool keyed : { false, true })
		for (const std::string &t : texts) {
			SCOPED_TRACE(::testing::PrintToString(t.substr(0, 40)) + (keyed ? ", a key to come" : ""));
			writefile("t.txt", t);
			reading was[2];
			std::string shown[2];
			for (int run = 0; run < 2; run++) {
				resetplayer();
				tr.stringmode = false;
				vkeys = keyed ? late : nullptr;
				tr.untimed = run == 1;
				startclock(&tr);
				EXPECT_EQ(readfile(&tr, "t.txt"), 0);
				was[run] = tr;
				shown[run] = printed();
			}
			const reading &s = was[0], &u = was[1];
			EXPECT_EQ(shown[1], shown[0]);
			EXPECT_EQ(u.ttime, s.ttime);
			EXPECT_EQ(u.ttop, s.ttop);
			EXPECT_EQ(u.due, s.due);
			EXPECT_EQ(u.straight, s.straight);
			EXPECT_EQ(u.drift, s.drift);
			EXPECT_EQ(memcmp(u.rs, s.rs, sizeof s.rs), 0);
			EXPECT_EQ(u.rf, s.rf);
			for (int j = 0; j < nkeys; j++) {
				EXPECT_EQ(u.def[j].delay, s.def[j].delay) << u.def[j].key;
				EXPECT_EQ(u.def[j].index, s.def[j].index) << u.def[j].key;
			}
		}
}

// A text that opens with a UTF-16 byte-order mark (as Windows Notepad
// writes "Unicode") is read as UTF-16: its units decoded first, then the
// text-mode rules kept for the characters 13 and 26; a half of a pair
// alone, or a byte left over, is U+FFFD.
TEST(Files, Utf16)
{
	auto le = [](std::u16string t) {
		std::string s = "\xff\xfe";
		for (char16_t u : t)
			s += (char)(u & 0xff), s += (char)(u >> 8);
		return s;
	};
	auto be = [](std::u16string t) {
		std::string s = "\xfe\xff";
		for (char16_t u : t)
			s += (char)(u >> 8), s += (char)(u & 0xff);
		return s;
	};
	std::u16string many;
	std::string manyshown;
	for (int i = 0; i < 70000; i++) {
		many += u"\U0001F600a\u010D";
		manyshown += "\xf0\x9f\x98\x80" "a\xc4\x8d";
	}
	static const struct {
		const char *name;
		std::string stored, shown;
	} cases[] = {
		{ "little-endian", le(u"caf\u00e9 \u010D\r\nx"), "caf\xc3\xa9 \xc4\x8d\nx" },
		{ "big-endian", be(u"caf\u00e9 \u010D\r\nx"), "caf\xc3\xa9 \xc4\x8d\nx" },
		{ "a pair", le(u"\U0001F600."), "\xf0\x9f\x98\x80." },
		{ "halves alone", le(u"a\xd800" "b\xdc00" "c\xd800"), "a\xef\xbf\xbd" "b\xef\xbf\xbd" "c\xef\xbf\xbd" },
		{ "a byte left over", le(u"ab") + "c", "ab\xef\xbf\xbd" },
		{ "26 ends it", le(u"ab\x1a" "cd"), "ab" },
		{ "markup", le(u"[c10]a\\[b"), "a[b" },
		{ "a # is no mark", le(u"#\x01\x02\x03\x04\x05\x06\x07\x08\x0b" "a"), "#\x01\x02\x03\x04\x05\x06\x07\x08\x0b" "a" },
		{ "across reads", le(many), manyshown },
	};
	scratchdir();
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		writefile("t.txt", t.stored);
		resetplayer();
		tr.utf8 = true;
		presentstart(tr.v, { out_utf8, "", false, false, tr.utf8 });
		tr.stringmode = false;
		EXPECT_EQ(readfile(&tr, "t.txt"), 0);
		EXPECT_TRUE(printed() == t.shown) << ::testing::PrintToString(printed().substr(0, 60));
	}
}
