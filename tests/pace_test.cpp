// The pace clock: speed, pause, step, skip and quit, on the virtual clock.
// Times are real clock units; [c1000] is 91 units a character at speed 1.
#include <gtest/gtest.h>

#include "driver.h"
#include "fake.h"
#include "pace.h"
#include "platform.h"
#include "platform_virtual.h"

TEST(Pace, KeysWhilePlaying)
{
	static const struct {
		const char *name;
		double speed;
		std::vector<vkey> keys;
		const char *trace;
	} cases[] = {
		{ "as written", 1, {}, "a@91 b@182 c@273 |364" },
		{ "twice as fast", 2, {}, "a@46 b@91 c@137 |182" },
		{ "a key of none of ours", 1, { { 100, 'x' } }, "a@91 b@182 c@273 |364" },
		// The schedule goes on from where the clock stands: no burst,
		// no wait lost or made twice.
		{ "paused from 100 to 300", 1, { { 100, ' ' }, { 300, ' ' } }, "a@91 b@382 c@473 |564" },
		{ "faster at 100", 1, { { 100, '+' } }, "a@91 b@166 c@239 |312" },
		{ "= is +", 1, { { 100, '=' } }, "a@91 b@166 c@239 |312" },
		{ "slower at 100", 1, { { 100, '-' } }, "a@91 b@203 c@317 |430" },
		{ "_ is -", 1, { { 100, '_' } }, "a@91 b@203 c@317 |430" },
		{ "back to the start's speed", 1, { { 100, '+' }, { 200, '0' } }, "a@91 b@166 c@248 |339" },
		{ "back to a starting speed of 2", 2, { { 50, '-' }, { 60, '0' } }, "a@46 b@93 c@139 |184" },
		{ "one step while paused", 1, { { 100, ' ' }, { 150, '.' }, { 400, ' ' } },
			"a@91 b@150 c@491 |582" },
		{ "a step only while paused", 1, { { 100, '.' } }, "a@91 b@182 c@273 |364" },
		{ "the text skipped", 1, { { 100, 'n' } }, "a@91 |100" },
		{ "skipped while paused", 1, { { 100, ' ' }, { 150, 'n' } }, "a@91 |150" },
		{ "quit", 1, { { 100, 'q' } }, "a@91 |100" },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		resetplayer();
		startplay(t.speed, keys_on);
		std::vector<vkey> keys = t.keys;
		keys.push_back({ 0, 0 });
		vkeys = keys.data();
		EXPECT_EQ(playtext("[c1000]abc"), t.trace);
	}
}

// '.' while paused: each press lets the next character go at once, a
// blank and a line end as any other, the markup and pauses before it
// waiting for nothing; then the pause goes on, the clock where that
// character's waits end.
TEST(Pace, StepWhilePaused)
{
	static const struct {
		const char *name;
		const char *text;
		std::vector<vkey> keys;
		const char *trace;
	} cases[] = {
		{ "three presses, three characters", "[c1000]abcd",
			{ { 100, ' ' }, { 150, '.' }, { 160, '.' }, { 170, '.' }, { 400, ' ' } },
			"a@91 b@150 c@160 d@170 |491" },
		{ "three presses in one go", "[c1000]abcd",
			{ { 100, ' ' }, { 150, '.' }, { 150, '.' }, { 150, '.' }, { 400, ' ' } },
			"a@91 b@150 c@150 d@150 |491" },
		{ "a pause, a bracket and a ] pass without their waits", "[c1000]a[p5000]b[c1000]]c",
			{ { 100, ' ' }, { 150, '.' }, { 200, '.' }, { 300, ' ' } }, "a@91 b@150 c@200 |391" },
		{ "a line end is one", "[c1000]a\nb", { { 100, ' ' }, { 150, '.' }, { 400, ' ' } },
			"a@91 \\n@150 b@491 |582" },
		{ "a blank is one", "[c1000]a b", { { 100, ' ' }, { 150, '.' }, { 400, ' ' } },
			"a@91  @150 b@491 |582" },
		{ "at full speed", "a[p1000]bcd", { { 50, ' ' }, { 150, '.' }, { 160, '.' }, { 400, ' ' } },
			"a@0 b@150 c@160 d@400 |400" },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		resetplayer();
		startplay(1, keys_on);
		std::vector<vkey> keys = t.keys;
		keys.push_back({ 0, 0 });
		vkeys = keys.data();
		EXPECT_EQ(playtext(t.text), t.trace);
	}
}

// From 1/16 to 64 times the written pace, and no further.
TEST(Pace, SpeedBounds)
{
	static const struct {
		char key;
		const char *trace;
	} cases[] = {
		{ '+', "a@91 b@102 c@103 |105" },
		{ '-', "a@91 b@1412 c@2868 |4324" },
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.key);
		resetplayer();
		std::vector<vkey> keys(40, vkey{ 100, t.key });
		keys.push_back({ 0, 0 });
		vkeys = keys.data();
		EXPECT_EQ(playtext("[c1000]abc"), t.trace);
	}
}

// n ends the gap after a text too, and the next one starts at once.
TEST(Pace, SkipEndsTheGap)
{
	scratchdir();
	writefile("a.txt", "[c1000]a");
	writefile("b.txt", "b");
	static const struct {
		std::vector<vkey> keys;
		const char *trace;
	} cases[] = {
		{ {}, "a@91 b@455 |819" },
		{ { { 300, 'n' } }, "a@91 b@300 |664" },
	};
	for (const auto &t : cases) {
		resetplayer();
		std::vector<vkey> keys = t.keys;
		keys.push_back({ 0, 0 });
		vkeys = keys.data();
		char a[] = "reader", b[] = "a.txt", c[] = "b.txt";
		char *argv[] = { a, b, c, nullptr };
		reader_main(3, argv);
		EXPECT_EQ(trace(), t.trace);
	}
}
