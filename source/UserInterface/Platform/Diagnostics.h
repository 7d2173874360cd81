// The debugger output channel and the local wall clock, used by the launcher log.
#pragma once

#include <cstddef>

namespace kelmarn::platform {

// Writes the text in one call so concurrent lines never interleave.
void writeDebugOutput(const char* text, size_t length);

struct TimeOfDay {
    int hour = 0;
    int minute = 0;
    int second = 0;
};
TimeOfDay localTimeOfDay();

}  // namespace kelmarn::platform
