// The launcher page built into the executable, shown when neither a local copy nor the
// remote page can be had.
#pragma once

#include <cstddef>

namespace kelmarn::desktop {

extern const char* const kEmbeddedPage;  // UTF-8, NUL-terminated
extern const size_t kEmbeddedPageSize;   // bytes before the NUL

}  // namespace kelmarn::desktop
