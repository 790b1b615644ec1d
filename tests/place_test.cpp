// Places in a text: where its sentences and paragraphs start, and going
// back to a place and playing on as straight playback does from there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <map>
#include <thread>

#include "fake.h"
#include "interp.h"
#include "keys.h"
#include "pace.h"
#include "place.h"
#include "platform.h"
#include "platform_virtual.h"
#include "present.h"
#include "typed.h"
#include "source.h"

// Where a text's sentences start (^) and its paragraphs (@), each before
// the step that begins it; the text's own start starts both and is left
// out. Markup is no text: a bracket after a sentence's end is the next
// sentence's.
TEST(Place, WhereSentencesStart)
{
	static const struct {
		const char *text;
		bool utf8;
	} cases[] = {
		{ "Hello. ^World.", true },
		{ "Wait... ^What?! ^Yes: ^no.", true },
		{ "A line\nand the next, one sentence. ^Then\nanother.", true },
		// French typography: a blank before the mark, guillemets.
		{ "Quoi ? ^Alors.", true },
		{ "\xc2\xab Oui ! \xc2\xbb ^Non.", true },
		{ "Il dit\xc2\xa0: ^\xc2\xab oui \xc2\xbb. ^Puis", true },
		{ "Attends\xe2\x80\xaf! ^Bon.", true },
		// Quotes and brackets that close after the mark.
		{ "He said \"no.\" ^Then (he left.) ^Yes.", true },
		{ "He said. ^'Yes.' ^No.", true },
		{ "Fin\xe2\x80\x9d. ^Au\xe2\x80\x99jourd\xe2\x80\x99hui. ^Oui\xe2\x80\xa6 ^Non.", true },
		{ "Oui\x85 ^Non\x94. ^Fin", false },   // Windows-1252
		// What does not end one.
		{ "Pi is 3.14, or so. ^Yes", true },
		{ "It ends.no blank", true },
		{ "An escaped\\. mark. ^Next", true },
		{ "e.g. ^this, a known limit.", true },
		// Markup stands with the sentence it comes before.
		{ "Text. ^[p2000]Next", true },
		{ "Text.[p2000] ^Next", true },
		{ "Text. ^]Next", true },
		// Paragraphs, after an empty line, with or without a mark.
		{ "A title\n\n@The body. ^More.", true },
		{ "One.\n \t\n@Two.\n\n\n@Three", true },
		{ "One.\n^[c5]\n@Two", true },
		{ "One.\n\n@[l5]Two", true },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.text);
		std::string text, want;
		for (const char *p = t.text; *p; p++)
			if (*p == '^' || *p == '@')
				want += std::string(*p == '^' ? "s" : "p") + std::to_string(text.size()) + " ";
			else
				text += *p;
		resetplayer();
		tr.utf8 = t.utf8;
		presentstart(tr.v, { out_utf8, "", false, false, tr.utf8 });
		textbuiltin(text);
		textstart(&tr);
		sentences s;
		sentencesstart(&s);
		std::string got;
		for (;;) {
			int64_t at = srcpos(&tr);
			if (!step(&tr))
				break;
			int k = sentencestep(&s, tr.stepchar, tr.stepescaped);
			if (k)
				got += std::string(k == starts_paragraph ? "p" : "s") + std::to_string(at) + " ";
		}
		EXPECT_EQ(got, want);
	}
}

// A text that changes its keys, lists and pauses, with no random delay,
// so that two plays from one place give the same delays.
static const char paced[] =
	"[cE100/200/300/400/500w250]One two three. Four five six! [p3000]Seven eight? Nine ten.\n"
	"\n"
	"[c200s600b400]Eleven, twelve. [cE300/100l1000]Thirteen (fourteen). Fifteen\n"
	"sixteen. [w150c120]Seventeen eighteen nineteen twenty.\n";

// The text played on a wide terminal, keys typed as told, on the virtual
// clock; the interpreter's notes to note.
static std::vector<release>
playkeys(const std::string &text, std::vector<vkey> keys, void (*note)(reading *, int, int) = nullptr,
	void (*searched)(reading *, int) = nullptr)
{
	resetplayer();
	tr.marknote = note;
	tr.pl->searched = searched;
	sr.canbar = true;   // a row to type a search on
	tr.utf8 = true;
	vtty = true;
	vwidth = 200;
	vheight = 1000;
	presentstart(tr.v, { out_utf8, "", true, true, tr.utf8 });
	canback = presentcan(tr.v, can_back);   // the keys may move back
	presenttopat(tr.v, 0);   // the text starts on the screen's top row
	startplay(1, keys_on);
	keys.push_back({ 0, 0 });
	vkeys = keys.data();
	play(text);
	return released;
}

