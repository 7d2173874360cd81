#include "PatchCore/Manifest.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <ostream>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "Log/LauncherLog.h"
#include "PatchCore/ContentObjects.h"
#include "PatchCore/GamePaths.h"
#include "PatchCore/ReleaseSignature.h"
#include "Platform/FileSystem.h"

namespace kelmarn::patchcore {

// The bytes behind ManifestText: one document text shared by its entries, or the
// copy of a text made by hand. The count is atomic: records are copied across threads.
struct ManifestText::Storage {
    std::atomic<uint32_t> references{1};
    std::string bytes;
};

// Makes texts that refer to a document's bytes; only the reader does.
class ManifestTextMaker {
public:
    static ManifestText inDocument(ManifestText::Storage* storage, size_t from, size_t size) {
        ++storage->references;
        return ManifestText(storage, storage->bytes.data() + from, size);
    }
};

ManifestText::ManifestText(std::string_view text) {
    if (text.empty()) return;
    storage_ = new Storage;
    storage_->bytes.assign(text.data(), text.size());
    data_ = storage_->bytes.c_str();
    size_ = static_cast<uint32_t>(text.size());
}

ManifestText::ManifestText(Storage* storage, const char* data, size_t size)
    : data_(data), size_(static_cast<uint32_t>(size)), storage_(storage) {}

ManifestText::ManifestText(const ManifestText& other) noexcept
    : data_(other.data_), size_(other.size_), storage_(other.storage_) {
    if (storage_) ++storage_->references;
}

ManifestText::ManifestText(ManifestText&& other) noexcept
    : data_(other.data_), size_(other.size_), storage_(other.storage_) {
    other.data_ = "";
    other.size_ = 0;
    other.storage_ = nullptr;
}

ManifestText& ManifestText::operator=(const ManifestText& other) noexcept {
    if (this != &other) {
        if (other.storage_) ++other.storage_->references;
        release();
        data_ = other.data_;
        size_ = other.size_;
        storage_ = other.storage_;
    }
    return *this;
}

ManifestText& ManifestText::operator=(ManifestText&& other) noexcept {
    if (this != &other) {
        release();
        data_ = other.data_;
        size_ = other.size_;
        storage_ = other.storage_;
        other.data_ = "";
        other.size_ = 0;
        other.storage_ = nullptr;
    }
    return *this;
}

ManifestText::~ManifestText() { release(); }

void ManifestText::release() noexcept {
    if (storage_ && --storage_->references == 0) delete storage_;
    storage_ = nullptr;
}

std::ostream& operator<<(std::ostream& out, const ManifestText& text) { return out << text.view(); }

namespace {

// A half-open byte range [from, to) of the document.
struct Range {
    size_t from = 0;
    size_t to = 0;
};

constexpr size_t npos = std::string::npos;

// A key pattern: the key in double quotes.
struct Key {
    explicit Key(const char* key) : length(std::strlen(key) + 2) {
        text[0] = '"';
        std::memcpy(text + 1, key, length - 2);
        text[length - 1] = '"';
    }
    char text[40];
    size_t length;
};

// The keys of a file entry, matched in one pass over the entry's quotes.
enum FileKey { kPath, kSha256, kSize, kExclude, kFileKeys };

// The manifest scanner. It is deliberately not a JSON parser: a key is the first
// occurrence of its quoted text from the range's start (wherever it stands: nested,
// inside an array or inside a string value), bounds come from counting brackets over
// every byte, and strings are taken raw. Published manifests are written to suit it.
// Values are kept as positions into the text; the record refers to the text itself.
class Scanner {
public:
    explicit Scanner(const std::string& text) : t_(text.data()), n_(text.size()) {}

    // Position just past the quoted key, or npos. The key's first occurrence from the
    // range's start counts only when it starts inside the range, so the search never
    // needs to look further than that; an unbounded search would rescan the rest of
    // the document for every entry that lacks a key.
    size_t matchKey(const Key& key, Range r) const {
        if (r.from >= r.to) return npos;
        const size_t at = findPattern(key.text, key.length, r.from, r.to - 1 + key.length);
        return at == npos ? npos : at + key.length;
    }
    size_t matchKey(const char* key, Range r) const { return matchKey(Key(key), r); }

    bool findObject(const char* key, Range r, Range* out) const {
        return blockAfter(matchKey(key, r), r, '{', '}', false, out);
    }
    bool findArray(const char* key, Range r, Range* out) const {
        return blockAfter(matchKey(key, r), r, '[', ']', true, out);
    }

