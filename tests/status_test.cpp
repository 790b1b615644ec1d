// The status line's figures on the virtual clock: the time left, the
// position, and what the row holds at a width.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <iconv.h>
#include <math.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>

#include "driver.h"
#include "ahead.h"
#include "fake.h"
#include "interp.h"
#include "keys.h"
#include "pace.h"
#include "platform.h"
#include "platform_virtual.h"
#include "remember.h"
#include "status.h"

namespace {

struct sample {
	int64_t at;        // the clock, real units
	int64_t left;      // the figure, ms
	bool atleast;
	int percent;
	size_t shown;      // bytes shown by then, but the line ends of wrapping
	int64_t due;       // the schedule's next release
	int64_t origin;    // ...and its origin: the text's start, or a move's
	int64_t chars;     // the text's characters stepped over
};
std::vector<sample> samples;

void
sampled()
{
	bool a;
	int64_t l = aheadleft(&a);
	size_t shown = 0;
	for (const release &r : released)
		shown += r.c != '\n';
	const reading *r = player();
	samples.push_back({ vnow, l, a, aheadpercent(), shown, r->due, r->clk, r->textchars });
	// A hold (--hold) goes on at once.
	unhold(vnow);
}


// A terminal that can have a status row, shown from the start.
void
onterminal()
{
	resetplayer();
	vtty = vregion = true;
	vwidth = 80;
	vheight = 24;
	samples.clear();
	vslept = sampled;
}

double
ms(int64_t ticks)
{
	return ticks * 1000.0 / 91;
}

// The figure is exact to one step of the clock, and its rounding.
const double onestep = 1000.0 / 91 + 1;

std::string
chars(char c, int n)
{
	return std::string(n, c);
}

// Words, sentences and paragraphs, n words of them.
std::string
prose(int n)
{
	static const char *const words[] = { "the", "slow", "reader", "turns", "a", "page", "and", "smiles" };
	std::string s;
	for (int i = 0; i < n; i++) {
		s += words[i * 7 % 8];
		s += i % 11 == 10 ? i % 3 ? ". " : ".\n\n" : i % 5 == 4 ? ", " : " ";
	}
	return s;
}

// The playing's readings of the clock are in the run's, so each text in
// a row, and each key, meets a swaying key at another phase of it.
const char *const swaying = "[c30/20/1300Sw90/80/1700Sl250b300/280/700Ss40]";

}  // namespace

// At each wait the time left is what the schedule still holds: from then
// to the run's last release, the gap after the text included, at the
// speed it plays at; with negative delays that is the schedule's highest
// point. A swaying key is read where the clock will be when it fires.
TEST(Status, TimeLeftIsTheScheduleAhead)
{
	static const struct {
		const char *name;
		std::string text;
		std::vector<std::string> args;
	} cases[] = {
		{ "one delay", "[c50]" + chars('x', 100), { "-g", "0" } },
		{ "word, line and sentence keys",
			"[c40]abc def. ghi[w100]jkl mno\n[s300l200c40], pqr.\n stu vwx yz.", { "-g", "0" } },
		{ "a list of values", "[c10/30/70E]" + chars('y', 60) + "[c20/0/40/0/80E]" + chars('z', 40),
			{ "-g", "0" } },
		{ "the gap after it", "[c100]" + chars('a', 20), { "-g", "1500" } },
		{ "a pause back behind the schedule", "[c100]abcdefghij[p-5000]klmnop[c50]qrst", { "-g", "0" } },
		{ "a pause far ahead", "[c10]abc[p4000][c10]def", { "-g", "0" } },
		{ "twice as fast", "[c200]abcdefghij[p3000]klm", { "-g", "1000", "-s", "2" } },
		{ "a scrambled text that looks like a plain one", scrambled(" A title\n", "[c30]" + chars('q', 50)),
			{ "-g", "0" } },
		{ "UTF-8 and full-speed runs", "\xc3\xa9t\xc3\xa9 " + chars('b', 300) + "[c100]" + chars('c', 10),
			{ "-g", "200" } },
		// Its mean over the characters is not its centre: more of them
		// fall where it is short.
		{ "swaying", "[cS50/30/3000]" + chars('s', 560), { "-g", "0" } },
		{ "swaying words, lines and sentences", swaying + prose(120), { "-g", "700" } },
		{ "swaying below zero", "[c20/90/900S]" + chars('z', 200), { "-g", "0" } },
		{ "swaying after a list of values and a pause",
			"[c20/60/40E]" + prose(10) + "[p1500][w80/70/2100S]" + prose(30) + "[c25/15/800S]" + prose(20),
			{ "-g", "300" } },
		{ "swaying twice as fast", swaying + prose(80), { "-g", "500", "-s", "2" } },
		{ "swaying a quarter faster", swaying + prose(80), { "-g", "0", "-s", "1.25" } },
		{ "swaying at a third of the speed", "[c60/50/900S]" + chars('t', 60), { "-g", "0", "-s", "0.33" } },
		// A hold counts as nothing, a pause that holds too.
		{ "a pause that holds", "[c10]abc[p4000][c10]def[p300]", { "-g", "0", "--hold=pause" } },
		{ "paragraphs and sentences that hold", "[c20l300]" + prose(60),
			{ "-g", "500", "--hold=paragraph", "--hold=sentence" } },
		// -i cuts the waits, the gap after the text too.
		{ "waits cut", "[c100]ab[p5000]cd[p3000w200]ef gh[p900]", { "-g", "2500", "-i", "0.5" } },
		{ "swaying with waits cut", swaying + prose(60), { "-g", "700", "-i", "0.2" } },
		{ "waits cut twice as fast", "[c300]abc[p4000]def", { "-g", "0", "-i", "1", "-s", "2" } },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		scratchdir();
		writefile("t.txt", t.text);
		onterminal();
		std::vector<std::string> args = t.args;
		args.insert(args.begin(), "--status");
		args.push_back("t.txt");
		runreader(args);
		int64_t end = vnow;
		ASSERT_FALSE(samples.empty());
		for (const sample &s : samples) {
			SCOPED_TRACE("at " + std::to_string(s.at));
			ASSERT_GE(s.left, 0) << "not known";
			EXPECT_FALSE(s.atleast);
			EXPECT_NEAR((double)s.left, ms(end - s.at), onestep);
		}
	}
}

