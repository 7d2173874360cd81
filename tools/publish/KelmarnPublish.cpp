// kelmarn-publish: turns a release folder into what the patch server serves:
// manifest2.json and the content-addressed object store f/<digest>.
//
// The launcher reads manifests with a small scanner of its own (first match of a
// quoted key wins, raw strings, bracket counting), so the document is written in
// the one layout that scanner reads back unambiguously, and every manifest is
// parsed again with the launcher's own reader before it is published.
//
// With --sign-key the manifest also carries a release serial and an expiry time and is
// signed (manifest2.json.sig, Ed25519 over its exact bytes). The output folder remembers
// every path published there, so that files leaving the release are removed for players.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "PatchCore/ContentObjects.h"
#include "PatchCore/Manifest.h"
#include "PatchCore/PatchRun.h"
#include "PatchCore/ReleaseSignature.h"
#include "Platform/FileSystem.h"

namespace fs = std::filesystem;
using kelmarn::patchcore::isPathSafe;
using kelmarn::patchcore::normalizePathKey;

namespace {

// Printed to stdout on --help and to stderr when no arguments are given.
const char kUsage[] =
    "usage: kelmarn-publish --release DIR --out DIR [options]\n"
    "       kelmarn-publish keygen KEYFILE\n"
    "  keygen KEYFILE             make an Ed25519 key pair: the private key goes to KEYFILE\n"
    "                             (owner-only, never overwritten), the public key (hex) to stdout\n"
    "  --release DIR              folder holding the game files of the release\n"
    "  --out DIR                  where manifest2.json and f/<digest> are written\n"
    "  --version TEXT             release version\n"
    "  --build N                  build number (0 to 2147483647; the launcher reads no sign)\n"
    "  --cdn URL                  https base URL of the objects (default: the patch server)\n"
    "  --entry NAME               game executable, relative to the game folder\n"
    "  --launcher FILE            launcher build of this release (stored as an object too)\n"
    "  --launcher-version TEXT    its version\n"
    "  --version-name TEXT        platform version name\n"
    "  --version-code N           platform version code\n"
    "  --minimum-version-code N   lowest platform version code still supported\n"
    "  --remove PATH              a file the launcher deletes (repeatable)\n"
    "  --exclude PATH=P1[,P2]     keep PATH (a file, or a folder ending in /) off the\n"
    "                             named platforms (repeatable)\n"
    "  --allow-player-defaults    let the release hold config/config.cfg and language.cvt,\n"
    "                             installed only for players who have none yet\n"
    "  --keep PATH                a file (or a folder ending in /) that stays on players' disks\n"
    "                             after it leaves the release (repeatable)\n"
    "  --sign-key KEYFILE         sign the manifest (manifest2.json.sig) with this private key\n"
    "  --serial N                 release serial (default: the previous release's plus one)\n"
    "  --valid-days N             days until players refuse this release (default 30)\n";

// Every path ever published into an output folder, one per line: paths that leave the
// release go to the remove list of every later manifest.
const char kHistoryFileName[] = "published-paths.txt";

// Filled by parseArguments; publish later extends removes and sets serial and expires. The has*
// flags separate an absent number from an explicit 0 for values that are written only when given.
struct Options {
    std::string releaseDir;
    std::string outDir;
    std::string version;
    bool hasBuild = false;
    int64_t build = 0;
    std::string cdn;
    std::string entry;
    std::string launcherFile;
    std::string launcherVersion;
    std::string versionName;
    bool hasVersionCode = false;
    int64_t versionCode = 0;
    bool hasMinimumVersionCode = false;
    int64_t minimumVersionCode = 0;
    std::vector<std::string> removes;
    std::vector<std::pair<std::string, std::vector<std::string>>> excludes;
    bool allowPlayerDefaults = false;
    std::vector<std::string> keeps;
    std::string signKeyFile;
    bool hasSerial = false;
    uint64_t serial = 0;
    bool hasValidDays = false;
    int64_t validDays = 30;
    int64_t expires = 0;  // set when signing
};

// path is relative to the release root with forward slashes, as it appears in the manifest; source
// is the on-disk path the bytes are read from. sha256 and size are filled in only after scanning
// and validation, and excludedOn never holds a platform twice.
struct ReleaseFile {
    std::string path;
    std::string source;
    std::string sha256;
    int64_t size = 0;
    std::vector<std::string> excludedOn;
};

// Every error path throws this; main catches it, prints the message and exits with 2.
struct Failure {
    std::string message;
};

// Never returns, so callers need no code after a failed check.
[[noreturn]] void fail(const std::string& message) { throw Failure{message}; }

// Text that goes between quotes: the reader takes it raw, so a quote would end it
// early and a backslash would not mean what JSON says it means.
void requirePlainText(const std::string& what, const std::string& value) {
    for (unsigned char c : value) {
        // For example, a version of ab"c would end the manifest string after ab.
        if (c < 0x20 || c == 0x7f || c == '"' || c == '\\') {
            fail(what + " holds a quote, a backslash or a control byte: " + value);
        }
    }
}

// The order is isPathSafe's checks first, then backslashes, then plain-text bytes. Each failure
// names the kind of path from what.
void requireSafePath(const std::string& what, const std::string& path) {
    if (!isPathSafe(path)) {
        fail("unsafe " + what + " path (empty, over 512 bytes, absolute, drive letter, control byte or '..'): " +
             path);
    }
    if (path.find('\\') != std::string::npos) fail(what + " path holds a backslash, which the launcher reads as a folder separator: " + path);
    requirePlainText(what + " path", path);
}

// Rejects empty text, trailing characters such as "12x", values outside long long (ERANGE) and
// values outside lo..hi. For example, --build 2147483648 fails because the range ends at
// INT32_MAX.
int64_t parseNumber(const std::string& flag, const std::string& text, int64_t lo, int64_t hi) {
    errno = 0;
    char* end = nullptr;
    long long value = std::strtoll(text.c_str(), &end, 10);
    if (text.empty() || *end != '\0' || errno == ERANGE || value < lo || value > hi) {
        fail(flag + " needs a whole number from " + std::to_string(lo) + " to " + std::to_string(hi) + ", got '" +
             text + "'");
    }
    return value;
}

// Flags may come in any order. Every flag except --help and --allow-player-defaults takes the next
// argument. A repeated single-valued flag keeps its last value, and repeatable flags accumulate.
// Checks that involve several flags run after the loop.
Options parseArguments(int argc, char** argv) {
    Options o;
    for (int i = 1; i < argc; ++i) {
        const std::string flag = argv[i];
        // Exits at once, before the required-flag and cross-flag checks run on what was given.
        if (flag == "--help" || flag == "-h") {
            std::fputs(kUsage, stdout);
            std::exit(0);
        }
        if (flag == "--allow-player-defaults") {
            o.allowPlayerDefaults = true;
            continue;
        }
        // For example, "--out" as the last argument.
        if (i + 1 >= argc) fail("missing value after " + flag);
        const std::string value = argv[++i];
        if (flag == "--release") o.releaseDir = value;
        else if (flag == "--out") o.outDir = value;
        else if (flag == "--version") o.version = value;
        else if (flag == "--build") { o.hasBuild = true; o.build = parseNumber(flag, value, 0, INT32_MAX); }
        else if (flag == "--cdn") o.cdn = value;
        else if (flag == "--entry") o.entry = value;
        else if (flag == "--launcher") o.launcherFile = value;
        else if (flag == "--launcher-version") o.launcherVersion = value;
        else if (flag == "--version-name") o.versionName = value;
        else if (flag == "--version-code") { o.hasVersionCode = true; o.versionCode = parseNumber(flag, value, 0, INT64_MAX); }
        else if (flag == "--minimum-version-code") { o.hasMinimumVersionCode = true; o.minimumVersionCode = parseNumber(flag, value, 0, INT64_MAX); }
        else if (flag == "--remove") o.removes.push_back(value);
        else if (flag == "--keep") o.keeps.push_back(value);
        else if (flag == "--sign-key") o.signKeyFile = value;
        else if (flag == "--serial") {
            o.hasSerial = true;
            // The launcher reads the serial as 64 unsigned bits; 0 is "unsigned release".
            if (value.empty() || value[0] == '-') fail("--serial needs a whole number from 1 to 18446744073709551615");
            errno = 0;
            char* end = nullptr;
            o.serial = std::strtoull(value.c_str(), &end, 10);
            // Trailing text, overflow and 0 all fail; 0 is refused because it means an unsigned
            // release.
            if (*end != '\0' || errno == ERANGE || o.serial == 0) fail("--serial needs a whole number from 1 to 18446744073709551615, got '" + value + "'");
        }
        else if (flag == "--valid-days") { o.hasValidDays = true; o.validDays = parseNumber(flag, value, 1, 36500); }
        else if (flag == "--exclude") {
            // For example, "data/maps/=android,ios" gives the path "data/maps/" and the platforms
            // android and ios. An empty path ("=x") or an empty list ("a=") is refused.
            size_t eq = value.find('=');
            if (eq == std::string::npos || eq == 0 || eq + 1 == value.size()) fail("--exclude needs PATH=PLATFORM[,PLATFORM...]");
            std::vector<std::string> platforms;
            size_t start = eq + 1;
            for (;;) {
                size_t comma = value.find(',', start);
                std::string name = value.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
                // This also catches "a=x,,y" and a trailing comma.
                if (name.empty()) fail("--exclude has an empty platform name: " + value);
                requirePlainText("platform name", name);
                platforms.push_back(name);
                if (comma == std::string::npos) break;
                start = comma + 1;
            }
            // The path itself is checked later in applyExcludes, where a folder pattern is treated
            // differently.
            o.excludes.emplace_back(value.substr(0, eq), platforms);
        } else {
            fail("unknown option " + flag);
        }
    }
    if (o.releaseDir.empty() || o.outDir.empty()) fail("--release and --out are required");
    if (!o.launcherVersion.empty() && o.launcherFile.empty()) fail("--launcher-version needs --launcher");
    if (!o.cdn.empty() && o.cdn.rfind("https://", 0) != 0) fail("--cdn must be an https:// URL: " + o.cdn);
    requirePlainText("--version", o.version);
    requirePlainText("--cdn", o.cdn);
    requirePlainText("--launcher-version", o.launcherVersion);
    requirePlainText("--version-name", o.versionName);
    // An empty entry is allowed and is simply left out of the manifest.
    if (!o.entry.empty()) requireSafePath("--entry", o.entry);
    if (o.signKeyFile.empty() && (o.hasSerial || o.hasValidDays)) fail("--serial and --valid-days need --sign-key");
    for (const std::string& k : o.keeps) {
        requireSafePath("--keep", k);
    }
    return o;
}

// Uses forward slashes on every system, so the same release gives the same paths on Windows and
// elsewhere.
std::string relativeSlashPath(const fs::path& file, const fs::path& root) {
    return file.lexically_relative(root).generic_string();
}

std::vector<ReleaseFile> scanRelease(const Options& o) {
    std::error_code ec;
    // Both folders are made absolute and normalized lexically, so the inside-check below compares
    // text and does not resolve links.
    const fs::path root = fs::absolute(o.releaseDir, ec).lexically_normal();
    if (!fs::is_directory(root, ec)) fail("release folder not found: " + o.releaseDir);
    const fs::path out = fs::absolute(o.outDir, ec).lexically_normal();
    const std::string outRel = out.lexically_relative(root).generic_string();
    // Release /r with out /r/pub gives "pub" and fails; out /r gives "." and fails; out /x gives
    // "../x" and passes. An empty result, where no relative path exists, also passes.
    if (outRel == "." || (!outRel.empty() && outRel.rfind("..", 0) != 0)) {
        fail("--out must not lie inside the release folder");
    }

    std::vector<ReleaseFile> files;
    // The iterator reports errors through ec; ec is checked on every step and again after the
    // loop.
    for (fs::recursive_directory_iterator it(root, ec), end; it != end; it.increment(ec)) {
        if (ec) fail("cannot read the release folder: " + ec.message());
        if (it->is_directory(ec)) continue;
        const std::string rel = relativeSlashPath(it->path(), root);
        // Anything that is neither a directory nor a regular file stops the publish rather than
        // being skipped.
        if (!it->is_regular_file(ec)) fail("not a regular file: " + rel);
        requireSafePath("release file", rel);
        ReleaseFile file;
        file.path = rel;
        file.source = it->path().string();
        files.push_back(std::move(file));
    }
    if (ec) fail("cannot read the release folder: " + ec.message());
    if (files.empty()) fail("the release folder holds no files");
    // Byte order, so the same release always gives the same manifest.
    std::sort(files.begin(), files.end(), [](const ReleaseFile& a, const ReleaseFile& b) { return a.path < b.path; });

    std::map<std::string, std::string> keys;  // normalized key -> path
    for (const ReleaseFile& f : files) {
        // Two paths whose normalized keys collide fail. Because the list is sorted, the earlier
        // one in byte order is named first.
        auto [at, fresh] = keys.emplace(normalizePathKey(f.path), f.path);
        if (!fresh) fail("two files differ only in letter case: " + at->second + " and " + f.path);
    }
    for (const ReleaseFile& f : files) {
        const std::string key = normalizePathKey(f.path);
        // The launcher downloads a file into its name + ".tmp" before moving it into place.
        if (keys.count(key + ".tmp")) fail("file " + keys[key + ".tmp"] + " would be overwritten while " + f.path + " is downloaded");
        switch (kelmarn::patchcore::reservedPathKind(f.path)) {
            case kelmarn::patchcore::ReservedPath::None: break;
            case kelmarn::patchcore::ReservedPath::LauncherOwn:
                fail("the launcher keeps its own " + f.path +
                     " in the game folder and never installs it from a release; remove it from the release folder");
            // Player settings files stay in the release only with --allow-player-defaults;
            // launcher-owned files never do.
            case kelmarn::patchcore::ReservedPath::PlayerSettings:
                if (!o.allowPlayerDefaults) {
                    fail("the release holds the player's settings file " + f.path +
                         ", which the launcher installs only for players who have none; pass --allow-player-defaults "
                         "to ship it as a first default, or remove it from the release folder");
                }
                break;
        }
    }
    return files;
}

// A pattern ending in / matches every file whose path starts with it; any other pattern must equal
// a path exactly. Patterns that match the same file merge their platforms.
void applyExcludes(const Options& o, std::vector<ReleaseFile>* files) {
    for (const auto& [pattern, platforms] : o.excludes) {
        const bool folder = pattern.back() == '/';
        // A folder pattern is not path-checked; it can only match by being a prefix of a release
        // path that was already checked, and one that matches nothing fails below.
        if (!folder) requireSafePath("--exclude", pattern);
        bool matched = false;
        for (ReleaseFile& f : *files) {
            if (folder ? f.path.rfind(pattern, 0) == 0 : f.path == pattern) {
                matched = true;
                for (const std::string& p : platforms) {
                    if (std::find(f.excludedOn.begin(), f.excludedOn.end(), p) == f.excludedOn.end()) {
                        f.excludedOn.push_back(p);
                    }
                }
            }
        }
        if (!matched) fail("--exclude matches no file of the release: " + pattern);
    }
}

// Each remove is checked against the release using normalized keys, so a case variant of a release
// file also fails. Duplicates are compared by exact text.
void checkRemoves(const Options& o, const std::vector<ReleaseFile>& files) {
    std::set<std::string> listed;
    for (const ReleaseFile& f : files) listed.insert(normalizePathKey(f.path));
    std::set<std::string> seen;
    for (const std::string& r : o.removes) {
        requireSafePath("--remove", r);
        // The launcher refuses to delete a file that the manifest still lists.
        if (listed.count(normalizePathKey(r))) fail("--remove names a file of the release: " + r);
        if (!seen.insert(r).second) fail("--remove given twice: " + r);
        if (kelmarn::patchcore::reservedPathKind(r) != kelmarn::patchcore::ReservedPath::None)
            fail("--remove names a file the launcher never deletes for a release (its own or the player's): " + r);
    }
}

void copyFile(const std::string& from, const std::string& to) {
    namespace pf = kelmarn::platform;
    pf::BinaryFile in, out;
    if (!in.open(from, pf::BinaryFile::Mode::Read)) fail("cannot read " + from);
    if (!out.open(to, pf::BinaryFile::Mode::CreateTruncate)) fail("cannot write " + to);
    // The copy runs in 1 MiB chunks. A read of 0 ends the loop either at end of file or on an
    // error, and readFailed tells them apart.
    std::vector<char> buffer(1 << 20);
    for (;;) {
        size_t got = in.read(buffer.data(), buffer.size());
        if (got == 0) break;
        if (out.write(buffer.data(), got) != got) fail("write failed: " + to);
    }
    if (in.readFailed()) fail("read failed: " + from);
    if (!out.close()) fail("write failed: " + to);
}

// Objects are written under a temporary name and renamed, so a server never serves
// a partial object; an object already present with the right size is kept.
void storeObject(const std::string& outDir, const std::string& source, const std::string& digest, int64_t size) {
    // Objects are named by digest, so identical content under two paths is stored once. Size is
    // the only check applied to an object already present.
    const std::string object = outDir + "/f/" + digest;
    kelmarn::platform::FileInfo have = kelmarn::platform::statPath(object);
    if (have.exists && !have.isDirectory && have.size == size) return;
    const std::string part = object + ".part";
    copyFile(source, part);
    if (!kelmarn::platform::renameFile(part, object)) fail("cannot move " + part + " into place");
}

void hashFile(const std::string& source, const std::string& label, std::string* digest, int64_t* size) {
    // Size comes from stat and the digest from a separate read; an empty digest counts as a read
    // failure.
    kelmarn::platform::FileInfo info = kelmarn::platform::statPath(source);
    *digest = kelmarn::patchcore::sha256File(source);
    if (!info.exists || digest->empty()) fail("cannot read " + label + ": " + source);
    *size = info.size;
}

// The value is written raw with no escaping, so callers pass only text that has passed
// requirePlainText, or hex digests.
void appendString(std::string* doc, const char* key, const std::string& value) {
    *doc += "\"";
    *doc += key;
    *doc += "\": \"";
    *doc += value;
    *doc += "\"";
}

void appendNumber(std::string* doc, const char* key, int64_t value) {
    *doc += "\"";
    *doc += key;
    *doc += "\": ";
    *doc += std::to_string(value);
}

struct LauncherBuild {
    bool present = false;
    std::string sha256;
    int64_t size = 0;
};

// For example, {"a","b"} gives ["a", "b"]. Items are not escaped.
std::string quotedList(const std::vector<std::string>& items) {
    std::string s = "[";
    for (size_t i = 0; i < items.size(); ++i) s += (i ? ", \"" : "\"") + items[i] + "\"";
    return s + "]";
}

// Members of one object, one per line at the given indentation.
std::string objectBody(const std::vector<std::string>& members, const std::string& indent) {
    // For example, members x and y with indent "  " give "\n  x,\n  y". No members gives an empty
    // string.
    std::string s;
    for (size_t i = 0; i < members.size(); ++i) s += "\n" + indent + members[i] + (i + 1 < members.size() ? "," : "");
    return s;
}

// Key order matters to the reader: the top-level values come before "launcher" and
// "platforms"; the "windows" block comes before "common" so that no "windows" text
// in the file list (a file name, an exclusion) is taken for the block; in a file
// object "path" comes last so that a file name cannot shadow the other keys.
std::string writeDocument(const Options& o, const std::vector<ReleaseFile>& files, const LauncherBuild& launcher) {
    // The top-level order is version, cdn, build, serial, expires, launcher, platforms. Each
    // optional value is left out when unset.
    std::vector<std::string> top;
    std::string s;
    if (!o.version.empty()) { s.clear(); appendString(&s, "version", o.version); top.push_back(s); }
    if (!o.cdn.empty()) { s.clear(); appendString(&s, "cdn", o.cdn); top.push_back(s); }
    if (o.hasBuild) { s.clear(); appendNumber(&s, "build", o.build); top.push_back(s); }
    if (!o.signKeyFile.empty()) {
        // Signed releases only; the serial is written unsigned, as the launcher reads it.
        top.push_back("\"serial\": " + std::to_string(o.serial));
        s.clear(); appendNumber(&s, "expires", o.expires); top.push_back(s);
    }

    if (launcher.present) {
        // The launcher block goes on one line under "windows": version when given, then sha256 and
        // size.
        std::string inner = "\"launcher\": {\"windows\": {";
        if (!o.launcherVersion.empty()) {
            appendString(&inner, "version", o.launcherVersion);
            inner += ", ";
        }
        appendString(&inner, "sha256", launcher.sha256);
        inner += ", ";
        appendNumber(&inner, "size", launcher.size);
        top.push_back(inner + "}}");
    }

    std::vector<std::string> plat;
    if (!o.entry.empty()) { s.clear(); appendString(&s, "entry", o.entry); plat.push_back(s); }
    if (!o.versionName.empty()) { s.clear(); appendString(&s, "version_name", o.versionName); plat.push_back(s); }
    if (o.hasVersionCode) { s.clear(); appendNumber(&s, "version_code", o.versionCode); plat.push_back(s); }
    if (o.hasMinimumVersionCode) { s.clear(); appendNumber(&s, "minimum_version_code", o.minimumVersionCode); plat.push_back(s); }
    // The remove list belongs to the windows block, together with entry and the version codes.
    if (!o.removes.empty()) plat.push_back("\"remove\": " + quotedList(o.removes));

    std::vector<std::string> entries;
    entries.reserve(files.size());
    for (const ReleaseFile& f : files) {
        // Each file object holds sha256, then size, then an optional exclude list, and path last.
        std::string obj = "{";
        appendString(&obj, "sha256", f.sha256);
        obj += ", ";
        appendNumber(&obj, "size", f.size);
        // Excluded files are still listed, with the platforms they are kept off.
        if (!f.excludedOn.empty()) obj += ", \"exclude\": " + quotedList(f.excludedOn);
        obj += ", ";
        appendString(&obj, "path", f.path);
        entries.push_back(obj + "}");
    }

    std::vector<std::string> platforms;
    // With nothing to hold, the block is written as "windows": {}.
    platforms.push_back("\"windows\": {" + objectBody(plat, "      ") + (plat.empty() ? "}" : "\n    }"));
    platforms.push_back("\"common\": {\n      \"files\": [" + objectBody(entries, "        ") + "\n      ]\n    }");
    top.push_back("\"platforms\": {" + objectBody(platforms, "    ") + "\n  }");
    // The result ends with a newline. These exact bytes are what gets signed and written.
    return "{" + objectBody(top, "  ") + "\n}\n";
}

// Reads the document back with the launcher's reader and compares with the intent.
void verifyDocument(const std::string& doc, const Options& o, const std::vector<ReleaseFile>& files,
                    const LauncherBuild& launcher) {
    // Every field is compared with what was meant to be written; any difference means a key name
    // was matched inside a value.
    const kelmarn::patchcore::Manifest m = kelmarn::patchcore::parseManifestText(doc);
    auto mismatch = [](const std::string& what) {
        fail("the launcher would misread this manifest (" + what +
             "); a file name, remove entry or value probably repeats one of the manifest's key names");
    };
    if (m.version != o.version) mismatch("version");
    if (m.cdn != o.cdn) mismatch("cdn");
    // The cast loses nothing, because --build is capped at INT32_MAX, and build is 0 when it is
    // not given.
    if (m.build != static_cast<int32_t>(o.build)) mismatch("build");
    // For an unsigned release, both serial and expires must read back as 0.
    if (m.serial != (o.signKeyFile.empty() ? 0 : o.serial)) mismatch("serial");
    if (m.expires != (o.signKeyFile.empty() ? 0 : o.expires)) mismatch("expires");
    if (m.entry != o.entry) mismatch("entry");
    if (m.versionName != o.versionName) mismatch("version_name");
    if (m.versionCode != o.versionCode) mismatch("version_code");
    if (m.minimumVersionCode != o.minimumVersionCode) mismatch("minimum_version_code");
    if (m.launcherSha256 != launcher.sha256 || m.launcherSize != launcher.size ||
        m.launcherVersion != o.launcherVersion) {
        mismatch("launcher");
    }
    if (m.removes != o.removes) mismatch("remove list");
    // The reader is expected to list only the files not excluded on this platform, in the same
    // sorted order, so the lists are compared position by position.
    std::vector<const ReleaseFile*> expected;
    for (const ReleaseFile& f : files) {
        if (std::find(f.excludedOn.begin(), f.excludedOn.end(), kelmarn::patchcore::kPlatformName) ==
            f.excludedOn.end()) {
            expected.push_back(&f);
        }
    }
    // The size check comes first, so the loop below never indexes past m.files.
    if (m.files.size() != expected.size()) mismatch("file list");
    for (size_t i = 0; i < expected.size(); ++i) {
        if (m.files[i].path != expected[i]->path || m.files[i].sha256 != expected[i]->sha256 ||
            m.files[i].size != expected[i]->size) {
            mismatch("file " + expected[i]->path);
        }
    }
}

// Reads the whole file in 64 KiB chunks; a read error fails instead of returning partial text.
std::string readBack(const std::string& path) {
    kelmarn::platform::BinaryFile in;
    if (!in.open(path, kelmarn::platform::BinaryFile::Mode::Read)) fail("cannot read " + path);
    std::string text;
    char buffer[65536];
    for (;;) {
        const size_t got = in.read(buffer, sizeof buffer);
        if (got == 0) break;
        text.append(buffer, got);
    }
    if (in.readFailed()) fail("cannot read " + path);
    return text;
}

void writeText(const std::string& path, const std::string& text) {
    kelmarn::platform::BinaryFile out;
    if (!out.open(path, kelmarn::platform::BinaryFile::Mode::CreateTruncate) ||
        out.write(text.data(), text.size()) != text.size() || !out.close()) {
        fail("cannot write " + path);
    }
}

// One path per line. Empty lines are skipped, and a last line without a newline is still read. A
// missing file means no history.
std::vector<std::string> readHistory(const std::string& outDir) {
    std::vector<std::string> paths;
    const std::string path = outDir + "/" + kHistoryFileName;
    if (!kelmarn::platform::fileExists(path)) return paths;
    const std::string text = readBack(path);
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        if (end > start) paths.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return paths;
}

bool keptByOption(const Options& o, const std::string& key) {
    for (const std::string& k : o.keeps) {
        const std::string keepKey = normalizePathKey(k);
        // The key comes in normalized. A keep ending in / keeps everything under it, so "saves/"
        // keeps "saves/slot1.dat".
        if (key == keepKey || (keepKey.back() == '/' && key.rfind(keepKey, 0) == 0)) return true;
    }
    return false;
}

// Every path published here before that this release no longer holds goes to the remove
// list, so that players who skipped releases lose it too; except --keep paths and paths
// the launcher never deletes (its own, the player's, unsafe ones).
void addDroppedPaths(Options* o, const std::vector<ReleaseFile>& files, const std::vector<std::string>& history) {
    // taken holds the normalized keys of release files, of explicit removes and of paths added
    // here, so history entries that differ only in letter case are added once.
    std::set<std::string> taken;
    for (const ReleaseFile& f : files) taken.insert(normalizePathKey(f.path));
    for (const std::string& r : o->removes) taken.insert(normalizePathKey(r));
    for (const std::string& path : history) {
        const std::string key = normalizePathKey(path);
        if (taken.count(key) || keptByOption(*o, key)) continue;
        // This repeats requireSafePath and requirePlainText without failing: a history entry that
        // could not be written safely is skipped instead of stopping the publish.
        bool plain = isPathSafe(path) && path.find('\\') == std::string::npos;
        for (unsigned char c : path) plain = plain && c >= 0x20 && c != 0x7f && c != '"';
        if (!plain || kelmarn::patchcore::reservedPathKind(path) != kelmarn::patchcore::ReservedPath::None) continue;
        taken.insert(key);
        o->removes.push_back(path);
    }
}

std::string readPrivateKey(const std::string& keyFile) {
    std::string text = readBack(keyFile);
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
    std::string key;
    // Exactly kPrivateKeyBytes*2 hex characters are required.
    if (text.size() != kelmarn::patchcore::kPrivateKeyBytes * 2 || !kelmarn::patchcore::fromHex(text, &key)) {
        fail("--sign-key " + keyFile + " holds no private key made by kelmarn-publish keygen");
    }
    return key;
}

// The previous release's serial in the output folder (0 when there is none).
uint64_t previousSerial(const std::string& outDir) {
    const std::string path = outDir + "/" + kelmarn::patchcore::kManifestFileName;
    // A missing manifest counts as serial 0. An unsigned manifest reads back as serial 0, as
    // verifyDocument expects of unsigned documents.
    if (!kelmarn::platform::fileExists(path)) return 0;
    return kelmarn::patchcore::parseManifestText(readBack(path)).serial;
}

int keygen(const std::string& keyFile) {
    const std::string key = kelmarn::patchcore::generatePrivateKey();
    // Never replaces an existing file (or whatever a link there points at): nothing may
    // stand at the name, and "x" creates exclusively where the C library knows it (not
    // every Windows C library does; there the check before it is what keeps a key). Binary,
    // so the key file holds the same bytes on every system. The permissions are narrowed
    // before a single key byte is written.
    std::FILE* f = kelmarn::platform::entryExists(keyFile) ? nullptr : std::fopen(keyFile.c_str(), "wbx");
    if (!f) fail("cannot create " + keyFile + " (it exists already, or the folder is not writable); keygen never overwrites a key");
    std::error_code ec;
    // If narrowing the permissions fails, written stays false, no key bytes are written and the
    // file is removed below.
    fs::permissions(keyFile, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace, ec);
    const std::string text = kelmarn::patchcore::toHex(key) + "\n";
    const bool written = !ec && std::fwrite(text.data(), 1, text.size(), f) == text.size();
    if (std::fclose(f) != 0 || !written) {
        std::remove(keyFile.c_str());
        fail("cannot write " + keyFile);
    }
    // On success, the public key in hex is the only line written to stdout.
    std::printf("%s\n", kelmarn::patchcore::toHex(kelmarn::patchcore::publicKeyOf(key)).c_str());
    return 0;
}

int publish(Options o) {
    // Everything is validated, hashed and verified before anything is written to the output
    // folder. Removes are checked before dropped paths are added, so history entries do not go
    // through checkRemoves.
    std::vector<ReleaseFile> files = scanRelease(o);
    applyExcludes(o, &files);
    checkRemoves(o, files);
    const std::vector<std::string> history = readHistory(o.outDir);
    addDroppedPaths(&o, files, history);
    std::string privateKey;
    if (!o.signKeyFile.empty()) {
        privateKey = readPrivateKey(o.signKeyFile);
        const uint64_t previous = previousSerial(o.outDir);
        if (!o.hasSerial) {
            // previous + 1 would wrap to 0, the unsigned-release value.
            if (previous == UINT64_MAX) fail("the previous release's serial is the largest there is");
            o.serial = previous + 1;
        } else if (o.serial <= previous) {
            fail("--serial " + std::to_string(o.serial) + " is not above the previous release's " +
                 std::to_string(previous) + " in " + o.outDir + "; players who have that release would refuse this one");
        }
        const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                std::chrono::system_clock::now().time_since_epoch()).count();
        // validDays is at most 36500, so the offset stays far inside int64. For example, 30 days
        // adds 2,592,000 seconds.
        o.expires = now + o.validDays * 86400;
    }
    // Only a warning: an entry missing from the release does not stop the publish.
    if (!o.entry.empty() && std::none_of(files.begin(), files.end(), [&](const ReleaseFile& f) { return f.path == o.entry; })) {
        std::fprintf(stderr, "kelmarn-publish: warning: --entry %s is not a file of the release\n", o.entry.c_str());
    }

