// Paths of game files as manifests and releases name them: which may be used at all,
// the one spelling that identifies a file, its place on disk, and the names the
// launcher keeps for itself. The manifest reader, the patch run and the publisher
// share these rules so that they never disagree about which file a path means.
#pragma once

#include <string>
#include <string_view>

namespace kelmarn::patchcore {

// A relative path that stays inside the game root: 1..512 bytes, no leading "/" or
// "\", no drive letter, no control bytes, no ".." segment with either separator.
bool isPathSafe(std::string_view path);

// The one spelling of a path: "\" becomes "/", and "." segments and empty segments
// (doubled separators) are dropped, so "./data//a.bin" and "data\a.bin" are both
// "data/a.bin". A trailing separator stays (it names a folder). Letter case is kept:
// on this file system it makes another file.
std::string canonicalPath(std::string_view path);

// Comparison key for paths of different origins (skip lists, remove lists): the one
// spelling with A-Z turned into a-z, so that no spelling can reach a file that a
// case-insensitive file system would also reach.
std::string normalizePathKey(std::string_view path);

// Whether `path` already is canonicalPath(path): the usual case, checked without a copy.
bool isCanonicalPath(std::string_view path);
// Whether the path already is its own key (the usual case for published manifests),
// so that callers can use it as it stands without building a copy.
bool isNormalizedKey(std::string_view path);

// rootDir + "/" + the path with "\" turned into "/".
std::string toFileSystemPath(const std::string& rootDir, std::string_view relative);
void toFileSystemPath(const std::string& rootDir, std::string_view relative, std::string* out);  // reuses *out

enum class ReservedPath {
    None,
    LauncherOwn,     // markers and bookkeeping: never written or removed for a manifest
    PlayerSettings,  // the player's settings: a release may only supply a first default
};
// Whether a game-relative path names one of the launcher's own files.
ReservedPath reservedPathKind(std::string_view path);
// The same for a path already turned into its key by normalizePathKey.
ReservedPath reservedKeyKind(std::string_view key);

}  // namespace kelmarn::patchcore
