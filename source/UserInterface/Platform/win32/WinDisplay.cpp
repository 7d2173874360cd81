// Display modes of the primary screen on Windows.
// System libraries: user32 (EnumDisplaySettingsW).
#include "Platform/Display.h"
#include "Platform/win32/WinCommon.h"

namespace kelmarn::platform {

std::vector<DisplayMode> listDisplayModes() {
    std::vector<DisplayMode> modes;
    DEVMODEW mode{};
    mode.dmSize = sizeof(mode);
    // Mode numbers 0, 1, 2, ... until the call fails; the record is reused between calls.
    for (DWORD number = 0; EnumDisplaySettingsW(nullptr, number, &mode); ++number) {
        modes.push_back(DisplayMode{static_cast<int32_t>(mode.dmPelsWidth), static_cast<int32_t>(mode.dmPelsHeight),
                                    static_cast<int32_t>(mode.dmBitsPerPel)});
    }
    return modes;
}

}  // namespace kelmarn::platform
