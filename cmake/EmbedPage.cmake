# Turns the launcher page into a C++ source holding it as one NUL-terminated UTF-8 string.
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _hex_len)
math(EXPR _size "${_hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
string(REGEX REPLACE "((0x..,){24})" "\\1\n" _bytes "${_bytes}")
file(WRITE "${OUTPUT}.tmp" "// Generated from launcher/index.html at build time. Do not edit.
#include <cstddef>
namespace kelmarn::desktop {
extern const char kEmbeddedPage[] = {
${_bytes}0x00};
extern const size_t kEmbeddedPageSize = ${_size};
}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
