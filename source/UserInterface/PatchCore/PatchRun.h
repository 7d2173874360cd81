// The patch run: brings the game folder in line with a parsed manifest (check,
// download, verify, move into place, remove) and saves the state cache.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PatchCore/ContentObjects.h"
#include "PatchCore/GamePaths.h"
#include "PatchCore/Manifest.h"

namespace kelmarn::patchcore {

// Status texts of the phases, as the progress callback receives them.
inline constexpr const char kStatusChecking[] = "Dosyalar denetleniyor";
inline constexpr const char kStatusDownloading[] = "Dosyalar iniyor";
inline constexpr const char kStatusVerifying[] = "Dogrulaniyor";
inline constexpr const char kStatusReady[] = "Hazir";

struct PatchOptions {
    std::string rootDir = ".";           // never empty
    bool repair = false;                 // hash every file, trust nothing of the state cache
    std::vector<std::string> skipPaths;  // never checked, downloaded or deleted (any case, either separator)
    PatchProgress progressCallback = nullptr;
};

struct PatchResult {
    bool ok = false;  // false only when the manifest was not valid
    int32_t updated = 0;
    int32_t failed = 0;
    int32_t removed = 0;
};

// Blocks until the run is over; progress is reported on the calling thread.
// Must not overlap another download of the launcher (one job or batch at a time).
PatchResult runPatch(const Manifest& manifest, const PatchOptions& options);

}  // namespace kelmarn::patchcore
