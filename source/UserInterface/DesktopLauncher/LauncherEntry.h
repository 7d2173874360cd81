// Process entry: working directory, single instance, leftover of the last self-update.
#pragma once

#include <string>

namespace kelmarn::desktop {

// The launcher main that the entry hands over to once the single-instance rules allow it.
using LauncherMain = void (*)();

// Runs the whole start-up order and returns the process exit code (always 0).
int runLauncherEntry(const std::string& commandLine, LauncherMain launcherMain);

// Full path of the running executable.
std::string launcherPath();

inline constexpr const char kSingleInstanceName[] = "KelmarnLauncherSingleInstance";
inline constexpr unsigned kUpdatedWaitMs = 8000;

}  // namespace kelmarn::desktop
