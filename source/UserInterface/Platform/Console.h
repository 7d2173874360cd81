// The process's standard output, used for progress when the launcher runs without a window.
#pragma once

#include <string>

namespace kelmarn::platform {

bool stdoutIsTerminal();
void writeStdout(const std::string& text);

}  // namespace kelmarn::platform
