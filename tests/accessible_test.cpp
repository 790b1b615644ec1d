// Sentences shown whole (--accessible): each goes out in one write, at
// the time straight playback releases its last character, with nothing
// but the text's own bytes; the keys that move, pause and print the keys.
#include <gtest/gtest.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "fake.h"
#include "keys.h"
#include "pace.h"
#include "place.h"
#include "platform_virtual.h"
#include "present.h"
#include "status.h"
#include "term.h"
#include "typed.h"

enum { builtin, file, crypted };

// The text played through a view of look l, keys typed as told: from the
// built-in text, a file, or scrambled.
static std::vector<release>
playwith(const std::string &text, look l, int from = builtin, std::vector<vkey> keys = {})
{
	resetplayer();
	tr.utf8 = l.utf8;
	vtty = l.tty;
	vwidth = 30;
	presentstart(tr.v, l);
	statusinit(&tr, false, false);
	canback = presentcan(tr.v, can_back) || l.whole;
	startplay(1, keys_on);
	keys.push_back({ 0, 0 });
	vkeys = keys.data();
	if (from == file) {
		startclock(&tr);
		playbytes(text);
	} else
		play(from == crypted ? scrambled("k3y5crmb!", text) : text);
	return released;
}

static std::string
bytesof(const std::vector<release> &r)
{
	std::string s;
	for (const release &x : r)
		s += (char)x.c;
	return s;
}

static const look pipelook = { out_utf8, "", false, true, true };
static const look ttylook = { out_utf8, "", true, true, true };
static look
whole(look l)
{
	l.whole = true;
	return l;
}

// Each '|' marks where a sentence's last character ends: what straight
// playback shows up to it goes out at once, at the time straight playback
// showed that last character; the blanks and line ends after the last
// sentence at the text's end.
TEST(Accessible, EachSentenceAtItsLastCharacter)
{
	static const struct {
		const char *name;
		const char *text;
		int from;
	} cases[] = {
		{ "marks", "[c40s200b500]Hello there.| This is a test:| it works!| Does it?|\n", builtin },
		{ "quotes and brackets after the mark", "[c40b300]\"Quoted.\"| (Yes.)| 'No!'| Done.|", builtin },
		{ "a mark after a blank is more of that end", "[c40b300]Quoi ? !| Oui.|", builtin },
		{ "guillemets and an ellipsis", "[c40b300]« Oui ! »| Attends…| Bon.|", builtin },
		{ "no end without a blank, nor escaped", "[c40b300]3.14 is pi.| 3\\. is not.|", builtin },
		{ "markup after the mark", "[c40b300]Text.|[p2000] Next.|[p500]\n[c20]Last.|", builtin },
		{ "markup after the blank", "[c40b300]Text.| [p2000]Next.|", builtin },
		{ "a paragraph without a mark", "[c40l700]A title|\n\n[c30]The body.|\n\nOther|", builtin },
		{ "lines without marks", "[c40l300]Lines\ncome\none|\n", builtin },
		{ "a line of markup between", "[c40b300]One.|\n[c50]\nTwo|", builtin },
		{ "ended in a bracket", "[c40b300]End.|[p500", builtin },
		{ "ended after a backslash", "[c40]End.|\\", builtin },
		{ "at full speed", "[]One. Two.| [c40]Three.| Four.|", builtin },
		{ "from a file, its carriage returns dropped", "[c40b300]One.|\r\nTwo.|\r\n", file },
		{ "scrambled", "[c40b300]One, two.| Three?| Four.|", crypted },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		std::string text;
		std::vector<size_t> cuts;
		for (const char *p = t.text; *p; p++)
			if (*p == '|')
				cuts.push_back(playwith(text, pipelook, t.from).size());
			else
				text += *p;
		std::vector<release> straight = playwith(text, pipelook, t.from);
		cuts.push_back(straight.size());
		for (const look &l : { pipelook, ttylook }) {
			SCOPED_TRACE(l.tty ? "on a terminal" : "into a pipe");
			std::vector<release> got = playwith(text, whole(l), t.from);
			ASSERT_EQ(bytesof(got), bytesof(straight));
			// The blanks after the last sentence go out at the text's
			// end, after the waits of the last of them.
			for (size_t i = 0, k = 0; i < got.size(); i++) {
				while (i >= cuts[k])
					k++;
				if (k + 1 < cuts.size())
					EXPECT_EQ(got[i].tick, straight[cuts[k] - 1].tick) << "byte " << i << " of " << bytesof(got);
				else
					EXPECT_EQ(got[i].tick, got.back().tick);
			}
			if (cuts.size() > 1 && cuts.back() > cuts[cuts.size() - 2]) {
				EXPECT_GE(got.back().tick, straight.back().tick);
			}
		}
	}
}

// Where the bytes at hand do not tell whether a sentence ended (here a
// bracket longer than the look ahead), it goes out at the step that
// begins the next.
TEST(Accessible, LateWhereTheBytesDoNotTell)
{
	std::string text = "[c100]Hello.[" + std::string(5000, 'b') + "] World.";
	std::vector<release> straight = playwith(text, pipelook);
	std::vector<release> got = playwith(text, whole(pipelook));
	ASSERT_EQ(bytesof(got), "Hello. World.");
	for (size_t i = 0; i < got.size(); i++)
		EXPECT_EQ(got[i].tick, straight[7].tick) << i;
	EXPECT_GT(straight[7].tick, straight[5].tick);
}

