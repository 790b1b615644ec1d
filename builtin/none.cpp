// A build without a built-in text: the player falls back to the lists.
#include "../reader/source.h"

const char *mainstring = nullptr;
const char *mainend = nullptr;