    // The value's bytes [from, to) of a string read whose key ends at `after`; false
    // when the value is missing (an empty string).
    bool stringAfter(size_t after, Range r, Range* value) const {
        if (after == npos) return false;
        size_t colon = find(':', after, r.to);
        if (colon == npos) return false;
        size_t open = find('"', colon + 1, r.to);
        if (open == npos) return false;
        size_t close = find('"', open + 1, r.to + 1);  // the closing quote may sit at the range's end
        if (close == npos) return false;
        *value = Range{open + 1, close};
        return true;
    }

    std::string getString(const char* key, Range r) const {
        Range v;
        return stringAfter(matchKey(key, r), r, &v) ? std::string(t_ + v.from, v.to - v.from) : std::string();
    }

    int64_t getInt64(const char* key, Range r) const { return intAfter(matchKey(key, r), r); }

    int64_t intAfter(size_t after, Range r) const {
        if (after == npos) return 0;
        size_t i = find(':', after, r.to);
        if (i == npos) return 0;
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

    // The first match of each key of a file entry in `obj` (npos where there is none):
    // every match starts with a quote, so one walk over the entry's quotes finds them all.
    void matchFileKeys(Range obj, size_t (&after)[kFileKeys]) const {
        static const Key keys[kFileKeys] = {Key("path"), Key("sha256"), Key("size"), Key("exclude")};
        for (size_t& a : after) a = npos;
        int missing = kFileKeys;
        for (size_t q = find('"', obj.from, obj.to); q != npos; q = find('"', q + 1, obj.to)) {
            for (int k = 0; k < kFileKeys; ++k) {
                if (after[k] != npos || q + keys[k].length > n_) continue;
                if (std::memcmp(t_ + q, keys[k].text, keys[k].length) == 0) {
                    after[k] = q + keys[k].length;
                    if (--missing == 0) return;
                }
            }
        }
    }

    // The end of the object whose "{" stands just before `from`: its closing brace, or
    // `to` when the braces do not balance before it.
    size_t objectEnd(size_t from, size_t to) const {
        size_t close = 0;
        return matchBracket(from, to, '{', '}', &close) ? close : to;
    }

    // Whether the array's bytes hold the platform name in quotes.
    bool holds(Range r, const char* pattern, size_t length) const {
        return r.to >= r.from + length && findPattern(pattern, length, r.from, r.to) != npos;
    }

    bool blockAfter(size_t after, Range r, char openCh, char closeCh, bool needColon, Range* out) const {
        if (after == npos) return false;
        size_t open = find(openCh, after, r.to);
        if (open == npos) return false;
        if (needColon && find(':', after, open) == npos) return false;
        size_t close = 0;
        if (!matchBracket(open + 1, r.to, openCh, closeCh, &close)) return false;
        *out = Range{open + 1, close};
        return true;
    }

    // First occurrence starting at or after `from` and ending at or before `end`
    // (clamped to the text), or npos.
    size_t find(char c, size_t from, size_t end) const {
        end = std::min(end, n_);
        if (from >= end) return npos;
        const void* at = std::memchr(t_ + from, c, end - from);
        return at ? static_cast<size_t>(static_cast<const char*>(at) - t_) : npos;
    }

    // The same for a pattern of two bytes or more. The first byte is a quote, the most
    // common byte of the document, so candidates are found by the second one.
    size_t findPattern(const char* pattern, size_t length, size_t from, size_t end) const {
        end = std::min(end, n_);
        if (from + length > end) return npos;
        for (size_t at = from + 1;; ++at) {
            at = find(pattern[1], at, end - length + 2);
            if (at == npos) return npos;
            if (std::memcmp(t_ + at - 1, pattern, length) == 0) return at - 1;
        }
    }

private:
    // Counts brackets from `from` (depth 1 = just inside) up to `to`; on balance, *close
    // is the matching closing bracket. Bracket bytes are sparse, so both kinds are
    // found by memchr instead of looking at every byte.
    bool matchBracket(size_t from, size_t to, char openCh, char closeCh, size_t* close) const {
        size_t depth = 1;
        size_t nextOpen = find(openCh, from, to);
        size_t nextClose = find(closeCh, from, to);
        while (nextClose != npos) {
            if (nextOpen != npos && nextOpen < nextClose) {
                ++depth;
                nextOpen = find(openCh, nextOpen + 1, to);
                continue;
            }
            if (--depth == 0) {
                *close = nextClose;
                return true;
            }
            nextClose = find(closeCh, nextClose + 1, to);
        }
        return false;
    }

    const char* t_;
    size_t n_;
};

// Positions of the record's entries by their canonical path: an open-addressed table of
// entry numbers. An entry's key is its path as it stands, or, for the rare path that
// is not written in its one spelling, a canonical copy kept beside the table.
class PathIndex {
public:
    explicit PathIndex(const std::vector<ManifestFile>& files) : files_(files) {}

