# Turns a file into a C++ source that holds it as bytes with a NUL after the end, so a
# text file can be used as a C string:
#   const char* const kEmbedded<NAME>;  const size_t kEmbedded<NAME>Size;
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _hex_len)
math(EXPR _size "${_hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
file(WRITE "${OUTPUT}.tmp" "// Generated from ${INPUT_NAME} at build time. Do not edit.
#include \"DesktopLauncher/EmbeddedPage.h\"
namespace kelmarn::desktop {
namespace {
const unsigned char kBytes[] = {${_bytes}0x00};
}
const char* const kEmbedded${NAME} = reinterpret_cast<const char*>(kBytes);
const size_t kEmbedded${NAME}Size = ${_size};
}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