// Straight playback of paced, and where its schedule stands as each step
// begins (in dueat): what the waits from a place on are measured from.
static std::map<int64_t, int64_t> dueat;

static std::vector<release>
straightdue()
{
	dueat = { { 0, 0 } };
	return playkeys(paced, {}, [](reading *r, int what, int) {
		if (what == note_step)
			dueat[srcpos(r)] = r->due;
	});
}

static std::string
bytesof(const std::vector<release> &r, size_t from = 0)
{
	std::string s;
	for (size_t i = from; i < r.size(); i++)
		s += (char)r[i].c;
	return s;
}

// Going back to a place and playing on gives the bytes straight playback
// gives from there, each after the same delay (E lists where they stood),
// whatever the move and however often it is made; what was typed since the
// place is erased first. A forward move shows the rest of its sentence or
// paragraph at once, then plays on as straight playback does.
TEST(Place, MovesPlayOnAsStraightPlayback)
{
	// Each key comes just after a character is shown: the first of the
	// string given, and so many after it; or, without a string, so many
	// ticks after the key before.
	struct press {
		const char *after;
		int more;
		int key;
	};
	static const struct {
		const char *name;
		std::vector<press> keys;
		const char *from;   // where playing on starts in the text
		bool forward;
	} cases[] = {
		{ "back in a sentence", { { "Four", 6, 'b' } }, "Four five", false },
		{ "back with two of a sentence shown", { { "Four", 1, 'b' } }, "[cE100", false },
		{ "back with three shown", { { "Four", 2, 'b' } }, "Four five", false },
		{ "back twice", { { "Four", 6, 'b' }, { "Four", 6, 'b' } }, "[cE100", false },
		// A press soon after a move goes on from where it went, however
		// much was typed since; a later one is a first press again.
		{ "back twice, 1.4 s apart", { { "Four", 6, 'b' }, { nullptr, 127, 'b' } }, "[cE100", false },
		{ "back twice, 1.6 s apart", { { "Four", 6, 'b' }, { nullptr, 146, 'b' } }, "Four five", false },
		{ "back to a paragraph's start, then up", { { "Eleven", 2, 'b' }, { nullptr, 127, key_up } }, "[cE100",
			false },
		{ "on, then back", { { "Nine", 2, 'f' }, { nullptr, 127, 'b' } }, "Nine ten", false },
		{ "back in the sentence's pause: to before it", { { "six!", 4, key_left } }, "Four five", false },
		{ "back to a pause before its sentence", { { "Seven", 3, key_left } }, "[p3000]Seven", false },
		{ "a paragraph back", { { "Eleven", 6, key_up } }, "[c200s600b400]Eleven", false },
		{ "a paragraph back from its start", { { "Eleven", 0, key_up } }, "[cE100", false },
		{ "the text's start", { { "Seven", 2, 'g' } }, "[cE100", false },
		{ "the text's start, key Home", { { "Seven", 2, key_home } }, "[cE100", false },
		{ "while paused", { { "Four", 6, ' ' }, { "Four", 6, 'b' }, { "Four", 6, ' ' } }, "Four five", false },
		{ "one character back while paused", { { "Four", 6, ' ' }, { "Four", 6, ',' }, { "Four", 6, ' ' } },
			"ive six!", false },
		{ "the rest of the sentence", { { "Four", 6, 'f' } }, "[p3000]Seven", true },
		{ "the rest of the sentence, key right", { { "Four", 6, key_right } }, "[p3000]Seven", true },
		{ "the rest of the paragraph", { { "Four", 6, key_down } }, "[c200s600b400]Eleven", true },
		{ "the rest of the paragraph, PgDn", { { "Four", 6, key_pgdn } }, "[c200s600b400]Eleven", true },
	};
	std::vector<release> straight = straightdue();
	std::string all = bytesof(straight);
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		std::vector<vkey> keys;
		int64_t tick = 0;
		for (const press &p : t.keys) {
			if (!p.after)
				tick += p.more;
			else
				tick = std::max(tick + 1, straight[all.find(p.after) + p.more].tick + 1);
			keys.push_back({ tick, p.key });
		}
		std::vector<release> moved = playkeys(paced, keys);
		std::string got = bytesof(moved);
		// After the move: back, what follows its erase; on, what follows
		// the rest tr.shown at once.
		size_t after = got.rfind("\033[J");
		if (!t.forward) {
			ASSERT_NE(after, std::string::npos) << got;
			after += 3;
		} else {
			ASSERT_EQ(after, std::string::npos);
			size_t k = 0;
			while (k < moved.size() && moved[k].tick < keys[0].at)
				k++;
			for (after = k; after < moved.size() && moved[after].tick == keys[0].at; after++)
				;
		}
		std::string rest = got.substr(after);
		ASSERT_GE(all.size(), rest.size());
		size_t at = all.size() - rest.size();
		EXPECT_EQ(all.substr(at), rest) << "played on otherwise";
		// From the last key, the first byte after the move waits what
		// straight playback waits from the place on, and nothing the
		// move left behind.
		ASSERT_EQ(dueat.count(std::string(paced).find(t.from)), 1u);
		EXPECT_NEAR(moved[after].tick - keys.back().at,
			straight[at].tick - dueat[std::string(paced).find(t.from)], 1)
			<< "the first byte after the move, from the key";
		// Where it goes on: after what the text up to there shows.
		std::string text(paced);
		resetplayer();
		tr.utf8 = true;
		vtty = true;
		vwidth = 200;
		presentstart(tr.v, { out_utf8, "", true, true, tr.utf8 });
		canback = presentcan(tr.v, can_back);   // the keys may move back
		play(text.substr(0, text.find(t.from)));
		EXPECT_EQ(at, printed().size()) << "went on from elsewhere than " << t.from;
		// The same delays, on a grid of 1/91 s from another origin.
		for (size_t i = 1; i < rest.size(); i++)
			EXPECT_NEAR(moved[after + i].tick - moved[after].tick, straight[at + i].tick - straight[at].tick, 1)
				<< "delay before byte " << at + i;
	}
}

