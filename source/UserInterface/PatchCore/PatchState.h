// The patch state cache (patch_state.txt): for each verified file, the digest it had
// together with its size and last-write time, so unchanged files need no hashing.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace kelmarn::patchcore {

inline constexpr const char kPatchStateFileName[] = "patch_state.txt";

struct PatchStateEntry {
    std::string sha256;
    int64_t size = 0;
    int64_t lastWriteTime = 0;  // the file system's native time (ns since the epoch here)
};

// Keyed by the manifest path exactly as written; ordered byte-wise.
using PatchState = std::map<std::string, PatchStateEntry>;

// A missing, unreadable or empty file gives an empty map. Malformed lines are
// skipped; the last line for a path wins.
PatchState loadPatchState(const std::string& rootDir);
// The same rules for a text already in memory.
PatchState parsePatchStateText(const std::string& text);

// Replaces rootDir + "/patch_state.txt" whole (the old file stays when the new one
// cannot be written in full); a failure is logged with its reason.
void savePatchState(const std::string& rootDir, const PatchState& state);

}  // namespace kelmarn::patchcore
