# Writes the text IN, byte for byte, as the C++ source OUT: an array that
# ends in one NUL, which mainstring points to.
#   cmake -DIN=text.txt -DOUT=comp.cpp -P embed.cmake
file(READ "${IN}" hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REPEAT "0x..," 16 row)
string(REGEX REPLACE "(${row})" "\\1\n" bytes "${bytes}")
file(WRITE "${OUT}" "// Made from ${IN} at build time.
#include \"source.h\"

static const unsigned char text[] = {
${bytes}
0x00 };

const char *mainstring = (const char *)text;
const char *mainend = (const char *)text + sizeof text - 1;
")