// A forward move made in a pause shows the rest at once and goes on at
// the text's pace from where it ends: nothing of the pause is waited,
// after the move nor at the text's end.
TEST(Place, OnInAPauseLeavesNoWait)
{
	static const struct {
		const char *name;
		const char *text;
		int key;
		const char *trace;   // from the key on, at 100, to the end
	} cases[] = {
		{ "the rest of the sentence", "[c10]Hello there[p5000] world. Next sentence.", 'f',
			" @100 w@100 o@100 r@100 l@100 d@100 .@100  @100 N@100 e@101 x@102 t@103  @104 s@105 "
			"e@106 n@107 t@108 e@109 n@110 c@111 e@111 .@112 |113" },
		{ "the rest of the paragraph", "[c10]Hello there[p5000] world.\n\nNext.", key_down,
			" @100 w@100 o@100 r@100 l@100 d@100 .@100 \\n@100 \\n@100 N@100 e@101 x@102 t@103 .@104 |105" },
		{ "the rest of the text", "[c10]Hello there[p5000] world.", 'f',
			" @100 w@100 o@100 r@100 l@100 d@100 .@100 |100" },
		{ "End", "[c10]Hello there[p5000] world. Next.\n\nMore[p5000].", key_end,
			" @100 w@100 o@100 r@100 l@100 d@100 .@100  @100 N@100 e@100 x@100 t@100 .@100 \\n@100 \\n@100 "
			"M@100 o@100 r@100 e@100 .@100 |100" },
		{ "G", "[c10]Hello there[p5000] world. Next.", 'G',
			" @100 w@100 o@100 r@100 l@100 d@100 .@100  @100 N@100 e@100 x@100 t@100 .@100 |100" },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		playkeys(t.text, { { 100, t.key } });
		std::string got = trace();
		size_t k = 0;
		while (k < released.size() && released[k].tick < 100)
			k++;
		ASSERT_EQ(bytesof(released).substr(0, k), "Hello there");
		EXPECT_EQ(got.substr(got.size() - strlen(t.trace)), t.trace) << got;
	}
}

