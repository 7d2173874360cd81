// The patch state cache (patch_state.txt): for each verified file, the digest it had
// together with its size and last-write time, so unchanged files need no hashing.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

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

// One line of the file as it counts (the rules of parsePatchStateText).
struct PatchStateLine {
    std::string_view path;
    std::string_view sha256;
    int64_t size = 0;
    int64_t lastWriteTime = 0;
};
// Reads rootDir + "/patch_state.txt" piece by piece instead of whole, passing each line
// that counts on in file order (a later line for a path replaces an earlier one). A
// missing file has no lines. False when the file could not be read to its end: what
// was passed on must then be forgotten, as a file that cannot be read counts as empty.
bool readPatchStateLines(const std::string& rootDir, const std::function<void(const PatchStateLine&)>& each);

// Appends one line in the file's format.
void appendPatchStateLine(std::string* text, std::string_view path, std::string_view sha256, int64_t size,
                          int64_t lastWriteTime);
// Writes the file as savePatchState does from `count` lines in path order, the k-th of
// which appendLine(k, &text) appends; only a block of their text is held at a time.
void writePatchStateLines(const std::string& rootDir, size_t count,
                          const std::function<void(size_t, std::string*)>& appendLine);

// Replaces rootDir + "/patch_state.txt" whole (the old file stays when the new one
// cannot be written in full); a failure is logged with its reason.
void savePatchState(const std::string& rootDir, const PatchState& state);

}  // namespace kelmarn::patchcore
