// Helpers shared by the patch engine's own source files (not part of its interface).
#pragma once

namespace kelmarn::patchcore {

// How often a running download job or batch is polled.
inline constexpr int kPollMs = 16;

// Blocks while another download job or batch of the process is still running.
void waitForDownloadIdle();

}  // namespace kelmarn::patchcore
