#include "platform.h"
#include "platform_virtual.h"

int64_t vnow;
int64_t vreads;
int64_t vsleeps;
bool vstop;
int64_t vend;
void (*vsink)(unsigned char c);

void
platforminit()
{
}

int64_t
clockread()
{
	vreads++;
	return vnow;
}

bool
sleepuntil(int64_t tick)
{
	if (vnow < tick) {
		vnow = tick;
		vsleeps++;
	}
	return true;
}

bool
interrupted()
{
	return vstop || (vend && vnow >= vend);
}

void
conout(unsigned char c)
{
	if (vsink)
		vsink(c);
}

void
conwrite(const unsigned char *s, int n)
{
	while (n-- > 0)
		conout(*s++);
}

void
conflush()
{
}