    // Room for `more` entries beyond those there are, without growing on the way.
    void reserve(size_t more) {
        size_t want = 1024;
        while (want < (count_ + more) * 2) want *= 2;
        if (want > slots_.size()) rehash(want);
    }

    // The position of the entry with the key of `file` (its canonical path), or
    // files_.size() after recording that position for it.
    size_t findOrAdd(const ManifestFile& file) {
        const std::string_view path = file.path.view();
        std::string copy;
        const bool canonical = isCanonicalPath(path);
        if (!canonical) copy = canonicalPath(path);
        const std::string_view key = canonical ? path : std::string_view(copy);
        if ((count_ + 1) * 2 > slots_.size()) rehash(std::max<size_t>(slots_.size() * 2, 1024));
        const uint32_t hash = hashOf(key);
        for (size_t i = hash & (slots_.size() - 1);; i = (i + 1) & (slots_.size() - 1)) {
            Slot& s = slots_[i];
            if (s.entry == kEmpty) {
                s = Slot{hash, static_cast<uint32_t>(files_.size())};
                ++count_;
                if (!canonical) owned_.emplace(s.entry, std::move(copy));
                return files_.size();
            }
            if (s.hash == hash && keyOf(s.entry) == key) {
                // The entry takes this spelling; its key stays the canonical one.
                if (!canonical) owned_.emplace(s.entry, std::move(copy));
                return s.entry;
            }
        }
    }

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    struct Slot {
        uint32_t hash = 0;
        uint32_t entry = kEmpty;
    };
    // FNV-1a: paths are short, and this is all the table needs.
    static uint32_t hashOf(std::string_view key) {
        uint64_t h = 14695981039346656037ull;
        for (char c : key) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return static_cast<uint32_t>(h ^ (h >> 32));
    }
    std::string_view keyOf(uint32_t entry) const {
        if (!owned_.empty()) {
            auto it = owned_.find(entry);
            if (it != owned_.end()) return it->second;
        }
        return files_[entry].path.view();
    }
    void rehash(size_t size) {
        std::vector<Slot> old(size);
        old.swap(slots_);
        for (const Slot& s : old) {
            if (s.entry == kEmpty) continue;
            size_t i = s.hash & (slots_.size() - 1);
            while (slots_[i].entry != kEmpty) i = (i + 1) & (slots_.size() - 1);
            slots_[i] = s;
        }
    }
    const std::vector<ManifestFile>& files_;
    std::vector<Slot> slots_;
    std::unordered_map<uint32_t, std::string> owned_;
    size_t count_ = 0;
};

// Reads a document whose text the record keeps: its file entries refer to the text.
class Reader {
public:
    Reader(ManifestText::Storage* storage, const std::vector<ManifestFile>& files)
        : storage_(storage), s_(storage->bytes), index_(files) {}

    // Appends the entries of the block's "files" array, or replaces the entry of the
    // same file: paths are compared in their one spelling, so "./a.bin" and "a.bin"
    // are one file with one digest.
    void parseFileList(Range block, std::vector<ManifestFile>* files) {
        Range arr;
        if (!s_.findArray("files", block, &arr)) return;
        const std::string excluded = std::string("\"") + kPlatformName + "\"";
        // At most one entry per "{": room for all of them up front spares the list and
        // the index their copies while they grow.
        size_t braces = 0;
        for (size_t at = s_.find('{', arr.from, arr.to); at != npos; at = s_.find('{', at + 1, arr.to)) ++braces;
        files->reserve(files->size() + braces);
        index_.reserve(braces);
        size_t i = arr.from;
        while (i < arr.to) {
            i = s_.find('{', i, arr.to);
            if (i == npos) break;
            const Range obj{i + 1, s_.objectEnd(i + 1, arr.to)};
            i = obj.to + 1;

            size_t after[kFileKeys];
            s_.matchFileKeys(obj, after);
            Range ex;
            if (s_.blockAfter(after[kExclude], obj, '[', ']', true, &ex) &&
                s_.holds(ex, excluded.data(), excluded.size())) {
                continue;
            }
            Range path, sha;
            if (!s_.stringAfter(after[kPath], obj, &path) || path.to == path.from ||
                !s_.stringAfter(after[kSha256], obj, &sha) || sha.to == sha.from) {
                continue;
            }
            ManifestFile file{text(path), text(sha), s_.intAfter(after[kSize], obj)};
            const size_t at = index_.findOrAdd(file);
            if (at == files->size()) {
                files->push_back(std::move(file));
            } else {
                (*files)[at] = std::move(file);
            }
        }
    }