// After a key that moves through the text or changes the speed, the
// figure is what is left from there, at that speed.
TEST(Status, TimeLeftAfterAKey)
{
	static const struct {
		const char *name;
		int key;
	} cases[] = {
		{ "back a sentence", 'b' },
		{ "back a paragraph", key_up },
		{ "back to the start", 'g' },
		{ "on to the next sentence", 'f' },
		{ "on to the next paragraph", key_down },
		{ "faster", '+' },
		{ "slower", '-' },
		{ "paused a while", ' ' },
	};
	std::string text = "One sentence here. Another one, longer than the first.\n\n"
			   "A paragraph [w100]with words. [s500]And a pause, at last.\n";
	for (const char *keys : { "[c40]", swaying })
		for (const auto &t : cases) {
			SCOPED_TRACE(std::string(t.name) + " in " + keys);
			scratchdir();
			writefile("t.txt", keys + text);
			onterminal();
			// A pause goes on after a second.
			const vkey typed[] = { { 120, t.key }, { 211, t.key == ' ' ? ' ' : 0 }, { 0, 0 } };
			vkeys = typed;
			runreader({ "--status", "-g", "500", "t.txt" });
			int64_t end = vnow, after = t.key == ' ' ? 211 : 120;
			int checked = 0;
			for (const sample &s : samples) {
				if (s.at <= after)
					continue;
				SCOPED_TRACE("at " + std::to_string(s.at));
				EXPECT_NEAR((double)s.left, ms(end - s.at), onestep);
				checked++;
			}
			EXPECT_GT(checked, 10);
		}
}

// Delays drawn at random count at their mean: the figure is the wait
// under way and the mean of those to come, however the draws so far
// fell. Within 1 % or 1 s.
TEST(Status, TimeLeftAtTheMean)
{
	static const struct {
		const char *name;
		const char *bracket;
		double mean;
	} cases[] = {
		{ "random", "[c100/50R]", 99.5 },
		{ "random, wide", "[c300/299R]", 299.5 },
	};
	const int n = 400;
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		scratchdir();
		writefile("t.txt", t.bracket + chars('r', n));
		onterminal();
		runreader({ "--status", "-g", "0", "t.txt" });
		ASSERT_GT(samples.size(), (size_t)n / 2);
		for (const sample &s : samples) {
			SCOPED_TRACE("after " + std::to_string(s.shown));
			ASSERT_GE(s.left, 0);
			double want = std::max(0.0, ms(s.due - s.at)) + (n - (double)s.shown) * t.mean;
			EXPECT_NEAR((double)s.left, want, std::max(want / 100, 1000.0));
		}
	}
}

