// Files built into the executable: the launcher page, shown when neither a local copy
// nor the remote page can be had, and the window icon.
#pragma once

#include <cstddef>

namespace kelmarn::desktop {

extern const char* const kEmbeddedPage;  // UTF-8, NUL-terminated
extern const size_t kEmbeddedPageSize;   // bytes before the NUL

extern const char* const kEmbeddedIcon;  // 128x128 PNG
extern const size_t kEmbeddedIconSize;

}  // namespace kelmarn::desktop
