#include <gtest/gtest.h>
#include <math.h>

#include <set>

#include "fake.h"
#include "keys.h"
#include "platform_virtual.h"

static void
setvalues(keydef *k, std::initializer_list<float> v)
{
	k->count = 0;
	k->index = 0;
	for (float x : v)
		k->values[k->count++] = x;
	k->delay = (int32_t)k->values[0];
}

// The schedule is cumulative: each wait ends on the first clock reading at
// or past the sum of all delays since the origin.
TEST(Schedule, WaitsEndOnTheGrid)
{
	static const struct {
		std::vector<int32_t> delays;
		std::vector<int64_t> ends;   // clock after each wt
	} cases[] = {
		{ { 0 }, { 0 } },
		{ { 1 }, { 1 } },                     // 1 ms still needs one unit
		{ { 11 }, { 2 } },                    // 1 unit is 10.98 ms
		{ { 50, 50, 50 }, { 5, 10, 14 } },    // 4.55, 9.1, 13.65 units
		{ { 1000, 1000 }, { 91, 182 } },
		{ { 500, -400, 50 }, { 46, 46, 46 } },   // already past 100 and 150 ms
		{ { -100, 50, 50 }, { 0, 0, 0 } },    // the target was moved back
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(::testing::PrintToString(t.delays));
		resetplayer();
		for (size_t i = 0; i < t.delays.size(); i++) {
			wt(&tr, t.delays[i]);
			settle(&tr);
			EXPECT_EQ(vnow, t.ends[i]) << "after wait " << i;
		}
	}
}

// The clock never goes back, so a schedule already reached needs no new
// reading: a text at full speed reads it only where a wait is due.
TEST(Schedule, ReachedScheduleReadsNoClock)
{
	resetplayer();
	vnow = 500;
	startclock(&tr);
	vreads = 0;
	wt(&tr, 0);
	settle(&tr);
	wt(&tr, -5);
	settle(&tr);
	EXPECT_EQ(vreads, 0);
	EXPECT_EQ(vnow, 500);
	wt(&tr, 20);
	settle(&tr);
	EXPECT_EQ(vreads, 2);   // before and after the sleep
	EXPECT_EQ(vnow, 502);
}

TEST(Schedule, CatchesUpAfterRunningBehind)
{
	resetplayer();
	startclock(&tr);
	vnow = 91;               // printing took a second
	for (int i = 0; i < 10; i++) {
		wt(&tr, 50);           // 500 ms of delays: all already due
		settle(&tr);
	}
	EXPECT_EQ(vnow, 91);
	wt(&tr, 600);                 // 1100 ms: 100.1 units
	settle(&tr);
	EXPECT_EQ(vnow, 101);
}

TEST(Schedule, IsMeasuredFromItsOrigin)
{
	resetplayer();
	vnow = 1000;
	startclock(&tr);
	wt(&tr, 1000);
	settle(&tr);
	EXPECT_EQ(vnow, 1091);
}

// Sums past 2^31 ms neither overflow nor stall.
TEST(Schedule, LongSums)
{
	resetplayer();
	wt(&tr, INT32_MAX);
	wt(&tr, INT32_MAX);
	wt(&tr, INT32_MAX);
	settle(&tr);
	EXPECT_EQ(tr.ttime, 3 * (int64_t)INT32_MAX);
	EXPECT_EQ(vnow, (3 * (int64_t)INT32_MAX * 91 + 999) / 1000);
	wt(&tr, INT32_MIN);
	wt(&tr, 1);
	settle(&tr);
	EXPECT_EQ(vnow, (3 * (int64_t)INT32_MAX * 91 + 999) / 1000);
}

// An endless run of large delays saturates the schedule instead of
// overflowing it, either way, and comes back from the far end at once.
TEST(Schedule, Saturates)
{
	for (int32_t d : { INT32_MIN, INT32_MAX }) {
		SCOPED_TRACE(d);
		resetplayer();
		startclock(&tr);
		for (int i = 0; i < (1 << 22); i++)
			wt(&tr, d);
		EXPECT_EQ(std::abs(tr.ttime), (int64_t)1 << 52);
		wt(&tr, d < 0 ? INT32_MAX : -INT32_MAX);
		settle(&tr);
		EXPECT_EQ(std::abs(tr.ttime), ((int64_t)1 << 52) - INT32_MAX);
		EXPECT_EQ(vnow, d < 0 ? 0 : (((int64_t)1 << 52) * 91 + 999) / 1000);
	}
}

// Waits with nothing shown between them cost one sleep, and still end no
// earlier than the first of them would have.
TEST(Schedule, WaitsWithNothingBetweenSleepOnce)
{
	resetplayer();
	startclock(&tr);
	vsleeps = 0;
	wt(&tr, 45);
	wt(&tr, 250);
	wt(&tr, -100);
	settle(&tr);
	EXPECT_EQ(vnow, 27);      // 295 ms
	EXPECT_EQ(vsleeps, 1);
	wt(&tr, 500);                  // 695 ms
	wt(&tr, -600);                 // back to 95 ms, but 695 was waited for
	settle(&tr);
	EXPECT_EQ(vnow, 64);
}