// Swaying keys after random ones are read where the draws put the clock,
// which the figure, counting them at their mean, cannot know. It is off
// by what the draws to come add beyond their mean, within three times
// their standard deviation, and by what a shift of the clock changes in
// the swaying delays to come: a key of amplitude a and period p read
// every m ms adds up a sum that swings by about a p / (pi m) with the
// phase it starts at, so within twice that, and 2 % of what is left. The
// draws are the same in every run.
TEST(Status, TimeLeftRandomThenSwaying)
{
	static uint32_t seed;
	static const struct {
		const char *name;
		std::string bracket;
		double spread;       // of the draws
		const char *fires;   // ...after these characters; null: all
		double a, p, m;      // the swaying key
	} cases[] = {
		{ "random characters, swaying words", "[c60/40R w150/120/1900S]", 40, nullptr, 120, 1900, 430 },
		{ "swaying characters, random sentence ends", "[c50/35/1100Sb400/300R]", 300, ".", 35, 1100, 50 },
	};
	const std::string text = prose(150);
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		for (seed = 1; seed <= 6; seed++) {
			SCOPED_TRACE("seed " + std::to_string(seed));
			scratchdir();
			// The run seeds from the time: it is seeded again in the
			// pause ahead of the x, which comes before the first draw.
			writefile("t.txt", "[p100]x" + t.bracket + text);
			onterminal();
			vslept = [] {
				if (samples.empty())
					rseed(player(), seed);
				sampled();
			};
			runreader({ "--status", "-g", "0", "t.txt" });
			int64_t end = vnow;
			ASSERT_GT(samples.size(), text.size() / 2);
			ASSERT_EQ(samples.front().chars, 0) << "seeded after a draw";
			for (const sample &s : samples) {
				SCOPED_TRACE("after " + std::to_string(s.chars));
				ASSERT_GE(s.left, 0);
				// The x before the text; the step under way is to come.
				std::string ahead = text.substr(std::min<size_t>(text.size(), std::max<int64_t>(s.chars - 1, 0)));
				double draws = t.fires ? std::count(ahead.begin(), ahead.end(), *t.fires) : ahead.size();
				double want = ms(end - s.at), sd = t.spread / sqrt(3) * sqrt(draws);
				double sway = 2 * t.a * t.p / (M_PI * t.m);
				EXPECT_NEAR((double)s.left, want, 3 * sd + sway + want / 50 + onestep);
			}
		}
	}
}

// In a list played once, the time left is the text's and its gap; in a
// loop, the text's alone. A swaying key is read in the run's clock, so
// each text, and each time round a loop, starts at another phase of it.
TEST(Status, TimeLeftInALists)
{
	static const struct {
		const char *name;
		bool loop;
		const char *b;
	} cases[] = {
		{ "once", false, "[c50]" },
		{ "looping", true, "[c50]" },
		{ "once, swaying", false, "[c50/40/1300S]" },
		{ "looping, swaying", true, "[c50/40/1300S]" },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		scratchdir();
		writefile("a.txt", "[c100]" + chars('a', 30));
		writefile("b.txt", t.b + chars('b', 30));
		// Whole seconds of gap: in a loop, a text ends that many clock
		// steps before the next starts.
		writefile("list", "a.txt 2000\nb.txt 1000\n");
		onterminal();
		vend = t.loop ? 3 * 600 : 0;
		runreader(t.loop ? std::vector<std::string>{ "--status", "-l", "-L", "list" }
			   : std::vector<std::string>{ "--status", "-L", "list" });
		// Each text's start, and the run's end.
		std::vector<int64_t> starts;
		for (const sample &s : samples)
			if (starts.empty() || s.origin != starts.back())
				starts.push_back(s.origin);
		ASSERT_GE(starts.size(), t.loop ? 5u : 2u);
		if (!t.loop)
			starts.push_back(vnow);
		int checked = 0;
		for (const sample &s : samples) {
			size_t i = std::find(starts.begin(), starts.end(), s.origin) - starts.begin();
			if (i + 1 >= starts.size())
				break;   // cut short
			SCOPED_TRACE("at " + std::to_string(s.at) + " in text " + std::to_string(i + 1));
			int64_t end = starts[i + 1] - (t.loop ? (i % 2 ? 91 : 182) : 0);
			if (s.at > end)
				continue;   // in a loop's gap
			EXPECT_NEAR((double)s.left, ms(end - s.at), onestep);
			checked++;
		}
		EXPECT_GT(checked, 40);
	}
}

