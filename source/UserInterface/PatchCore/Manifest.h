// The release manifest (manifest2.json) and its reader. The document is read by a
// small scanner of our own whose rules define what is accepted: keys are found by
// their quoted text (first match wins), object and array bounds by counting brackets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "PatchCore/GamePaths.h"

namespace kelmarn::patchcore {

// The only platform key the launcher reads.
inline constexpr const char kPlatformName[] = "windows";
inline constexpr const char kManifestFileName[] = "manifest2.json";
// The largest manifest download accepted: 64 MiB, about five times a manifest of
// 100,000 files (13 MB); the text is read into memory whole.
inline constexpr int64_t kManifestMaxBytes = 64 * 1024 * 1024;

struct ManifestFile {
    std::string path;    // relative to the game root, separators and case as written
    std::string sha256;  // digest text, compared byte for byte
    int64_t size = 0;
};

struct Manifest {
    bool ok = false;  // at least one file entry survived all filtering
    std::string version;
    int32_t build = 0;  // low 32 bits of the number read
    std::string cdn;    // base URL of the objects; empty means the patch server
    uint64_t serial = 0;  // signed releases: grows with every release
    int64_t expires = 0;  // signed releases: UTC seconds after which it is refused
    std::string entry;  // game executable name
    std::string launcherVersion;
    std::string launcherSha256;
    int64_t launcherSize = 0;
    std::string apkSha256;
    int64_t apkSize = 0;
    std::string versionName;
    int64_t versionCode = 0;
    int64_t minimumVersionCode = 0;
    std::vector<ManifestFile> files;   // "common" then "windows", one entry per path
    std::vector<std::string> removes;  // merged, duplicates dropped
};

// Fetches patchBaseUrl() + "manifest2.json" into rootDir + "/manifest2.json.dl",
// keeps it as rootDir + "/manifest2.json" when the download succeeded, and parses
// the local copy (the previous one when offline). Never throws; failure is ok == false.
// A build with release keys takes the keyed path (ReleaseSignature.h) instead.
Manifest loadManifest(const std::string& rootDir);

// Parses a manifest text (what loadManifest does after the download), logging as
// loadManifest does. An empty text gives the default record.
Manifest parseManifestText(const std::string& text);

}  // namespace kelmarn::patchcore