    // Hashing reads every file only after all path and option checks have passed.
    for (ReleaseFile& f : files) hashFile(f.source, f.path, &f.sha256, &f.size);
    LauncherBuild launcher;
    if (!o.launcherFile.empty()) {
        launcher.present = true;
        hashFile(o.launcherFile, "--launcher", &launcher.sha256, &launcher.size);
    }

    const std::string doc = writeDocument(o, files, launcher);
    verifyDocument(doc, o, files, launcher);

    if (!kelmarn::platform::createDirectories(o.outDir + "/f")) fail("cannot create " + o.outDir + "/f");
    int64_t bytes = 0;
    for (const ReleaseFile& f : files) {
        storeObject(o.outDir, f.source, f.sha256, f.size);
        // The byte count covers release files only, not the launcher build.
        bytes += f.size;
    }
    if (launcher.present) storeObject(o.outDir, o.launcherFile, launcher.sha256, launcher.size);

    // The list of published paths is written before the manifest, so that no manifest
    // is out whose files a later release could forget to remove.
    {
        // Old history comes first in its own order, then new paths. Duplicates are dropped by
        // exact text, so case variants are both kept.
        std::set<std::string> seen;
        std::string text;
        for (const std::string& p : history) {
            if (seen.insert(p).second) text += p + "\n";
        }
        for (const ReleaseFile& f : files) {
            if (seen.insert(f.path).second) text += f.path + "\n";
        }
        const std::string historyPath = o.outDir + "/" + kHistoryFileName;
        if (!kelmarn::platform::replaceFileContents(historyPath, text)) fail("cannot write " + historyPath);
    }