// What is known of standard input is what has come: the figure counts
// it, marked as the least it can be, until the pipe has ended, and from
// then on it is exact, though the playing has not yet read to the end.
TEST(Status, TimeLeftOfAPipe)
{
	for (bool open : { false, true }) {
		SCOPED_TRACE(open ? "ended while it plays" : "ended before");
		scratchdir();
		onterminal();
		int p[2], was = dup(0);
		ASSERT_EQ(pipe(p), 0);
		std::string text = "[c100]" + chars('p', 40), rest = chars('q', 20);
		ASSERT_EQ(write(p[1], text.data(), text.size()), (ssize_t)text.size());
		static pid_t writer;
		writer = -1;
		if (open) {
			// The rest once the player has read the first part and
			// waits in the text, which it reads in one go.
			writer = fork();
			if (writer == 0) {
				close(p[0]);
				usleep(300000);
				if (write(p[1], rest.data(), rest.size()) < 0)
					_exit(1);
				_exit(0);
			}
			// Gone once the rest is shown, as the virtual clock
			// would play it out before a real writer could go.
			vslept = [] {
				sampled();
				if (writer > 0 && samples.back().shown > 41) {
					waitpid(writer, nullptr, 0);
					writer = -1;
				}
			};
		} else
			ASSERT_EQ(write(p[1], rest.data(), rest.size()), (ssize_t)rest.size());
		close(p[1]);
		dup2(p[0], 0);
		close(p[0]);
		runreader({ "--status", "-g", "0", "-" });
		dup2(was, 0);
		close(was);
		if (writer > 0)
			waitpid(writer, nullptr, 0);
		int64_t end = vnow;
		ASSERT_FALSE(samples.empty());
		int atleast = 0, exact = 0;
		for (const sample &s : samples) {
			SCOPED_TRACE("at " + std::to_string(s.at));
			ASSERT_GE(s.left, 0);
			atleast += s.atleast;
			if (s.atleast || s.percent < 0)
				continue;
			exact++;
			EXPECT_NEAR((double)s.left, ms(end - s.at), onestep);
			EXPECT_EQ(s.percent, (int)(s.shown * 100 / 60));
		}
		EXPECT_EQ(atleast > 0, open);
		EXPECT_GT(exact, 10);
	}
}

// The row's place and total: the place is where straight playback at
// the current speed would be, the total that and the time left, so
// pauses, moves and speeds leave the total as it is.
TEST(Status, PlaceAndTotalAddUp)
{
	static std::vector<std::pair<int64_t, std::string>> rows;
	static const struct {
		const char *name;
		int key, again;       // typed at 200 and 400
		std::vector<std::string> args;
		const char *total;
	} cases[] = {
		{ "straight", 0, 0, {}, "0:06" },
		{ "paused a while", ' ', ' ', {}, "0:06" },
		{ "back to the start", 'g', 0, {}, "0:06" },
		{ "back a sentence and on one", 'b', 'f', {}, "0:06" },
		{ "twice as fast", 0, 0, { "-s", "2" }, "0:03" },
		{ "faster as it plays", '+', 0, {}, "" },
		{ "the gap after it", 0, 0, { "-g", "4000" }, "0:10" },
		{ "waits cut", 0, 0, { "-i", "0.05" }, "0:03" },
	};
	// 60 characters of 100 ms: six seconds, a sentence each 20.
	std::string text = "[c100]";
	for (int i = 0; i < 3; i++)
		text += "Words of this text sentence number " + std::to_string(i) + " ends. ";
	text = text.substr(0, 6) + text.substr(6, 60);
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		scratchdir();
		writefile("t.txt", text);
		onterminal();
		rows.clear();
		vslept = [] {
			char row[256];
			statusline(row, sizeof row, 79);
			rows.push_back({ vnow, row });
		};
		const vkey typed[] = { { 200, t.key }, { 400, t.again }, { 0, 0 } };
		vkeys = typed;
		std::vector<std::string> args = t.args;
		if (args.empty() || args[0] != "-g")
			args.insert(args.end(), { "-g", "0" });
		args.insert(args.begin(), "--status");
		args.push_back("t.txt");
		runreader(args);
		int checked = 0;
		std::string last;
		for (const auto &[at, row] : rows) {
			size_t slash = row.find(" / ");
			if (slash == std::string::npos || row.find(" / ?") != std::string::npos)
				continue;
			SCOPED_TRACE(std::to_string(at) + ": " + row);
			int pm, ps, tm, ts;
			ASSERT_EQ(sscanf(row.c_str() + row.rfind(' ', slash - 1), " %d:%d / %d:%d", &pm, &ps, &tm, &ts), 4);
			char total[16];
			snprintf(total, sizeof total, "%d:%02d", tm, ts);
			if (*t.total) {
				EXPECT_EQ(std::string(total), t.total);
			}
			EXPECT_LE(pm * 60 + ps, tm * 60 + ts);
			checked++;
			last = row;
		}
		EXPECT_GT(checked, 20);
		// Near the end, the place is the total.
		size_t slash = last.find(" / ");
		ASSERT_NE(slash, std::string::npos);
		int pm, ps, tm, ts;
		ASSERT_EQ(sscanf(last.c_str() + last.rfind(' ', slash - 1), " %d:%d / %d:%d", &pm, &ps, &tm, &ts), 4);
		EXPECT_LE(tm * 60 + ts - (pm * 60 + ps), 1) << last;
	}
}

// The position is the share of the text's characters shown, markup
// left out.
TEST(Status, PositionInCharacters)
{
	scratchdir();
	std::string text = "[c100]";
	for (int i = 0; i < 10; i++)
		text += chars('m', 10) + "[w20/30E]";
	writefile("t.txt", text);
	onterminal();
	runreader({ "--status", "-g", "0", "t.txt" });
	ASSERT_FALSE(samples.empty());
	for (const sample &s : samples) {
		SCOPED_TRACE("after " + std::to_string(s.shown));
		EXPECT_EQ(s.percent, (int)s.shown);
	}
}

