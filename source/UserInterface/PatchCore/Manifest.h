// The release manifest (manifest2.json) and its reader. The document is read by a
// small scanner of our own whose rules define what is accepted: keys are found by
// their quoted text (first match wins), object and array bounds by counting brackets.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <string_view>
#include <vector>

#include "PatchCore/GamePaths.h"

namespace kelmarn::patchcore {

// The only platform key the launcher reads.
inline constexpr const char kPlatformName[] = "windows";
inline constexpr const char kManifestFileName[] = "manifest2.json";
// The largest manifest download accepted: 64 MiB, about five times a manifest of
// 100,000 files (13 MB); the text is read into memory whole.
inline constexpr int64_t kManifestMaxBytes = 64 * 1024 * 1024;

// A text of a file entry, read-only. Entries read from a document refer to the bytes
// of that document, which they keep alive between them: a release of 100,000 files
// costs one buffer instead of two allocations per file. Entries made by hand own a copy
// of their bytes. Either way the bytes are followed by a NUL, so c_str() is free, and
// copies are cheap and safe (they share the bytes).
class ManifestText {
public:
    ManifestText() = default;
    ManifestText(const char* text) : ManifestText(std::string_view(text)) {}
    ManifestText(const std::string& text) : ManifestText(std::string_view(text)) {}
    ManifestText(std::string_view text);
    ManifestText(const ManifestText& other) noexcept;
    ManifestText(ManifestText&& other) noexcept;
    ManifestText& operator=(const ManifestText& other) noexcept;
    ManifestText& operator=(ManifestText&& other) noexcept;
    ~ManifestText();

    const char* c_str() const { return data_; }
    const char* data() const { return data_; }
    size_t size() const { return size_; }
    size_t length() const { return size_; }
    bool empty() const { return size_ == 0; }
    char operator[](size_t i) const { return data_[i]; }
    std::string_view view() const { return std::string_view(data_, size_); }
    operator std::string_view() const { return view(); }
    operator std::string() const { return std::string(data_, size_); }

#define KELMARN_MANIFEST_TEXT_COMPARE(A, B, a, b)                         \
    friend bool operator==(A x, B y) { return std::string_view(a) == std::string_view(b); } \
    friend bool operator!=(A x, B y) { return std::string_view(a) != std::string_view(b); }
    KELMARN_MANIFEST_TEXT_COMPARE(const ManifestText&, const ManifestText&, x.view(), y.view())
    KELMARN_MANIFEST_TEXT_COMPARE(const ManifestText&, const std::string&, x.view(), y)
    KELMARN_MANIFEST_TEXT_COMPARE(const std::string&, const ManifestText&, x, y.view())
    KELMARN_MANIFEST_TEXT_COMPARE(const ManifestText&, std::string_view, x.view(), y)
    KELMARN_MANIFEST_TEXT_COMPARE(std::string_view, const ManifestText&, x, y.view())
    KELMARN_MANIFEST_TEXT_COMPARE(const ManifestText&, const char*, x.view(), y)
    KELMARN_MANIFEST_TEXT_COMPARE(const char*, const ManifestText&, x, y.view())
#undef KELMARN_MANIFEST_TEXT_COMPARE
    friend bool operator<(const ManifestText& a, const ManifestText& b) { return a.view() < b.view(); }
    friend std::string operator+(const std::string& a, const ManifestText& b) { return a + std::string(b); }
    friend std::string operator+(const ManifestText& a, const std::string& b) { return std::string(a) + b; }
    friend std::string operator+(const char* a, const ManifestText& b) { return a + std::string(b); }
    friend std::string operator+(const ManifestText& a, const char* b) { return std::string(a) + b; }
    friend std::ostream& operator<<(std::ostream& out, const ManifestText& text);

    struct Storage;  // shared, counted bytes

private:
    friend class ManifestTextMaker;
    ManifestText(Storage* storage, const char* data, size_t size);
    void release() noexcept;

    const char* data_ = "";
    uint32_t size_ = 0;
    Storage* storage_ = nullptr;
};

struct ManifestFile {
    ManifestText path;    // relative to the game root, separators and case as written
    ManifestText sha256;  // digest text, compared byte for byte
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
// loadManifest does. An empty text gives the default record. The second form keeps the
// given text as the entries' storage instead of copying it.
Manifest parseManifestText(const std::string& text);
Manifest parseManifestText(std::string&& text);

}  // namespace kelmarn::patchcore