// A search typed at the prompt: playing goes on from the start of the
// sentence that holds the word (or from the word, in the sentence being
// typed; or, found only before, from its sentence again) as straight
// playback goes on from there, each byte after the same delay; not
// found, from where it was. What it found is told.
static int told;

TEST(Place, SearchPlaysOnAsStraightPlayback)
{
	static const struct {
		const char *name;
		const char *after;   // the key comes once so many characters after this are shown
		int more;
		const char *keys;    // typed at once: '/', the word, Enter
		const char *from;    // where playing on starts in the text
		int told;
	} cases[] = {
		{ "ahead", "Four", 6, "/eleven\n", "[c200s600b400]Eleven", search_found },
		{ "in the sentence being typed", "Four", 2, "/six\n", "six!", search_found },
		{ "across markup and blanks", "Four", 6, "/TWELVE. thirteen\n", "[c200s600b400]Eleven", search_found },
		{ "across a line's end", "Four", 6, "/fifteen sixteen\n", "Fifteen", search_found },
		{ "ahead, to a pause that begins the sentence", "Four", 6, "/EIGHT\n", "[p3000]Seven", search_found },
		{ "only behind", "Eleven", 2, "/two\n", "[cE100", search_fromstart },
		{ "only behind, in the sentence being typed", "Eleven", 4, "/eleven\n", "[c200s600b400]Eleven",
			search_fromstart },
		{ "not found", "Four", 6, "/zebra\n", "ve six!", search_none },
		{ "given up", "Four", 6, "/eleven\033", "", -1 },
	};
	std::vector<release> straight = straightdue();
	std::string all = bytesof(straight);
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		int64_t tick = straight[all.find(t.after) + t.more].tick + 1;
		std::vector<vkey> keys;
		for (const char *k = t.keys; *k; k++)
			keys.push_back({ tick, *k == 033 ? (int)key_esc : (unsigned char)*k });
		told = -1;
		std::vector<release> moved = playkeys(paced, keys, nullptr, [](reading *, int how) { told = how; });
		EXPECT_EQ(told, t.told);
		if (t.told < 0) {
			// Given up at once: as if nothing were typed.
			ASSERT_EQ(bytesof(moved), all);
			for (size_t i = 0; i < all.size(); i++)
				ASSERT_EQ(moved[i].tick, straight[i].tick) << "byte " << i;
			continue;
		}
		// Where it goes on: after what the text up to there shows; what
		// the move shows, at once.
		std::string text(paced);
		resetplayer();
		tr.utf8 = true;
		vtty = true;
		vwidth = 200;
		presentstart(tr.v, { out_utf8, "", true, true, tr.utf8 });
		play(text.substr(0, text.find(t.from)));
		size_t at = printed().size();
		ASSERT_LE(all.size() - at, moved.size());
		size_t after = moved.size() - (all.size() - at);
		std::string rest = bytesof(moved, after);
		EXPECT_EQ(rest, all.substr(at)) << "played on otherwise";
		for (size_t i = 0; i < after; i++)
			ASSERT_LE(moved[i].tick, tick) << "byte " << i << " of the move, later";
		ASSERT_EQ(dueat.count(text.find(t.from)), 1u);
		ASSERT_LT(after, moved.size());
		EXPECT_NEAR(moved[after].tick - tick, straight[at].tick - dueat[text.find(t.from)], 1)
			<< "the first byte after the move, from the key";
		for (size_t i = 1; i < rest.size(); i++)
			EXPECT_NEAR(moved[after + i].tick - moved[after].tick, straight[at + i].tick - straight[at].tick, 1)
				<< "delay before byte " << at + i;
	}
}

// The search hears the keys as it goes: Esc stops it where it is, and
// says so; without it, it goes to the text's end.
TEST(Place, SearchStopsOnEsc)
{
	std::string text = "[c10]Start here. ";
	for (int i = 0; i < 20000; i++)
		text += "abc def. ";
	for (bool esc : { false, true }) {
		SCOPED_TRACE(esc ? "Esc" : "none");
		std::vector<vkey> keys = { { 30, '/' }, { 30, 'z' }, { 30, '\n' } };
		if (esc)
			keys.push_back({ 30, key_esc });
		told = -1;
		playkeys(text, keys, nullptr, [](reading *, int how) { told = how; });
		EXPECT_EQ(told, esc ? search_stopped : search_none);
	}
}