// With the row hidden, and no key pressed, the terminal gets the bytes
// it gets where there can be no status row; the row shown takes them
// all the same, and puts its own aside.
TEST(Status, HiddenDrawsNothing)
{
	static std::string aside;
	std::string text = "[c30]Some words, then more words.\n\nA paragraph.[p500] The end.";
	std::string plain, hidden, shown;
	scratchdir();
	writefile("t.txt", text);
	for (int how = 0; how < 3; how++) {
		onterminal();
		vregion = how > 0;
		aside.clear();
		vaside = [](unsigned char c) { aside += (char)c; };
		runreader(how == 2 ? std::vector<std::string>{ "--status", "t.txt" } : std::vector<std::string>{ "t.txt" });
		(how == 0 ? plain : how == 1 ? hidden : shown) = printed();
		if (how < 2)
			EXPECT_EQ(aside, "");
		else
			EXPECT_NE(aside.find("\0337\033[1;23r\0338"), std::string::npos);
	}
	EXPECT_EQ(hidden, plain);
	EXPECT_EQ(shown, plain);
}

// Every wait keeps the row: paused in the wait a swaying key makes in
// the middle of a step (after the blank's c, w reads the clock once the
// waits before it are over), the row says so while it lasts.
TEST(Status, PausedInAStep)
{
	static std::string aside;
	static int64_t firstpaused;
	scratchdir();
	writefile("t.txt", "[c50w100/35/1100S]ab cd");
	onterminal();
	aside.clear();
	firstpaused = -1;
	vaside = [](unsigned char c) {
		aside += (char)c;
		if (firstpaused < 0 && aside.find("paused") != std::string::npos)
			firstpaused = vnow;
	};
	static const vkey keys[] = { { 17, ' ' }, { 400, ' ' }, { 0, 0 } };
	vkeys = keys;
	runreader({ "--status", "-g", "0", "t.txt" });
	EXPECT_NE(printed().find("ab cd"), std::string::npos);
	ASSERT_GE(firstpaused, 0) << "the row never said paused";
	EXPECT_LT(firstpaused, 400);
}

// With --hold the row says hold where it says paused, and how many holds
// the text has ahead; each is released as the row says so.
TEST(Status, HoldsAhead)
{
	static std::vector<std::string> rows;
	static const struct {
		const char *text;
		const char *where;
		std::vector<std::string> rows;   // the row's end at each hold
	} cases[] = {
		{ "[c20]One.\n\nTwo.\n\nThree.", "--hold=paragraph", { "hold  1 hold", "hold  0 holds" } },
		{ "[c20]One. Two. Three.\n\nFour.", "--hold=sentence", { "hold  2 holds", "hold  1 hold", "hold  0 holds" } },
		{ "[c20]a[p500]b[p0]c[p300]d", "--hold=pause", { "hold  1 hold", "hold  0 holds" } },
		{ "[c20]One.\n\n[p500]Two. [p100]Three.", "--hold=pause --hold=paragraph", { "hold  1 hold", "hold  0 holds" } },
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		scratchdir();
		writefile("t.txt", c.text);
		onterminal();
		rows.clear();
		vslept = [] {
			char line[256];
			if (!holding())
				return;
			statusline(line, sizeof line, 79);
			std::string s = line;
			s.erase(s.find_last_not_of(' ') + 1);
			rows.push_back(s);
			unhold(vnow);
		};
		std::vector<std::string> args = { "--status", "-g", "0", "t.txt" };
		std::string w = c.where;
		for (size_t at = 0; at < w.size(); at = w.find(' ', at) + 1) {
			args.insert(args.begin(), w.substr(at, w.find(' ', at) - at));
			if (w.find(' ', at) == std::string::npos)
				break;
		}
		EXPECT_EQ(runreader(args), 0);
		ASSERT_EQ(rows.size(), c.rows.size());
		for (size_t i = 0; i < rows.size(); i++) {
			ASSERT_GE(rows[i].size(), c.rows[i].size());
			EXPECT_EQ(rows[i].substr(rows[i].size() - c.rows[i].size()), c.rows[i]) << rows[i];
		}
	}
}

// A terminal too narrow for the row: nothing is drawn, and the waits
// are the text's, not a wakeup on every clock read.
TEST(Status, TooNarrowForTheRow)
{
	static int64_t wakeups;
	std::string text = "[c30]Some words.[p500] More.";
	scratchdir();
	writefile("t.txt", text);
	onterminal();
	vwidth = 5;
	wakeups = 0;
	vslept = [] {
		if (++wakeups > 100000) {
			fprintf(stderr, "the player spins on a narrow terminal\n");
			_exit(1);
		}
	};
	runreader({ "--status", "t.txt" });
	EXPECT_LT(wakeups, 3 * (int64_t)text.size());
	std::string shown = printed();
	onterminal();
	vwidth = 5;
	runreader({ "t.txt" });
	EXPECT_EQ(shown, printed());
}

