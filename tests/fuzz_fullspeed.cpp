// A libFuzzer target that plays each input at full speed, as the player
// and as pacekit play, and a step a character, and aborts when they show
// different bytes: in every look, from a file and as the built-in text,
// with the input at each place of a block and across the end of the
// file's first read. The first byte chooses how: its bits 0 to 2 the look,
// 3 a file, 4 and 5 the width of vector it is shown in, 6 and 7 the plain
// bytes before it.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "fake.h"
#include "platform.h"
#include "present.h"
#include "platform_virtual.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	unsigned how = data[0];
	std::string text((const char *)data + 1, size - 1);
	// Plain bytes before it: none, a few, or up to the end of a read.
	const size_t pads[4] = { 0, 7, 13, firstread - std::min<size_t>(text.size(), 32) };
	text.insert(0, pads[how >> 6], 'p');
	int look = (how & 7) % nlooks;
	bool file = how & 8;
	static const std::vector<int> vecs = vectors();
	presentvec = vecs[(how >> 4 & 3) % vecs.size()];
	std::string steps = shownby(text, look, file, by_steps);
	if (shownby(text, look, file, by_player) != steps || shownby(text, look, file, by_pacekit) != steps)
		abort();
	return 0;
}