    // The manifest goes last: clients never see one that names a missing object.
    const std::string manifestPath = o.outDir + "/" + kelmarn::patchcore::kManifestFileName;
    const std::string sigPath = o.outDir + "/" + kelmarn::patchcore::kSignatureFileName;
    if (!privateKey.empty()) {
        // The signature is checked against this key's own public key before it is written, so a
        // bad signature never reaches the output folder.
        const std::string signature = kelmarn::patchcore::signRelease(privateKey, doc);
        const std::vector<std::string> own{kelmarn::patchcore::publicKeyOf(privateKey)};
        if (!kelmarn::patchcore::verifyReleaseSignature(doc, signature, own)) fail("the signature does not verify");
        if (!kelmarn::platform::replaceFileContents(sigPath, signature)) fail("cannot write " + sigPath);
    } else if (kelmarn::platform::entryExists(sigPath) && !kelmarn::platform::removeFile(sigPath)) {
        // A signature of an earlier release beside this manifest would only be refused.
        fail("cannot remove the earlier release's " + sigPath);
    }
    // Written under .part and renamed, so the manifest name only ever holds a complete document.
    writeText(manifestPath + ".part", doc);
    if (!kelmarn::platform::renameFile(manifestPath + ".part", manifestPath)) fail("cannot move the manifest into place");
    std::printf("published %zu files (%lld bytes)%s to %s\n", files.size(), static_cast<long long>(bytes),
                launcher.present ? " and the launcher" : "", o.outDir.c_str());
    if (!privateKey.empty()) {
        std::printf("signed: serial %llu, expires %lld (UTC seconds)\n", static_cast<unsigned long long>(o.serial),
                    static_cast<long long>(o.expires));
    }
    return 0;
}

}  // namespace

// Exit code 2 means wrong usage or any Failure; keygen and a successful publish return 0.
int main(int argc, char** argv) {
    try {
        if (argc < 2) {
            std::fputs(kUsage, stderr);
            return 2;
        }
        if (std::string(argv[1]) == "keygen") {
            if (argc != 3) fail("usage: kelmarn-publish keygen KEYFILE");
            return keygen(argv[2]);
        }
        return publish(parseArguments(argc, argv));
    } catch (const Failure& f) {
        std::fprintf(stderr, "kelmarn-publish: error: %s\n", f.message.c_str());
        return 2;
    }
}
