#include "Platform/Diagnostics.h"

#include <ctime>
#include <unistd.h>

namespace kelmarn::platform {

void writeDebugOutput(const char* text, size_t length) {
    // One write per line: the kernel keeps it whole against other threads' lines.
    ssize_t ignored = write(STDERR_FILENO, text, length);
    (void)ignored;
}

TimeOfDay localTimeOfDay() {
    time_t now = time(nullptr);
    tm local{};
    localtime_r(&now, &local);
    return TimeOfDay{local.tm_hour, local.tm_min, local.tm_sec};
}

}  // namespace kelmarn::platform