// The row at a width: the name cut first, keeping its end, then the
// total and the list's number go.
TEST(Status, RowFitsTheWidth)
{
	static const struct {
		int width;
		const char *row;
	} cases[] = {
		{ 70, " a-rather-long-name-for-a-text.txt  2/5  0:00 / ?  x1                 " },
		{ 50, " ...er-long-name-for-a-text.txt  2/5  0:00 / ?  x1" },
		{ 40, " ...me-for-a-text.txt  2/5  0:00 / ?  x1" },
		{ 34, " ...-a-text.txt  2/5  0:00 / ?  x1" },
		{ 33, " ...a-text.txt  2/5  0:00 / ?  x1" },
		{ 32, " ...-text.txt  2/5  0:00 / ?  x1" },
		{ 31, " ...r-a-text.txt  2/5  0:00  x1" },
		{ 28, " ...-text.txt  2/5  0:00  x1" },
		{ 27, " ...or-a-text.txt  0:00  x1" },
		{ 24, " ...a-text.txt  0:00  x1" },
		{ 12, " 0:00  x1   " },
		{ 8, " 0:00  x" },
	};
	resetplayer();
	vtty = vregion = true;
	vwidth = 80;
	statusinit(&tr, true, true);
	statustext("a-rather-long-name-for-a-text.txt", 2, 5, 0, false);
	for (const auto &t : cases) {
		SCOPED_TRACE(t.width);
		char row[256];
		statusline(row, sizeof row, t.width);
		EXPECT_EQ(std::string(row), t.row);
	}
	statusend();
}

// A run in a pipe, as the reader types keys at the readings given: what
// it shows, and what it says on standard error.
static std::string
played(std::vector<std::string> args, const vkey *keys, std::string *said)
{
	resetplayer();
	vkeys = keys;
	fflush(stderr);
	int was = dup(2), fd = open("said", O_WRONLY | O_CREAT | O_TRUNC, 0600);
	dup2(fd, 2);
	close(fd);
	runreader(args);
	fflush(stderr);
	dup2(was, 2);
	close(was);
	*said = readwhole("said");
	return printed();
}

// Q keeps the start of the sentence being typed; --resume starts a
// sentence before it, and says where. A text played to its end forgets
// its place; one changed since starts at its beginning, and says so; q
// and a run without --resume leave the place as it was.
TEST(Resume, QuitAndComeBack)
{
	std::string dir = scratchdir();
	setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
	std::string text = "[c20]", said;
	for (int i = 1; i < 30; i++)
		text += "Sentence number " + std::to_string(i) + " is here. ";
	writefile("r.txt", text);
	const vkey quit[] = { { 300, 'Q' }, { 0, 0 } }, q[] = { { 100, 'q' }, { 0, 0 } };
	std::string shown = played({ "-g", "0", "r.txt" }, quit, &said);
	std::string places = readwhole("state/reader/places");
	size_t at = atol(places.c_str()), typing = shown.rfind(". ") + 2;
	ASSERT_GT(typing, 2u);
	EXPECT_EQ(text.substr(at, shown.size() - typing), shown.substr(typing)) << shown;
	size_t before = text.rfind("Sentence", at - 1);
	// Said once the run is over, with the share of the characters before
	// the place, and kept with the speed.
	std::string share = std::to_string((at - 5) * 100 / (text.size() - 5)) + "%";
	EXPECT_EQ(said, "reader: r.txt: place kept at " + share + "; -r starts a sentence before it\n");
	EXPECT_NE(places.find(" 1 " + share.substr(0, share.size() - 1) + " /"), std::string::npos) << places;

	// q, and a run without --resume, leave it, saying it is there;
	// --resume starts there.
	played({ "-g", "0", "r.txt" }, q, &said);
	EXPECT_EQ(said, "reader: r.txt: a place is kept at " + share + "; -r starts a sentence before it\n");
	EXPECT_EQ(readwhole("state/reader/places"), places);
	// Once a run, the text cut short and played again.
	const vkey skip[] = { { 50, 'n' }, { 400, 'q' }, { 0, 0 } };
	played({ "-g", "0", "r.txt", "r.txt" }, skip, &said);
	EXPECT_EQ(said, "reader: r.txt: a place is kept at " + share + "; -r starts a sentence before it\n");
	EXPECT_EQ(readwhole("state/reader/places"), places);
	shown = played({ "-r", "-g", "0", "r.txt" }, q, &said);
	EXPECT_EQ(shown, text.substr(before, shown.size()));
	// Of the characters, the bracket left out.
	EXPECT_EQ(said, "reader: r.txt: resumed at " + std::to_string((before - 5) * 100 / (text.size() - 5)) + "%\n");
	EXPECT_EQ(readwhole("state/reader/places"), places);

	// To its end: forgotten.
	shown = played({ "-r", "-g", "0", "r.txt" }, nullptr, &said);
	EXPECT_EQ(shown, text.substr(before));
	EXPECT_EQ(readwhole("state/reader/places"), "");

	// Changed: from the beginning, said, and forgotten.
	played({ "-g", "0", "r.txt" }, quit, &said);
	writefile("r.txt", text + "One more.");
	shown = played({ "-r", "-g", "0", "r.txt" }, q, &said);
	EXPECT_EQ(shown, text.substr(5, shown.size()));
	EXPECT_EQ(said, "reader: r.txt: changed since its place was kept; it starts at the beginning\n");
	EXPECT_EQ(readwhole("state/reader/places"), "");
	unsetenv("XDG_STATE_HOME");
}

