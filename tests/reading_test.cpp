// Two texts at once, each through a record and a view of its own: played
// on one virtual clock in the order of their releases, each shows exactly
// the bytes at exactly the times it shows when played alone, moves, draws
// at random, swaying keys and wrapped lines included.
#include <gtest/gtest.h>

#include <string.h>

#include <string>
#include <vector>

#include "fake.h"
#include "keys.h"
#include "pace.h"
#include "place.h"
#include "platform_virtual.h"
#include "present.h"
#include "reading.h"
#include "typed.h"

namespace {

struct runner {
	reading r;
	places pl;
	tfile f;
	view v;
	std::string text;
	int moveat, move;          // the step a move is asked before, and which
	int steps;
	bool done;
	std::vector<release> out;  // what it showed, and when
};

void
begin(runner *u, const std::string &text, unsigned seed, int moveat, int move)
{
	u->text = text;
	u->moveat = moveat;
	u->move = move;
	u->steps = 0;
	u->done = false;
	u->out.clear();
	readingstart(&u->r, seed, u->text.data(), u->text.data() + u->text.size(), &u->f, &u->v);
	placesinit(&u->pl);
	u->r.pl = &u->pl;
	u->r.utf8 = true;
	// A terminal that wraps: what each has of a line is its own.
	presentstart(&u->v, { out_utf8, "", true, true, true });
	startclock(&u->r);
	ASSERT_TRUE(playstart(&u->r, ""));
}

// One step of u, with the move it asks for there; what it shows is its own.
// A move restarts the schedule where the clock stands: it is asked once
// the waits so far are over, at the same reading alone and at once.
void
once(runner *u)
{
	size_t before = released.size();

	if (u->steps++ == u->moveat) {
		settle(&u->r);
		pc.asked[0] = u->move;
		pc.moves = 1;
		pc.again = false;
	}
	if (!playstep(&u->r)) {
		playend(&u->r);
		u->done = true;
	}
	u->out.insert(u->out.end(), released.begin() + before, released.end());
	released.resize(before);
}

std::string
bytes(const std::vector<release> &v)
{
	std::string s;
	for (const release &r : v)
		s += (char)r.c;
	return s;
}

std::vector<int64_t>
ticks(const std::vector<release> &v)
{
	std::vector<int64_t> t;
	for (const release &r : v)
		t.push_back(r.tick);
	return t;
}

}  // namespace

TEST(Reading, TwoAtOnceAsEachAlone)
{
	// One scrambled, with a cycling and a random key; one with a swaying
	// key (on c, read where the step's clock stands), a random one and a
	// cycling list.
	const std::string a = scrambled("K3y-of-9!", "[c40/60/80E w120/40R]One two three. Four five six.\n"
		"Seven eight nine. Ten eleven twelve.\n\nThirteen fourteen. Fifteen sixteen.\n");
	const std::string b = "[c50/30/1300S w90/20R b300/500/700E l150]Alpha beta gamma. Delta epsilon zeta. "
		"Eta theta iota.\nKappa lambda mu. Nu xi omicron pi.\n\nRho sigma tau. Upsilon phi.\n";
	static const struct {
		const char *name;
		int amoveat, amove;
		int bmoveat, bmove;
	} cases[] = {
		// name                               a at  a's move          b at  b's move
		{ "no moves",                         -1,   move_none,        -1,   move_none },
		{ "b back a sentence as a steps",     -1,   move_none,        45,   move_sentence },
		{ "b back a paragraph as a steps",    -1,   move_none,        90,   move_paragraph },
		{ "a home, b on a sentence",          70,   move_home,        20,   move_sentenceon },
		{ "a on a paragraph, b home",         10,   move_paragraphon, 100,  move_home },
	};
	static runner ua, ub, alone;
	for (const auto &t : cases) {
		SCOPED_TRACE(t.name);
		// Each alone, from the clock's start.
		std::vector<release> wanta, wantb;
		for (int which = 0; which < 2; which++) {
			resetplayer();
			vtty = true;
			vwidth = 30;
			begin(&alone, which ? b : a, which ? 7 : 3, which ? t.bmoveat : t.amoveat,
				which ? t.bmove : t.amove);
			while (!alone.done)
				once(&alone);
			(which ? wantb : wanta) = alone.out;
		}
		ASSERT_GT(wanta.size(), 100u);
		ASSERT_GT(wantb.size(), 100u);
		// Both at once: the one whose next release is due first steps.
		resetplayer();
		vtty = true;
		vwidth = 30;
		begin(&ua, a, 3, t.amoveat, t.amove);
		begin(&ub, b, 7, t.bmoveat, t.bmove);
		while (!ua.done || !ub.done)
			once(ub.done || (!ua.done && ua.r.due <= ub.r.due) ? &ua : &ub);
		EXPECT_EQ(bytes(ua.out), bytes(wanta));
		EXPECT_EQ(ticks(ua.out), ticks(wanta));
		EXPECT_EQ(bytes(ub.out), bytes(wantb));
		EXPECT_EQ(ticks(ub.out), ticks(wantb));
	}
}