// No control goes out, whatever the text holds: control bytes are drawn,
// a carriage return is left out; on a terminal nothing wraps, and the
// text's own line ends are kept.
TEST(Accessible, NothingButText)
{
	std::string text = std::string("[c40]A\033\\[31m red\b\a word, ") + std::string(40, 'x') + " long.\r\nNext.\n";
	for (const look &l : { pipelook, ttylook }) {
		std::string got = bytesof(playwith(text, whole(l)));
		EXPECT_EQ(got, "A\u2190[31m red\u25d8\u2022 word, " + std::string(40, 'x') + " long.\nNext.\n");
	}
	look cp = { out_cp850, "", true, true, false, true };
	EXPECT_EQ(bytesof(playwith("[c40]A\033 b.", cp)), "A? b.");
}

// The keys: what each run prints, and when. The text types a character a
// second (91 ticks), the bracket's step too: "One." goes out at 364,
// " Two." at 819, " Three." at 1456 when nothing moves.
TEST(Accessible, Keys)
{
	static const char text[] = "[c1000]One. Two. Three.";
	std::string keys = keyslisted("\n");
	static const struct {
		const char *name;
		std::vector<vkey> keys;
		std::string shown;
		std::vector<int64_t> at;   // when each write goes out: a tick for each
		                           // byte that changes it
	} cases[] = {
		{ "none", {}, "One. Two. Three.", { 364, 819, 1456 } },
		{ "o and / do nothing", { { 100, 'o' }, { 600, '/' } }, "One. Two. Three.", { 364, 819, 1456 } },
		{ "paused in a sentence", { { 500, ' ' }, { 900, ' ' } }, "One. Two. Three.", { 364, 1219, 1856 } },
		{ "a quarter faster", { { 500, '+' } }, "One. Two. Three.", { 364, 756, 1265 } },
		{ "a character at a time while paused: out with the last",
			{ { 400, ' ' }, { 450, '.' }, { 460, '.' }, { 470, '.' }, { 480, '.' }, { 490, '.' }, { 600, ' ' } },
			"One. Two. Three.", { 364, 490, 1237 } },
		{ "back in a sentence: again, on a line of its own", { { 1050, 'b' } }, "One. Two.\nTwo. Three.",
			{ 364, 819, 1050 + 273, 1050 + 910 } },
		{ "back to the one before", { { 500, key_left } }, "One.\nOne. Two. Three.",
			{ 364, 500 + 364, 500 + 819, 500 + 1456 } },
		{ "back before the sentence went out", { { 770, 'b' } }, "One.\nTwo. Three.",
			{ 364, 770 + 273, 770 + 910 } },
		{ "home", { { 1000, 'g' } }, "One. Two.\nOne. Two. Three.",
			{ 364, 819, 1000 + 364, 1000 + 819, 1000 + 1456 } },
		{ "on: the rest of the sentence at once", { { 500, 'f' } }, "One. Two. Three.", { 364, 500, 500 + 455 } },
		{ "one character back while paused", { { 600, ' ' }, { 650, ',' }, { 700, ' ' } }, "One.\nTwo. Three.",
			{ 364, 700 + 273, 700 + 910 } },
		{ "the keys printed between two sentences", { { 100, '?' } }, keys + "One. Two. Three.",
			{ 100, 364, 819, 1456 } },
		{ "the keys printed in a sentence: it goes on on a line of its own", { { 400, 'h' } },
			"One.\n" + keys + "Two. Three.", { 364, 400, 819, 1456 } },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		std::vector<release> got = playwith(text, whole(ttylook), builtin, t.keys);
		std::string shown = bytesof(got);
		EXPECT_EQ(shown, t.shown);
		std::vector<int64_t> at;
		for (size_t i = 0; i < got.size(); i++)
			if (i == 0 || got[i].tick != got[i - 1].tick)
				at.push_back(got[i].tick);
		EXPECT_EQ(at, t.at);
	}
}

// In a terminal, a run with moves, the keys printed, the keys that do
// nothing here and a resize: the bytes the player wrote, as script logs
// them, are the text's and the keys' lines, and nothing else; the
// sentence gone back to comes again on a line of its own.
TEST(Accessible, NoControlInATerminal)
{
	NEED(lacking("tmux script"));
	std::string dir = scratchdir();
	writefile("t.txt", "[c100]First sentence here. Second one comes next. Third is the last one.\n");
	term t(60, 12);
	t.type("cd " + dir + " && script -q -e -c \"" READER_BIN " --accessible -g 0 t.txt\" log; echo STATUS=$?");
	t.keys("Enter");
	ASSERT_TRUE(t.shows("First sentence here."));
	ASSERT_TRUE(t.keymode());
	t.keys("Space");   // in the second sentence, none of it shown
	t.keys("'?'");
	ASSERT_TRUE(t.shows("\n  q or Q: quit; Q remembers the place for --resume\n"));
	std::string was = t.still(500);
	t.keys("o /");
	t.tmux("resize-window -t 0 -x 40 -y 10");
	t.tmux("resize-window -t 0 -x 60 -y 12");
	EXPECT_EQ(t.still(500), was) << "o, / or a resize showed something";
	// Home, then the rest of the first sentence at once, then back to
	// it from the start of the second.
	t.keys("g Right");
	ASSERT_TRUE(t.shows("--resume\nFirst sentence here."));
	t.keys("Left Space");
	ASSERT_TRUE(t.shows("STATUS=0"));
	std::string keys = keyslisted("\r\n");
	std::string log = readwhole("log");
	// script's own lines, first and last, left out.
	size_t from = log.find('\n') + 1, to = log.rfind("\nScript done");
	ASSERT_NE(to, std::string::npos) << log;
	EXPECT_EQ(log.substr(from, to - from), "First sentence here.\r\n" + keys +
		"First sentence here.\r\nFirst sentence here. Second one comes next. Third is the last one.\r\n");
}
