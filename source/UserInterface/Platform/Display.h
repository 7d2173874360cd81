// The display modes the primary screen offers.
#pragma once

#include <cstdint>
#include <vector>

namespace kelmarn::platform {

struct DisplayMode {
    int32_t width = 0;
    int32_t height = 0;
    int32_t bitsPerPixel = 0;
};

// Every mode of the primary output, duplicates included; empty without a display.
std::vector<DisplayMode> listDisplayModes();

}  // namespace kelmarn::platform
