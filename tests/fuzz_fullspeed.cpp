// A libFuzzer target that plays each input twice, at full speed and a
// step a character, and aborts when the two show different bytes: in every
// look, from a file and as the built-in text, with the input at each place
// of a block and across the end of the file's first read. The first byte
// chooses how, and the widths of vector it is shown in.
#include <stdint.h>
#include <stdlib.h>

#include <string>

#include "fake.h"
#include "present.h"
#include "platform_virtual.h"

extern "C" int
LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	if (size == 0)
		return 0;
	unsigned how = data[0];
	std::string text((const char *)data + 1, size - 1);
	// Plain bytes before it: up to 14, or up to the end of a read.
	size_t pad = how >> 4;
	if (pad == 15)
		pad = 65536 - std::min<size_t>(text.size(), 32);
	text.insert(0, pad, 'p');
	int look = (how & 7) % nlooks;
	bool file = how & 8;
	static const std::vector<int> vecs = vectors();
	presentvec = vecs[(how >> 4) % vecs.size()];
	std::string fast = shownby(text, look, file, false);
	if (fast != shownby(text, look, file, true))
		abort();
	return 0;
}