// The speed is kept with the place, and --resume plays at it unless -s
// says otherwise; a line of the older form, without a speed, resumes at
// the speed given.
TEST(Resume, AtTheSpeedKept)
{
	std::string dir = scratchdir();
	setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
	std::string text = "[c100]", said;
	for (int i = 1; i < 30; i++)
		text += "Sentence " + std::to_string(i) + ". ";
	writefile("r.txt", text);
	// At 2, then + makes it 2.5: kept at 2.5.
	const vkey quit[] = { { 100, '+' }, { 300, 'Q' }, { 0, 0 } }, q[] = { { 400, 'q' }, { 0, 0 } };
	played({ "-s", "2", "-g", "0", "r.txt" }, quit, &said);
	std::string places = readwhole("state/reader/places");
	EXPECT_NE(places.find(" 2.5 "), std::string::npos) << places;
	static const struct {
		const char *name;
		std::vector<std::string> args;
		bool old;             // the line without its speed
		int per;              // characters shown in 400 ticks, give or take one
	} cases[] = {
		{ "kept", { "-r", "-g", "0", "r.txt" }, false, 400 * 25 / 91 },
		{ "-s wins", { "-r", "-s", "0.5", "-g", "0", "r.txt" }, false, 400 * 5 / 91 },
		{ "an older line", { "-r", "-g", "0", "r.txt" }, true, 400 * 10 / 91 },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		std::string line = places;
		if (t.old) {
			size_t path = line.find(" /");
			size_t speed = line.rfind(' ', line.rfind(' ', path - 1) - 1);
			line.erase(speed, path - speed);
		}
		writefile("state/reader/places", line);
		std::string shown = played(t.args, q, &said);
		EXPECT_NEAR((double)shown.size(), t.per, 1.5) << shown;
		EXPECT_EQ(said.rfind("reader: r.txt: resumed at ", 0), 0u) << said;
	}
	unsetenv("XDG_STATE_HOME");
}

// Q in the gap after a text quits before the next has shown anything:
// the place kept for the next stays as it was.
TEST(Resume, QuitInTheGap)
{
	std::string dir = scratchdir();
	setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
	std::string said, b = "[c20]";
	for (int i = 1; i < 10; i++)
		b += "Sentence " + std::to_string(i) + ". ";
	writefile("a.txt", "[c20]Some text. More text.");
	writefile("b.txt", b);
	const vkey inb[] = { { 60, 'Q' }, { 0, 0 } };
	played({ "-g", "0", "b.txt" }, inb, &said);
	std::string places = readwhole("state/reader/places");
	ASSERT_NE(places, "");
	const vkey ingap[] = { { 120, 'Q' }, { 0, 0 } };   // a ends at 39, b starts at 221
	EXPECT_EQ(played({ "-g", "2000", "a.txt", "b.txt" }, ingap, &said), "Some text. More text.");
	EXPECT_EQ(readwhole("state/reader/places"), places);
	unsetenv("XDG_STATE_HOME");
}

// The UTF-8 text u stored as code, by iconv.
static std::string
encoded(const std::string &u, const char *code)
{
	std::string out(u.size() * 2, 0);
	iconv_t cd = iconv_open(code, "UTF-8");
	char *ip = (char *)u.data(), *op = &out[0];
	size_t il = u.size(), ol = out.size();

	EXPECT_NE(iconv(cd, &ip, &il, &op, &ol), (size_t)-1);
	iconv_close(cd);
	out.resize(out.size() - ol);
	return out;
}

// The characters of the UTF-8 text u before its byte n, brackets left out.
static int64_t
charsto(const std::string &u, size_t n)
{
	int64_t k = 0;
	bool in = false;

	for (size_t i = 0; i < n && i < u.size(); i++) {
		in = (in || u[i] == '[') && u[i] != ']';
		k += !in && u[i] != ']' && ((unsigned char)u[i] & 0xc0) != 0x80;
	}
	return k;
}

