/*
 * Readies the platform, then exits with the status reader_main returns.
 */
#include "driver.h"
#include "platform.h"

int
main(int argc, char **argv)
{
	platforminit();
	return reader_main(argc, argv);
}