TEST(Getfunc, OnlyERS)
{
	for (int c = 0; c < 256; c++) {
		void (*f)(reading *, keydef *) = getfunc(c);
		if (c == 'E')
			EXPECT_EQ(f, env_func);
		else if (c == 'R')
			EXPECT_EQ(f, rand_func);
		else if (c == 'S')
			EXPECT_EQ(f, sin_func);
		else
			EXPECT_EQ(f, nullptr) << c;
	}
}

TEST(Modulators, EnvelopeCycles)
{
	keydef k = {};
	setvalues(&k, { 100, 200, 300 });
	std::vector<int32_t> got;
	for (int i = 0; i < 7; i++) {
		env_func(&tr, &k);
		got.push_back(k.delay);
	}
	EXPECT_EQ(got, (std::vector<int32_t>{ 100, 200, 300, 100, 200, 300, 100 }));
}

// A list too short for the modulator, or one that would divide by zero,
// leaves the delay as it is.
TEST(Modulators, ShortListsKeepTheDelay)
{
	static const struct {
		void (*func)(reading *, keydef *);
		std::vector<float> values;
	} cases[] = {
		{ env_func, { 70 } },
		{ rand_func, { 70 } },
		{ rand_func, { 70, 0 } },
		{ sin_func, { 70 } },
		{ sin_func, { 70, 40 } },
		{ sin_func, { 70, 40, 0 } },
	};
	resetplayer();
	vnow = 1234;
	for (const auto &t : cases) {
		SCOPED_TRACE(::testing::PrintToString(t.values));
		keydef k = {};
		for (float v : t.values)
			k.values[k.count++] = v;
		k.delay = 70;
		for (int i = 0; i < 5; i++) {
			t.func(&tr, &k);
			EXPECT_EQ(k.delay, 70);
		}
	}
}

TEST(Modulators, RandomSpread)
{
	keydef k = {};
	std::set<int32_t> seen;

	resetplayer();
	setvalues(&k, { 100, 20 });
	for (int i = 0; i < 4000; i++) {
		rand_func(&tr, &k);
		seen.insert(k.delay);
	}
	EXPECT_EQ(*seen.begin(), 80);
	EXPECT_EQ(*seen.rbegin(), 119);
	EXPECT_EQ(seen.size(), 40u);

	setvalues(&k, { 10, 30 });   // base below spread: negative delays
	int32_t lo = 0;
	for (int i = 0; i < 4000; i++) {
		rand_func(&tr, &k);
		lo = std::min(lo, k.delay);
	}
	EXPECT_EQ(lo, -20);
}

TEST(Modulators, SineFollowsTheRunClock)
{
	keydef k = {};

	resetplayer();
	setvalues(&k, { 60, 40, 2000 });
	static const struct {
		int64_t now;
		int32_t delay;
	} cases[] = {
		{ 0, 60 },
		{ 46, 99 },      // 505 ms: near the crest
		{ 91, 60 },      // 1000 ms: sin(pi) is a hair above zero
		{ 137, 20 },     // 1505 ms: near the trough
	};
	for (const auto &t : cases) {
		SCOPED_TRACE(t.now);
		vnow = t.now;
		tr.clk = 40;    // the text's origin plays no part
		sin_func(&tr, &k);
		EXPECT_EQ(k.delay, t.delay);
	}
}

TEST(Modulators, HugeValuesClamp)
{
	keydef k = {};

	setvalues(&k, { 2147483647.0f, 2147483647.0f });
	rand_func(&tr, &k);
	EXPECT_GE(k.delay, 0);
	setvalues(&k, { 2147483647.0f, 2147483647.0f, 1 });
	vnow = 7;
	sin_func(&tr, &k);
	EXPECT_EQ(ftoi(1e30), INT32_MAX);
	EXPECT_EQ(ftoi(-1e30), INT32_MIN);
	EXPECT_EQ(ftoi(NAN), 0);
	EXPECT_EQ(ftoi(-2.9), -2);
}

// R's draws are a record's own, and the same as random() seeded alike:
// a text seeded as before draws as before.
TEST(Modulators, DrawsAsRandomDoes)
{
	static const unsigned seeds[] = { 0, 1, 2, 7, 12345, 2147483647u, 2147483648u, 4294967295u };
	static reading a, b;

	for (unsigned seed : seeds) {
		SCOPED_TRACE(seed);
		srandom(seed);
		rseed(&a, seed);
		rseed(&b, seed + 1);
		for (int i = 0; i < 2000; i++) {
			rdraw(&b);   // another's draws take none of these
			ASSERT_EQ(rdraw(&a), random()) << "draw " << i;
		}
	}
}
