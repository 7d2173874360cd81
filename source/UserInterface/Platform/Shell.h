// Hands an address to the user's default browser.
#pragma once

#include <string>

namespace kelmarn::platform {

// Returns at once; false when no handler could be started.
bool openUrlInBrowser(const std::string& url);

}  // namespace kelmarn::platform