// Standard input is kept, its last 64 MiB: going back past that stops at
// the oldest place still kept, the first sentence that starts there (or
// the place itself in a text of none), and the memory it takes stays
// bounded. Right after the move the screen shows the rows straight
// playback shows, those above the oldest byte kept blank.
static int64_t sunk, mostcap, mostheld;
static std::string drawn;        // what was drawn since the last clear
static int64_t drawnuntil;       // ...before this reading of the clock

// Each byte tr.shown, and what the ring takes and holds while the text plays
// (tclose empties it).
static void
count(unsigned char c)
{
	static const char clear[] = "\033[2J";
	sunk++;
	mostcap = std::max(mostcap, tr.in->keptcap);
	mostheld = std::max(mostheld, tr.in->to - tr.in->from);
	if (vnow >= drawnuntil)
		return;
	drawn += (char)c;
	if (drawn.size() >= 4 && !drawn.compare(drawn.size() - 4, 4, clear))
		drawn.clear();
	if (drawn.size() > (1 << 20))
		drawn.erase(0, drawn.size() - 4);
}

TEST(Place, BackOverAPipePastItsKeeping)
{
	static const struct {
		const char *name;
		const char *line;   // what the text's lines say, 61 bytes
		int key;
		bool sentences;     // the lines hold sentences
		bool whole;         // written a line at a time, else in blocks
	} cases[] = {
		{ "home, lines of sentences", "One two three four. One two three four. One two three four.", 'g', true,
			false },
		{ "a paragraph back, lines of sentences", "One two three four. One two three four. One two three four.",
			key_up, true, false },
		{ "home, a line of sentences at a time", "One two three four. One two three four. One two three four.",
			'g', true, true },
		{ "home, no sentence", "xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx", 'g', false, false },
	};
	const int64_t size = keptmost + (8 << 20);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::string line = std::string("[]") + c.line + "\n";
		int fd[2];
		ASSERT_EQ(pipe(fd), 0);
		// Written in blocks that end anywhere in a line, as cat writes;
		// or a line at a time, each read ending with a sentence.
		const size_t block = c.whole ? line.size() : 4093;
		std::string lines;
		while (lines.size() < block + line.size())
			lines += line;
		std::thread writer([&] {
			for (int64_t n = 0; n < size; n += block)
				if (write(fd[1], lines.data() + n % line.size(), block) != (ssize_t)block)
					break;
			std::string end = "[c100]The end here. And more.";
			(void)!write(fd[1], end.data(), end.size());
			close(fd[1]);
		});
		char path[64];
		snprintf(path, sizeof path, "/dev/fd/%d", fd[0]);
		resetplayer();
		tr.utf8 = true;
		vtty = true;
		vwidth = 80;
		vheight = 24;
		presentstart(tr.v, { out_utf8, "", true, true, tr.utf8 });
		canback = presentcan(tr.v, can_back);   // the keys may move back
		vsink = count;
		sunk = mostcap = mostheld = 0;
		drawn.clear();
		drawnuntil = 91 * 60;
		tkeep = true;
		// Paused, the move, and on to the end a minute in.
		std::vector<vkey> keys = { { 91 * 2, ' ' }, { 91 * 2, c.key }, { drawnuntil, ' ' }, { 0, 0 } };
		vkeys = keys.data();
		tr.stringmode = false;
		startclock(&tr);
		EXPECT_EQ(readfile(&tr, path), 0);
		writer.join();
		close(fd[0]);
		tkeep = false;
		// Played to the end, back as far as what is kept, and to the end again.
		EXPECT_GT(sunk, size + keptmost / 2);
		EXPECT_LT(sunk, 2 * size);
		EXPECT_EQ(mostcap, keptmost);
		EXPECT_GE(mostheld, keptmost - (1 << 20));
		EXPECT_LE(mostheld, keptmost);
		// The screen: the place on the bottom row, the rows above it
		// blank up to the oldest byte kept; that tr.shown at its column.
		std::string text = std::string(c.line) + "\n";
		ASSERT_EQ(std::count(drawn.begin(), drawn.end(), '\n'), 23) << drawn;
		std::string shown = drawn.substr(std::min(drawn.find_first_not_of('\n'), drawn.size()));
		size_t col = std::min(shown.find_first_not_of(' '), shown.size());
		ASSERT_LT(col, text.size()) << drawn;
		EXPECT_EQ(shown.substr(col), text.substr(col, shown.size() - col)) << drawn;
		if (c.sentences) {
			// At the first sentence that starts there: the row ends with
			// the one before, or the next row begins it; or the oldest
			// place begins one, at the start of a line.
			EXPECT_TRUE(shown.empty() || (shown.size() >= col + 2 && (!shown.compare(shown.size() - 2, 2, ". ") ||
				!shown.compare(shown.size() - 2, 2, ".\n")))) << drawn;
			EXPECT_LE(shown.size() - col, 21u) << drawn;
		} else
			EXPECT_EQ(shown.size(), col) << "not at the oldest place: " << drawn;
	}
}