// A text resumes where Q left it however it is stored: UTF-16 is read on
// to the place, one past its size in bytes included. What is said is the
// share of the characters before where play starts, and the status line
// shows the same.
TEST(Resume, EveryEncoding)
{
	static const struct {
		const char *code, *mark;
	} cases[] = {
		{ "UTF-8", "" },
		{ "UTF-16LE", "\xff\xfe" },
		{ "UTF-16BE", "\xfe\xff" },
	};
	std::string dir = scratchdir();
	setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
	// Wide in UTF-8: three bytes a character against UTF-16's two.
	std::string u = "[c20]\U0001F600 \u00e9 and more. ";
	for (int i = 0; i < 12; i++)
		u += "\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57\u6f22\u5b57. ";
	const vkey quit[] = { { 380, 'Q' }, { 0, 0 } }, q[] = { { 40, 'q' }, { 0, 0 } },
		   paused[] = { { 0, ' ' }, { 40, 'q' }, { 0, 0 } };
	for (const auto &t : cases) {
		SCOPED_TRACE(t.code);
		std::string stored = t.mark + encoded(u, t.code), said;
		unlink("state/reader/places");
		writefile("r.txt", stored);
		std::string shown = played({ "-g", "0", "r.txt" }, quit, &said);
		size_t at = atol(readwhole("state/reader/places").c_str()), typing = shown.rfind(". ") + 2;
		ASSERT_GT(typing, 2u);
		EXPECT_EQ(u.substr(at, shown.size() - typing), shown.substr(typing)) << shown;
		if (*t.mark) {
			EXPECT_GT(at, stored.size());
		}
		size_t before = u.rfind(". ", at - 3) + 2;
		int64_t share = charsto(u, before) * 100 / charsto(u, u.size());

		shown = played({ "-r", "-g", "0", "r.txt" }, q, &said);
		EXPECT_GT(shown.size(), 20u);
		EXPECT_EQ(shown, u.substr(before, shown.size()));
		EXPECT_EQ(said, "reader: r.txt: resumed at " + std::to_string(share) + "%\n");

		onterminal();
		vkeys = paused;
		runreader({ "-r", "--status", "-g", "0", "r.txt" });
		// Paused at once, on the share of what was shown by then.
		std::string typed = printed();
		typed.erase(std::remove(typed.begin(), typed.end(), '\n'), typed.end());
		ASSERT_FALSE(samples.empty());
		EXPECT_EQ(samples[0].percent, (charsto(u, before) + charsto(typed, -1)) * 100 / charsto(u, u.size()));
	}
	unsetenv("XDG_STATE_HOME");
}

// A place that is no place of its text, as one inside a scrambled text's
// key, inside a bracket or a character, or past the end, is a damaged
// line: said, passed over and forgotten; the text starts at its
// beginning.
TEST(Resume, NoPlace)
{
	static const struct {
		const char *name;
		bool scrambled;
		long at;   // -1: past the end, -2: inside the é
	} cases[] = {
		{ "in a scrambled text's key", true, 1 },
		{ "at the end of its key", true, 9 },
		{ "in a bracket", false, 3 },
		{ "in a character", false, -2 },
		{ "past the end", false, -1 },
	};
	std::string dir = scratchdir(), said;
	setenv("XDG_STATE_HOME", (dir + "/state").c_str(), 1);
	std::string text = "[c20]A first one here. \u00e9 is in the second. And the third.";
	writefile("p.txt", text);
	ASSERT_EQ(system(PACEKIT_BIN " scramble -o s.txt p.txt"), 0);
	const vkey quit[] = { { 60, 'Q' }, { 0, 0 } }, q[] = { { 100, 'q' }, { 0, 0 } };
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		const char *name = t.scrambled ? "s.txt" : "p.txt";
		unlink("state/reader/places");
		played({ "-g", "0", name }, quit, &said);
		std::string line = readwhole("state/reader/places");
		ASSERT_NE(line, "");
		long at = t.at >= 0 ? t.at : t.at == -1 ? (long)text.size() + 1 : (long)text.find("\u00e9") + 1;
		writefile("state/reader/places", std::to_string(at) + line.substr(line.find(' ')));
		saiddamaged = false;
		std::string shown = played({ "-r", "-g", "0", name }, q, &said);
		EXPECT_EQ(said, "reader: " + dir + "/state/reader/places:1: a damaged line is ignored\n");
		EXPECT_EQ(shown, text.substr(5, shown.size()));
		EXPECT_GT(shown.size(), 0u);
		EXPECT_EQ(readwhole("state/reader/places"), "");
	}
	unsetenv("XDG_STATE_HOME");
}
