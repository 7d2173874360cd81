// Hands an address to the user's default browser on Windows.
// System libraries: shell32 (ShellExecuteW).
#include "Platform/Shell.h"
#include "Platform/win32/WinCommon.h"

#include <shellapi.h>

namespace kelmarn::platform {

bool openUrlInBrowser(const std::string& url) {
    const HINSTANCE result =
        ShellExecuteW(nullptr, L"open", win32::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
    // Values above 32 mean success.
    return reinterpret_cast<intptr_t>(result) > 32;
}

}  // namespace kelmarn::platform
