/*
 * Decides which manifest paths may be used, reduces each to one spelling, and builds disk paths
 * and reserved-name checks on that spelling. isPathSafe only filters and never rewrites.
 * canonicalPath turns "\" into "/" and drops "." and empty segments, and normalizePathKey then
 * lowers A-Z on that result. The isOneSpelling checks tell whether either transform would change a
 * path, so callers can skip the copy. Reserved-name lookups compare a normalized key against the
 * two fixed tables by plain equality.
 */
#include "PatchCore/GamePaths.h"

#include <algorithm>
#include <iterator>

namespace kelmarn::patchcore {

namespace {

constexpr size_t kMaxPathBytes = 512;

// Markers that steer the launcher and the files it keeps for itself, with the
// siblings it writes them through.
constexpr std::string_view kLauncherOwnFiles[] = {
    "nopatch",           "launcher_debug.txt",  "launcher_log.txt",   "patch_state.txt",
    "patch_state.txt.new", "manifest2.json",    "manifest2.json.dl",  "manifest2.json.sig",
    "manifest2.json.sig.dl", "manifest2.json.sig.new", "manifest2.json.new",
    "config/config.cfg.new", "language.cvt.new",
};
constexpr std::string_view kPlayerSettingsFiles[] = {"config/config.cfg", "language.cvt"};

// Only A-Z changes, so bytes of 0x80 and above, such as UTF-8 sequences, pass through unchanged.
char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

bool isPathSafe(std::string_view path) {
    if (path.empty() || path.size() > kMaxPathBytes) return false;
    if (path[0] == '/' || path[0] == '\\') return false;
    // Any second byte ':' is refused, so "C:x" is out and so is "a:b".
    if (path.size() >= 2 && path[1] == ':') return false;
    size_t segmentStart = 0;
    // The loop runs to i == size so that the last segment is checked too: "a/.." reaches i = 4
    // with a segment of length 2 and is refused, while "..." is allowed.
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size()) {
            unsigned char c = static_cast<unsigned char>(path[i]);
            if (c < 0x20) return false;
            if (c != '/' && c != '\\') continue;
        }
        if (i - segmentStart == 2 && path[segmentStart] == '.' && path[segmentStart + 1] == '.') return false;
        segmentStart = i + 1;
    }
    return true;
}

std::string canonicalPath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    size_t segmentStart = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size() && path[i] != '/' && path[i] != '\\') continue;
        const size_t length = i - segmentStart;
        // For "./data//a.bin" the segments ".", "data", "" and "a.bin" give "data/a.bin".
        const bool dropped = length == 0 || (length == 1 && path[segmentStart] == '.');
        if (!dropped) {
            if (!out.empty()) out += '/';
            out.append(path.substr(segmentStart, length));
        }
        segmentStart = i + 1;
    }
    // "data/" names a folder, never the file "data": a trailing separator stays.
    if (!out.empty() && (path.back() == '/' || path.back() == '\\')) out += '/';
    return out;
}

std::string normalizePathKey(std::string_view path) {
    std::string key = canonicalPath(path);
    std::transform(key.begin(), key.end(), key.begin(), lowerAscii);
    return key;
}

namespace {

// No "\", no "." or empty segment except a trailing separator after a real segment, and,
// when `lowerCaseOnly`, no upper-case ASCII letter.
bool isOneSpelling(std::string_view path, bool lowerCaseOnly) {
    size_t segmentStart = 0;
    for (size_t i = 0; i <= path.size(); ++i) {
        if (i < path.size()) {
            const char c = path[i];
            if (c == '\\' || (lowerCaseOnly && c >= 'A' && c <= 'Z')) return false;
            if (c != '/') continue;
        }
        const size_t length = i - segmentStart;
        // An empty segment is allowed only as the trailing separator's, after a real one.
        if (length == 0 && !(i == path.size() && i > 0)) return false;
        if (length == 1 && path[segmentStart] == '.') return false;
        segmentStart = i + 1;
    }
    return true;
}

}  // namespace

bool isCanonicalPath(std::string_view path) { return isOneSpelling(path, false); }

bool isNormalizedKey(std::string_view path) { return isOneSpelling(path, true); }

void toFileSystemPath(const std::string& rootDir, std::string_view relative, std::string* out) {
    out->assign(rootDir);
    *out += '/';
    // Only the part after rootDir is rewritten, so backslashes inside rootDir stay.
    const size_t start = out->size();
    *out += relative;
    std::replace(out->begin() + static_cast<std::ptrdiff_t>(start), out->end(), '\\', '/');
}

std::string toFileSystemPath(const std::string& rootDir, std::string_view relative) {
    std::string path;
    toFileSystemPath(rootDir, relative, &path);
    return path;
}

// Normalizing first makes "Config\Config.CFG" match "config/config.cfg" as PlayerSettings.
ReservedPath reservedPathKind(std::string_view path) { return reservedKeyKind(normalizePathKey(path)); }

ReservedPath reservedKeyKind(std::string_view key) {
    auto named = [key](std::string_view name) { return key == name; };
    if (std::any_of(std::begin(kLauncherOwnFiles), std::end(kLauncherOwnFiles), named)) return ReservedPath::LauncherOwn;
    if (std::any_of(std::begin(kPlayerSettingsFiles), std::end(kPlayerSettingsFiles), named))
        return ReservedPath::PlayerSettings;
    return ReservedPath::None;
}

}  // namespace kelmarn::patchcore
