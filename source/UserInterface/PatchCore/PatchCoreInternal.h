// Helpers shared by the patch engine's own source files (not part of its interface).
#pragma once

#include <cstddef>
#include <string>

namespace kelmarn::patchcore {

// How often a running download job or batch is polled.
inline constexpr int kPollMs = 16;

// Blocks while another download job or batch of the process is still running.
void waitForDownloadIdle();

// Whole file as bytes; empty when it is missing or cannot be read to its end.
std::string readWholeFile(const std::string& path);

}  // namespace kelmarn::patchcore
