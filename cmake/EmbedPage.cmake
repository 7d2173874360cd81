# Turns the launcher page into a C++ source holding it as one NUL-terminated UTF-8 string.
file(READ "${INPUT}" _hex HEX)
string(LENGTH "${_hex}" _hex_len)
math(EXPR _size "${_hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," _bytes "${_hex}")
file(WRITE "${OUTPUT}.tmp" "// Generated from launcher/index.html at build time. Do not edit.
#include \"DesktopLauncher/EmbeddedPage.h\"
namespace kelmarn::desktop {
namespace {
const unsigned char kPageBytes[] = {${_bytes}0x00};
}
const char* const kEmbeddedPage = reinterpret_cast<const char*>(kPageBytes);
const size_t kEmbeddedPageSize = ${_size};
}
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