// Holds, each released as soon as it begins: the text shows the bytes it
// shows without them, at the same times but for the pauses that hold in
// place of their waits; each begins where --hold says (a | in at), when
// the waits before it are over: the next byte goes as it begins, unless
// markup after it waits (waits).
static std::vector<std::pair<size_t, int64_t>> holdsmade;

static void
holdgone(reading *)
{
	holdsmade.push_back({ released.size(), vnow });
	unhold(vnow);
}

TEST(Place, HoldsReleasedAtOnce)
{
	static const char key[] = "k3y0fn1ne";
	static const struct {
		std::string text;
		int holds;
		const char *at;
		bool waits;
	} cases[] = {
		{ "[c5l20]One. Two.\n\nThree.\n\nFour.", hold_paragraph, "One. Two.\n\n|Three.\n\n|Four.", false },
		{ "[c5l20]One. Two.\n\nThree.\n", hold_sentence, "One. |Two.\n\n|Three.\n", false },
		// None where nothing shows before the next, or the text's end.
		{ "[c5]One.\n\n[p100]\n\nTwo.\n\n[p500]", hold_paragraph, "One.\n\n\n\n|Two.\n\n", false },
		{ "[c5]One. [c5]Two.[p100] [c5]", hold_sentence, "One. |Two. ", true },
		{ "[c5l20]One. Two.\n\nThree.", hold_sentence | hold_paragraph, "One. |Two.\n\n|Three.", false },
		{ "[c5]One.[p300] Two.[p0]\n\n[p200]Three.", hold_pause, "One.| Two.\n\n|Three.", false },
		// Two with nothing between them are one.
		{ "[c5]One.[p300] Two.\n\n[p200]Three.", hold_pause | hold_paragraph, "One.| Two.\n\n|Three.", true },
		{ "[c5]One.[p300][c5][p300] Two.", hold_pause, "One.| Two.", true },
		{ "[c5]Held at its end.[p500]", hold_pause, "Held at its end.|", false },
		{ "[c5][p500]Held first.", hold_pause, "|Held first.", false },
		{ "[]At full speed. And on.\n\nHere.", hold_sentence, "At full speed. |And on.\n\n|Here.", false },
		{ scrambled(key, "[c5]One. Two.\n\nThree."), hold_sentence, "One. |Two.\n\n|Three.", false },
		{ "[c5]One. Two.", 0, "One. Two.", false },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.at);
		resetplayer();
		play(c.text);
		std::vector<release> without = released;
		resetplayer();
		holdsmade.clear();
		tr.holds = c.holds;
		tr.stepwise = (c.holds & (hold_sentence | hold_paragraph)) != 0;
		tr.onhold = holdgone;
		play(c.text);
		EXPECT_EQ(bytesof(released), bytesof(without));
		std::string at = bytesof(released);
		for (size_t i = holdsmade.size(); i-- > 0;)
			at.insert(holdsmade[i].first, "|");
		EXPECT_EQ(at, c.at);
		for (const auto &h : holdsmade) {
			size_t b = h.first;
			if (b > 0) {
				EXPECT_GE(h.second, released[b - 1].tick) << "the hold after byte " << b - 1;
			}
			if (b < released.size() && !c.waits) {
				EXPECT_EQ(released[b].tick, h.second) << "the hold before byte " << b;
			}
		}
		EXPECT_FALSE(holding());
		if (c.holds & hold_pause)
			continue;
		ASSERT_EQ(released.size(), without.size());
		for (size_t i = 0; i < released.size(); i++)
			EXPECT_EQ(released[i].tick, without[i].tick) << "byte " << i;
	}
}
