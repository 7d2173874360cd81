#include "PatchCore/Manifest.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "Log/LauncherLog.h"
#include "PatchCore/ContentObjects.h"
#include "PatchCore/ReleaseSignature.h"
#include "Platform/FileSystem.h"

namespace kelmarn::patchcore {

namespace {

// A half-open byte range [from, to) of the document.
struct Range {
    size_t from = 0;
    size_t to = 0;
};

// The manifest scanner. It is deliberately not a JSON parser: a key is the first
// occurrence of its quoted text from the range's start (wherever it stands: nested,
// inside an array or inside a string value), bounds come from counting brackets over
// every byte, and strings are taken raw. Published manifests are written to suit it.
class Scanner {
public:
    explicit Scanner(const std::string& text) : t_(text) {}

    // Position just past the quoted key, or npos. The key's first occurrence from the
    // range's start counts only when it starts inside the range, so the search never
    // needs to look further than that; an unbounded search would rescan the rest of
    // the document for every entry that lacks a key.
    size_t matchKey(const char* key, Range r) const {
        std::string pattern;
        pattern.reserve(32);
        pattern += '"';
        pattern += key;
        pattern += '"';
        if (r.from >= r.to) return std::string::npos;
        size_t at = find(pattern, r.from, r.to - 1 + pattern.size());
        return at == std::string::npos ? at : at + pattern.size();
    }

    bool findObject(const char* key, Range r, Range* out) const { return findBlock(key, r, '{', '}', false, out); }
    bool findArray(const char* key, Range r, Range* out) const { return findBlock(key, r, '[', ']', true, out); }

    std::string getString(const char* key, Range r) const {
        size_t after = matchKey(key, r);
        if (after == std::string::npos) return std::string();
        size_t colon = find(':', after, r.to);
        if (colon == std::string::npos) return std::string();
        size_t open = find('"', colon + 1, r.to);
        if (open == std::string::npos) return std::string();
        size_t close = find('"', open + 1, r.to + 1);  // the closing quote may sit at the range's end
        if (close == std::string::npos) return std::string();
        return t_.substr(open + 1, close - open - 1);
    }

    int64_t getInt64(const char* key, Range r) const {
        size_t after = matchKey(key, r);
        if (after == std::string::npos) return 0;
        size_t i = find(':', after, r.to);
        if (i == std::string::npos) return 0;
        ++i;
        while (i < r.to && (t_[i] == ' ' || t_[i] == '\t' || t_[i] == '\n' || t_[i] == '\r')) ++i;
        // Unsigned arithmetic wraps modulo 2^64 where signed arithmetic would overflow
        // into undefined behaviour; the result is then read as two's complement, which
        // is what a plain signed accumulation gives on every machine we build for.
        // A build number past 2^31 therefore keeps its low 32 bits.
        uint64_t value = 0;
        while (i < r.to && t_[i] >= '0' && t_[i] <= '9') {
            value = value * 10u + static_cast<uint64_t>(t_[i] - '0');
            ++i;
        }
        return static_cast<int64_t>(value);
    }

    // Appends the entries of the block's "files" array, or replaces the entry of the
    // same file: paths are compared in their one spelling, so "./a.bin" and "a.bin"
    // are one file with one digest.
    void parseFileList(Range block, std::vector<ManifestFile>* files,
                       std::unordered_map<std::string, size_t>* index) const {
        Range arr;
        if (!findArray("files", block, &arr)) return;
        const std::string excluded = std::string("\"") + kPlatformName + "\"";
        size_t i = arr.from;
        while (i < arr.to) {
            if (t_[i] != '{') {
                ++i;
                continue;
            }
            Range obj{i + 1, arr.to};
            int depth = 1;
            for (size_t j = i + 1; j < arr.to; ++j) {
                if (t_[j] == '{') {
                    ++depth;
                } else if (t_[j] == '}' && --depth == 0) {
                    obj.to = j;
                    break;
                }
            }
            i = obj.to + 1;

            Range ex;
            if (findArray("exclude", obj, &ex) &&
                std::search(t_.begin() + ex.from, t_.begin() + ex.to, excluded.begin(), excluded.end()) !=
                    t_.begin() + ex.to) {
                continue;
            }
            ManifestFile file;
            file.path = getString("path", obj);
            file.sha256 = getString("sha256", obj);
            file.size = getInt64("size", obj);
            if (file.path.empty() || file.sha256.empty()) continue;
            auto [found, fresh] = index->try_emplace(canonicalPath(file.path), files->size());
            if (fresh) {
                files->push_back(std::move(file));
            } else {
                (*files)[found->second] = std::move(file);
            }
        }
    }