    void parseRemoveList(Range block, std::vector<std::string>* removes, std::unordered_set<std::string>* seen) const {
        Range arr;
        if (!s_.findArray("remove", block, &arr)) return;
        size_t pos = arr.from;
        for (;;) {
            size_t open = s_.find('"', pos, arr.to);
            if (open == npos) return;
            size_t close = s_.find('"', open + 1, arr.to + 1);
            if (close == npos) return;
            std::string entry = storage_->bytes.substr(open + 1, close - open - 1);
            if (!entry.empty() && seen->insert(entry).second) removes->push_back(std::move(entry));
            pos = close + 1;
        }
    }

    const Scanner& scanner() const { return s_; }

private:
    ManifestText text(Range r) { return ManifestTextMaker::inDocument(storage_, r.from, r.to - r.from); }

    ManifestText::Storage* storage_;
    Scanner s_;
    PathIndex index_;
};

template <typename T, typename PathOf>
void dropUnsafe(std::vector<T>* list, PathOf pathOf, const char* logFormat) {
    size_t kept = 0;
    for (size_t i = 0; i < list->size(); ++i) {
        const std::string_view path = pathOf((*list)[i]);
        if (!isPathSafe(path)) {
            KLOG_ERR(logFormat, std::string(path).c_str());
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

Manifest parseManifestText(const std::string& text) { return parseManifestText(std::string(text)); }

Manifest parseManifestText(std::string&& text) {
    Manifest m;
    if (text.empty()) return m;
    // The record's entries share the text; it goes when the last of them does.
    ManifestText::Storage* storage = new ManifestText::Storage;
    storage->bytes = std::move(text);
    struct Release {
        ManifestText::Storage* storage;
        ~Release() {
            if (--storage->references == 0) delete storage;
        }
    } release{storage};
    Reader reader(storage, m.files);
    const Scanner& s = reader.scanner();
    const std::string& t = storage->bytes;
    const Range whole{0, t.size()};

    // Top-level values count only ahead of the first block that could hold the same keys.
    const Key launcherKey("launcher"), platformsKey("platforms");
    const size_t launcherAt = s.findPattern(launcherKey.text, launcherKey.length, 0, t.size());
    const size_t platformsAt = s.findPattern(platformsKey.text, platformsKey.length, 0, t.size());
    const Range top{0, std::min({t.size(), launcherAt, platformsAt})};
    m.version = s.getString("version", top);
    m.cdn = s.getString("cdn", top);
    m.build = static_cast<int32_t>(static_cast<uint32_t>(s.getInt64("build", top)));
    m.serial = static_cast<uint64_t>(s.getInt64("serial", top));
    m.expires = s.getInt64("expires", top);

    Range launcher, launcherPlatform;
    if (launcherAt != npos && s.blockAfter(launcherAt + launcherKey.length, whole, '{', '}', false, &launcher) &&
        s.findObject(kPlatformName, launcher, &launcherPlatform)) {
        m.launcherVersion = s.getString("version", launcherPlatform);
        m.launcherSha256 = s.getString("sha256", launcherPlatform);
        m.launcherSize = s.getInt64("size", launcherPlatform);
    }

    Range platforms;
    if (platformsAt == npos ||
        !s.blockAfter(platformsAt + platformsKey.length, whole, '{', '}', false, &platforms)) {
        KLOG_ERR("[PatchCore] manifest2 'platforms' yok — parse fail");
        return m;
    }

    // One index for both blocks: a platform entry replaces a common one in place.
    std::unordered_set<std::string> removed;
    Range common;
    if (s.findObject("common", platforms, &common)) {
        reader.parseFileList(common, &m.files);
        reader.parseRemoveList(common, &m.removes, &removed);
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
        reader.parseFileList(plat, &m.files);
        reader.parseRemoveList(plat, &m.removes, &removed);
    }

    dropUnsafe(&m.files, [](const ManifestFile& f) { return f.path.view(); },
               "[PatchCore] GUVENSIZ path reddedildi: %s");
    dropUnsafe(&m.removes, [](const std::string& r) { return std::string_view(r); },
               "[PatchCore] GUVENSIZ remove reddedildi: %s");
    m.ok = !m.files.empty();

    // Scanning is over: each value's closing quote becomes the NUL that ends its text.
    char* bytes = &storage->bytes[0];
    for (const ManifestFile& f : m.files) {
        bytes[f.path.data() - bytes + f.path.size()] = '\0';
        bytes[f.sha256.data() - bytes + f.sha256.size()] = '\0';
    }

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

    std::string text = platform::readWholeFile(localPath);
    if (text.empty()) {
        KLOG_ERR("[PatchCore] manifest2 yok/bos: %s", localPath.c_str());
        return Manifest();
    }
    return parseManifestText(std::move(text));
}

}  // namespace kelmarn::patchcore