    void parseRemoveList(Range block, std::vector<std::string>* removes,
                         std::unordered_set<std::string>* seen) const {
        Range arr;
        if (!findArray("remove", block, &arr)) return;
        size_t pos = arr.from;
        for (;;) {
            size_t open = find('"', pos, arr.to);
            if (open == std::string::npos) return;
            size_t close = find('"', open + 1, arr.to + 1);
            if (close == std::string::npos) return;
            std::string entry = t_.substr(open + 1, close - open - 1);
            if (!entry.empty() && seen->insert(entry).second) removes->push_back(std::move(entry));
            pos = close + 1;
        }
    }

private:
    bool findBlock(const char* key, Range r, char openCh, char closeCh, bool needColon, Range* out) const {
        size_t after = matchKey(key, r);
        if (after == std::string::npos) return false;
        size_t open = find(openCh, after, r.to);
        if (open == std::string::npos) return false;
        if (needColon && find(':', after, open) == std::string::npos) return false;
        int depth = 1;
        for (size_t i = open + 1; i < r.to; ++i) {
            if (t_[i] == openCh) {
                ++depth;
            } else if (t_[i] == closeCh && --depth == 0) {
                *out = Range{open + 1, i};
                return true;
            }
        }
        return false;
    }

    // First occurrence starting at or after `from` and ending at or before `end`
    // (clamped to the text), or npos.
    size_t find(char c, size_t from, size_t end) const {
        end = std::min(end, t_.size());
        if (from >= end) return std::string::npos;
        const void* at = std::memchr(t_.data() + from, c, end - from);
        return at ? static_cast<size_t>(static_cast<const char*>(at) - t_.data()) : std::string::npos;
    }
    size_t find(const std::string& pattern, size_t from, size_t end) const {
        end = std::min(end, t_.size());
        if (from >= end) return std::string::npos;
        size_t at = std::string_view(t_.data(), end).find(pattern, from);
        return at;
    }

    const std::string& t_;
};

template <typename T, typename PathOf>
void dropUnsafe(std::vector<T>* list, PathOf pathOf, const char* logFormat) {
    size_t kept = 0;
    for (size_t i = 0; i < list->size(); ++i) {
        const std::string& path = pathOf((*list)[i]);
        if (!isPathSafe(path)) {
            KLOG_ERR(logFormat, path.c_str());
            continue;
        }
        if (kept != i) (*list)[kept] = std::move((*list)[i]);
        ++kept;
    }
    list->resize(kept);
}

// The download reaches the disk before it takes the cached copy's name, and the rename
// replaces that copy in one step: a crash or power cut leaves the old copy or the new
// one, never a mix or an empty file.
bool keepDownloadedCopy(const std::string& partPath, const std::string& localPath) {
    platform::BinaryFile file;
    if (!file.open(partPath, platform::BinaryFile::Mode::Read) || !file.sync() || !file.close()) return false;
    return platform::renameFile(partPath, localPath);
}

}  // namespace

Manifest parseManifestText(const std::string& text) {
    Manifest m;
    if (text.empty()) return m;
    Scanner s(text);
    const Range whole{0, text.size()};

    // Top-level values count only ahead of the first block that could hold the same keys.
    size_t limit = text.size();
    for (const char* block : {"\"launcher\"", "\"platforms\""}) {
        size_t at = text.find(block);
        if (at != std::string::npos) limit = std::min(limit, at);
    }
    const Range top{0, limit};
    m.version = s.getString("version", top);
    m.cdn = s.getString("cdn", top);
    m.build = static_cast<int32_t>(static_cast<uint32_t>(s.getInt64("build", top)));
    m.serial = static_cast<uint64_t>(s.getInt64("serial", top));
    m.expires = s.getInt64("expires", top);

    Range launcher, launcherPlatform;
    if (s.findObject("launcher", whole, &launcher) && s.findObject(kPlatformName, launcher, &launcherPlatform)) {
        m.launcherVersion = s.getString("version", launcherPlatform);
        m.launcherSha256 = s.getString("sha256", launcherPlatform);
        m.launcherSize = s.getInt64("size", launcherPlatform);
    }

    Range platforms;
    if (!s.findObject("platforms", whole, &platforms)) {
        KLOG_ERR("[PatchCore] manifest2 'platforms' yok — parse fail");
        return m;
    }

    // One index for both blocks: a platform entry replaces a common one in place.
    std::unordered_map<std::string, size_t> index;
    std::unordered_set<std::string> removed;
    Range common;
    if (s.findObject("common", platforms, &common)) {
        s.parseFileList(common, &m.files, &index);
        s.parseRemoveList(common, &m.removes, &removed);
    }
    Range plat;
    if (s.findObject(kPlatformName, platforms, &plat)) {
        m.entry = s.getString("entry", plat);
        Range apk;
        if (s.findObject("apk", plat, &apk)) {
            m.apkSha256 = s.getString("sha256", apk);
            m.apkSize = s.getInt64("size", apk);
        }
        m.versionName = s.getString("version_name", plat);
        m.versionCode = s.getInt64("version_code", plat);
        m.minimumVersionCode = s.getInt64("minimum_version_code", plat);
        s.parseFileList(plat, &m.files, &index);
        s.parseRemoveList(plat, &m.removes, &removed);
    }

    dropUnsafe(&m.files, [](const ManifestFile& f) -> const std::string& { return f.path; },
               "[PatchCore] GUVENSIZ path reddedildi: %s");
    dropUnsafe(&m.removes, [](const std::string& r) -> const std::string& { return r; },
               "[PatchCore] GUVENSIZ remove reddedildi: %s");
    m.ok = !m.files.empty();

    KLOG_DEV("[PatchCore] manifest2: v=%s build=%d plat=%s files=%d remove=%d launcher=%.12s", m.version.c_str(),
             m.build, kPlatformName, static_cast<int>(m.files.size()), static_cast<int>(m.removes.size()),
             m.launcherSha256.c_str());
    return m;
}

Manifest loadManifest(const std::string& rootDir) {
    if (!releaseKeys().empty()) return loadSignedManifest(rootDir);
    platform::createDirectories(rootDir);
    const std::string url = patchBaseUrl() + kManifestFileName;
    const std::string localPath = rootDir + "/" + kManifestFileName;
    const std::string partPath = localPath + ".dl";

    if (!downloadToFile(url, partPath, nullptr, nullptr, 0.0f, 0.0f, nullptr, kManifestMaxBytes)) {
        KLOG_ERR("[PatchCore] manifest2 indirilemedi (offline?) — eldeki kopya denenecek");
        platform::removeFile(partPath);
    } else if (!keepDownloadedCopy(partPath, localPath)) {
        KLOG_ERR("[PatchCore] manifest2 yerine konamadi (%s) — eldeki kopya kullaniliyor",
                 platform::lastErrorText().c_str());
        platform::removeFile(partPath);
    }

    const std::string text = platform::readWholeFile(localPath);
    if (text.empty()) {
        KLOG_ERR("[PatchCore] manifest2 yok/bos: %s", localPath.c_str());
        return Manifest();
    }
    return parseManifestText(text);
}

}  // namespace kelmarn::patchcore
