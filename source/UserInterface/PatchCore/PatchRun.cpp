#include "PatchCore/PatchRun.h"

#include <algorithm>
#include <chrono>
#include <deque>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "KelmarnHttpDownload/HttpDownload.h"
#include "Log/LauncherLog.h"
#include "PatchCore/PatchCoreInternal.h"
#include "PatchCore/PatchState.h"
#include "Platform/FileSystem.h"

namespace kelmarn::patchcore {

namespace {

constexpr float kCheckStart = 0.04f;
constexpr float kCheckSpan = 0.08f;
constexpr float kDownloadStart = 0.14f;
constexpr float kDownloadSpan = 0.76f;
constexpr float kDownloadEnd = 0.90f;
constexpr float kVerifySpan = 0.07f;
constexpr int kBatchThreshold = 5;
constexpr int kBatchThreads = 8;
constexpr char kTempSuffix[] = ".tmp";

struct DiskFile {
    bool present = false;
    int64_t size = 0;
    int64_t lastWriteTime = 0;
};

DiskFile statFile(const std::string& path, platform::FolderStat* folders = nullptr) {
    platform::FileInfo info = folders ? folders->stat(path) : platform::statPath(path);
    DiskFile f;
    f.present = info.exists;
    if (f.present) {
        f.size = info.size;
        f.lastWriteTime = info.mtimeNs;
    }
    return f;
}

void report(PatchProgress progress, const char* status, float fraction) {
    if (progress) progress(status, fraction);
}

void logReason() { KLOG_ERR("[PatchCore] neden: %s", platform::lastErrorText().c_str()); }

// The path up to its last separator, with the run of separators before the file name
// dropped; empty when the file sits directly in the current folder.
std::string parentDirectory(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return std::string();
    while (cut > 0 && (path[cut - 1] == '/' || path[cut - 1] == '\\')) --cut;
    return path.substr(0, cut);
}

bool endsWith(const std::string& text, const char* suffix) {
    const size_t n = std::char_traits<char>::length(suffix);
    return text.size() >= n && text.compare(text.size() - n, n, suffix) == 0;
}

// A file to fetch. Its object URL and temporary path are made where they are needed, not
// kept for every file of a large release.
struct Download {
    const ManifestFile* file = nullptr;
    bool ok = false;
};

int64_t countedSize(const ManifestFile& f) { return f.size > 0 ? f.size : 0; }

// The state cache as one run uses it: an entry per manifest file, by position, read
// from the file line by line. Entries of paths the manifest does not list are not kept:
// a save keeps only listed paths, so all that counts of them is that they were there
// (the file then changes at the next save). Entries of a path listed twice (only a
// record built by hand can hold one) live with its first listing.
class RunCache {
public:
    explicit RunCache(const std::vector<ManifestFile>& files) : files_(files) {}

    void load(const std::string& root) {
        const size_t m = files_.size();
        entries_.assign(m, Entry{});
        indexPaths();
        bool any = false;
        size_t next = 0;  // saved caches and published manifests are both in path order
        const bool read = readPatchStateLines(root, [&](const PatchStateLine& line) {
            any = true;
            const size_t i = next < m && files_[next].path == line.path && slot(next) == next ? next : find(line.path);
            if (i == kNone) {
                otherPaths_ = true;
                return;
            }
            next = i + 1;
            Entry& e = entries_[i];
            e.size = line.size;
            e.lastWriteTime = line.lastWriteTime;
            e.kind = line.sha256 == files_[i].sha256 ? Kind::ListedDigest : Kind::OtherDigest;
            if (e.kind == Kind::OtherDigest) {
                otherDigests_[static_cast<uint32_t>(i)] = std::string(line.sha256);
            } else if (!otherDigests_.empty()) {
                otherDigests_.erase(static_cast<uint32_t>(i));
            }
        });
        if (!read) {  // a cache that cannot be read counts as empty
            entries_.assign(m, Entry{});
            otherDigests_.clear();
            otherPaths_ = false;
            any = false;
        }
        changed_ = !any;
        std::vector<uint32_t>().swap(table_);  // only the load looks paths up
    }

    // Whether file i's entry holds its manifest digest with this size and time.
    bool vouches(size_t i, int64_t size, int64_t lastWriteTime) const {
        const size_t at = slot(i);
        const Entry& e = entries_[at];
        if (e.kind == Kind::None || e.size != size || e.lastWriteTime != lastWriteTime) return false;
        return digestAt(at) == files_[i].sha256.view();
    }

    // File i was verified with its manifest digest at this size and time.
    void set(size_t i, int64_t size, int64_t lastWriteTime) {
        const size_t at = slot(i);
        Entry& e = entries_[at];
        e.size = size;
        e.lastWriteTime = lastWriteTime;
        if (at == i || files_[at].sha256 == files_[i].sha256) {
            e.kind = Kind::ListedDigest;
            if (!otherDigests_.empty()) otherDigests_.erase(static_cast<uint32_t>(at));
        } else {
            e.kind = Kind::OtherDigest;
            otherDigests_[static_cast<uint32_t>(at)] = std::string(files_[i].sha256.view());
        }
        changed_ = true;
    }

    void forget(size_t i) {
        entries_[slot(i)].kind = Kind::None;
        changed_ = true;
    }

    // Whether the file must be written again: an entry changed, it held paths that
    // are no longer listed, or it was empty (or unreadable).
    bool saveDue() const { return changed_ || otherPaths_; }

    void save(const std::string& root) const {
        std::vector<uint32_t> order;
        for (size_t i = 0; i < files_.size(); ++i) {
            if (entries_[i].kind != Kind::None) order.push_back(static_cast<uint32_t>(i));
        }
        // In path order, byte by byte; published manifests usually are already.
        const auto byPath = [this](uint32_t a, uint32_t b) { return files_[a].path.view() < files_[b].path.view(); };
        if (!std::is_sorted(order.begin(), order.end(), byPath)) std::sort(order.begin(), order.end(), byPath);
        writePatchStateLines(root, order.size(), [&](size_t k, std::string* text) {
            const uint32_t i = order[k];
            const Entry& e = entries_[i];
            appendPatchStateLine(text, files_[i].path.view(), digestAt(i), e.size, e.lastWriteTime);
        });
    }

private:
    enum class Kind : uint8_t { None, ListedDigest, OtherDigest };
    struct Entry {
        int64_t size = 0;
        int64_t lastWriteTime = 0;
        Kind kind = Kind::None;
    };
    static constexpr size_t kNone = SIZE_MAX;

    std::string_view digestAt(size_t at) const {
        if (entries_[at].kind == Kind::OtherDigest) return otherDigests_.at(static_cast<uint32_t>(at));
        return files_[at].sha256.view();
    }

    size_t slot(size_t i) const {
        if (sameAs_.empty()) return i;
        auto it = sameAs_.find(static_cast<uint32_t>(i));
        return it == sameAs_.end() ? i : it->second;
    }

    static uint32_t hashOf(std::string_view path) {
        uint64_t h = 14695981039346656037ull;
        for (char c : path) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        return static_cast<uint32_t>(h ^ (h >> 32));
    }

    // An open-addressed table of the files' positions by exact path.
    void indexPaths() {
        size_t size = 1024;
        while (size < files_.size() * 2) size *= 2;
        table_.assign(size, UINT32_MAX);
        for (size_t i = 0; i < files_.size(); ++i) {
            const std::string_view path = files_[i].path.view();
            for (size_t at = hashOf(path) & (size - 1);; at = (at + 1) & (size - 1)) {
                if (table_[at] == UINT32_MAX) {
                    table_[at] = static_cast<uint32_t>(i);
                    break;
                }
                if (files_[table_[at]].path.view() == path) {
                    sameAs_[static_cast<uint32_t>(i)] = table_[at];
                    break;
                }
            }
        }
    }

    size_t find(std::string_view path) const {
        const size_t size = table_.size();
        for (size_t at = hashOf(path) & (size - 1);; at = (at + 1) & (size - 1)) {
            if (table_[at] == UINT32_MAX) return kNone;
            if (files_[table_[at]].path.view() == path) return table_[at];
        }
    }

    const std::vector<ManifestFile>& files_;
    std::vector<Entry> entries_;
    std::vector<uint32_t> table_;
    std::unordered_map<uint32_t, std::string> otherDigests_;  // digests the manifest does not ask for
    std::unordered_map<uint32_t, uint32_t> sameAs_;
    bool otherPaths_ = false;
    bool changed_ = false;
};

// One patch run: the phases share the manifest, the options, the state cache and the
// working lists, and each phase is one member function.
class PatchRunner {
public:
    PatchRunner(const Manifest& manifest, const PatchOptions& options)
        : manifest_(manifest),
          root_(options.rootDir),
          options_(options),
          progress_(options.progressCallback),
          cache_(manifest.files) {}

    PatchResult run() {
        const platform::FileInfo saved = platform::statPath(root_ + "/" + kPatchStateFileName);
        stateSavedAt_ = saved.exists ? saved.mtimeNs : INT64_MIN;
        cache_.load(root_);
        indexPaths();
        report(progress_, kStatusChecking, kCheckStart);
        checkFiles();
        KLOG_DEV("[PatchCore] %d dosya manifestte, %d indirilecek", static_cast<int>(manifest_.files.size()),
                 static_cast<int>(downloads_.size()));
        removeStaleTemporaries();
        prepareDownloads();
        // The sorted keys are made again should the removals need them; a download of
        // many files is no time to hold them.
        std::vector<std::string_view>().swap(listedKeys_);
        downloadFiles();
        verifyAndApply();
        removeListedFiles();
        saveState();
        report(progress_, kStatusReady, 1.0f);
        KLOG_DEV("[PatchCore] bitti — updated=%d failed=%d removed=%d", result_.updated, result_.failed,
                 result_.removed);
        result_.ok = true;
        return result_;
    }

private:
    // Comparison keys of the manifest's files, in manifest order. A published path is
    // usually its own key already; only other spellings get a copy.
    void indexPaths() {
        skipKeys_.reserve(options_.skipPaths.size());
        for (const std::string& s : options_.skipPaths) skipKeys_.insert(keep(normalizePathKey(s)));
        const size_t m = manifest_.files.size();
        fileKeys_.reserve(m);
        for (const ManifestFile& f : manifest_.files) {
            fileKeys_.push_back(isNormalizedKey(f.path) ? f.path.view() : keep(normalizePathKey(f.path)));
        }
    }

    // Whether a manifest file has this key. The files' keys are sorted into a list of
    // their own when first asked for (a check that finds every file current never
    // needs it): a fifth of the memory of a hash set, which counts with many files.
    bool isListed(std::string_view key) {
        if (listedKeys_.empty() && !fileKeys_.empty()) {
            listedKeys_ = fileKeys_;
            std::sort(listedKeys_.begin(), listedKeys_.end());
        }
        return std::binary_search(listedKeys_.begin(), listedKeys_.end(), key);
    }

    size_t indexOf(const ManifestFile& f) const { return static_cast<size_t>(&f - manifest_.files.data()); }

    std::string_view keep(std::string key) { return ownedKeys_.emplace_back(std::move(key)); }

    bool isSkipped(std::string_view key) const { return !skipKeys_.empty() && skipKeys_.count(key) != 0; }

    // Whether the entry may be checked and downloaded at all; logs why not.
    bool mayInstall(const ManifestFile& f, std::string_view key, const std::string& diskPath) const {
        // The manifest reader refuses unsafe paths; a record built elsewhere gets the
        // same treatment before anything is written.
        if (!isPathSafe(f.path)) {
            KLOG_ERR("[PatchCore] GUVENSIZ path reddedildi: %s", f.path.c_str());
            return false;
        }
        switch (reservedKeyKind(key)) {
            case ReservedPath::None: return true;
            case ReservedPath::LauncherOwn:
                KLOG_ERR("[PatchCore] launcher'in kendi dosyasi manifestte — atlandi: %s", f.path.c_str());
                return false;
            case ReservedPath::PlayerSettings:
                // A release supplies the first default; the player's own copy is never touched.
                return !platform::entryExists(diskPath);
        }
        return false;
    }

    void checkFiles() {
        std::string diskPath;
        platform::FolderStat folders;  // manifests list a folder's files together
        const size_t m = manifest_.files.size();
        for (size_t i = 0; i < m; ++i) {
            const ManifestFile& f = manifest_.files[i];
            if (isSkipped(fileKeys_[i])) continue;
            toFileSystemPath(root_, f.path, &diskPath);
            if (!mayInstall(f, fileKeys_[i], diskPath)) continue;
            const DiskFile disk = statFile(diskPath, &folders);
            if (!disk.present) {
                addDownload(f);
                continue;
            }
            if (!options_.repair && cache_.vouches(i, disk.size, disk.lastWriteTime)) continue;
            report(progress_, kStatusChecking, kCheckStart + kCheckSpan * static_cast<float>(i) / static_cast<float>(m));
            const std::string digest = sha256File(diskPath);
            if (digest != f.sha256) {
                addDownload(f);
            } else {
                cache_.set(i, disk.size, disk.lastWriteTime);
            }
        }
    }

    void addDownload(const ManifestFile& f) {
        downloads_.emplace_back();
        downloads_.back().file = &f;
    }

    // A download cut off by a crash or a kill leaves its temporary file behind. Such a
    // file is removed once its path is neither downloaded now nor a game file itself.
    // The folders of listed and removed paths are read once each instead of looking for
    // a sibling of every file, and only those changed since the state cache was last
    // saved: a completed run leaves no temporary file, and creating one changes the
    // folder's time.
    void removeStaleTemporaries() {
        std::unordered_set<std::string> folders;
        std::unordered_set<std::string> removed;
        std::unordered_set<std::string_view> downloading;  // made when a temporary file is found
        std::string_view previous;  // manifests list a folder's files together
        for (size_t i = 0; i < manifest_.files.size(); ++i) {
            const std::string_view path = manifest_.files[i].path;
            if (fileKeys_[i].data() == path.data()) {
                const size_t slash = path.rfind('/');
                const std::string_view parent(path.data(), slash == std::string::npos ? 0 : slash);
                if (parent == previous && i > 0) continue;
                previous = parent;
                folders.emplace(parent);
            } else {
                folders.insert(parentDirectory(canonicalPath(path)));
            }
        }
        for (const std::string& r : manifest_.removes) {
            if (!isPathSafe(r)) continue;
            folders.insert(parentDirectory(canonicalPath(r)));
            removed.insert(normalizePathKey(r));
        }

        std::vector<std::string> names;
        for (const std::string& folder : folders) {
            const std::string diskFolder = folder.empty() ? root_ : toFileSystemPath(root_, folder);
            const platform::FileInfo info = platform::statPath(diskFolder);
            if (!info.isDirectory || info.mtimeNs < stateSavedAt_) continue;
            if (!platform::listDirectory(diskFolder, &names)) continue;
            for (const std::string& name : names) {
                if (!endsWith(name, kTempSuffix)) continue;
                const std::string relative = folder.empty() ? name : folder + "/" + name;
                const std::string key = normalizePathKey(relative);
                if (isListed(key) || isSkipped(key)) continue;
                const std::string owner = key.substr(0, key.size() - (sizeof(kTempSuffix) - 1));
                if (downloading.empty()) {
                    for (const Download& d : downloads_) downloading.insert(fileKeys_[indexOf(*d.file)]);
                }
                if ((!isListed(owner) && !removed.count(owner)) || downloading.count(owner)) continue;
                if (platform::removeFile(toFileSystemPath(root_, relative))) {
                    KLOG_DEV("[PatchCore] yarim kalmis indirme silindi: %s", relative.c_str());
                }
            }
        }
    }

    // The temporary sibling that a download goes to until it is verified.
    std::string tmpPath(const ManifestFile& f) const { return toFileSystemPath(root_, canonicalPath(f.path) + kTempSuffix); }

    void prepareDownloads() {
        // The temporary keys taken so far, by hash, each with its download's file: the
        // key itself is made again on the rare equal hash rather than kept for every file.
        std::unordered_multimap<size_t, const ManifestFile*> tempKeys;
        tempKeys.reserve(downloads_.size());
        const auto tempKeyOf = [](const ManifestFile& f) { return normalizePathKey(canonicalPath(f.path) + kTempSuffix); };
        const auto taken = [&](const std::string& key, size_t hash) {
            const auto [first, last] = tempKeys.equal_range(hash);
            return std::any_of(first, last, [&](const auto& entry) { return tempKeyOf(*entry.second) == key; });
        };
        size_t kept = 0;
        for (Download& d : downloads_) {
            const std::string tmpRelative = canonicalPath(d.file->path) + kTempSuffix;
            const std::string tmpKey = normalizePathKey(tmpRelative);
            const size_t hash = std::hash<std::string>()(tmpKey);
            // The bytes received must be the only bytes in their temporary file: a name
            // that is a game file of its own, or another download's, is never shared.
            if (isListed(tmpKey) || taken(tmpKey, hash)) {
                KLOG_ERR("[PatchCore] gecici dosya adi baska bir dosyanin — indirilmedi: %s", d.file->path.c_str());
                ++result_.failed;
                continue;
            }
            const std::string parent = parentDirectory(toFileSystemPath(root_, tmpRelative));
            // Files of one folder come together: the folder is made once.
            if (!parent.empty() && parent != lastParent_ && !platform::createDirectories(parent)) {
                KLOG_ERR("[PatchCore] klasor olusturulamadi: %s", parent.c_str());
                logReason();
            } else {
                lastParent_ = parent;
            }
            tempKeys.emplace(hash, d.file);
            total_ += countedSize(*d.file);
            downloads_[kept++] = std::move(d);
        }
        downloads_.resize(kept);
    }

    void downloadFiles() {
        const size_t n = downloads_.size();
        if (n >= static_cast<size_t>(kBatchThreshold)) {
            downloadAsBatch();
        } else if (n > 0) {
            downloadOneByOne();
        }
    }

    void downloadOneByOne() {
        const size_t n = downloads_.size();
        oneByOneDigests_.resize(n);
        int64_t before = 0;
        for (size_t i = 0; i < n; ++i) {
            Download& d = downloads_[i];
            float base, span;
            if (total_ > 0) {
                const int64_t own = countedSize(*d.file);
                base = kDownloadStart + kDownloadSpan * static_cast<float>(static_cast<double>(before) / total_);
                span = kDownloadSpan * static_cast<float>(static_cast<double>(own) / total_);
                before += own;
            } else {
                base = kDownloadStart + kDownloadSpan * static_cast<float>(i) / static_cast<float>(n);
                span = kDownloadSpan / static_cast<float>(n);
            }
            d.ok = downloadToFile(buildObjectUrl(manifest_.cdn, d.file->sha256), tmpPath(*d.file), kStatusDownloading,
                                  progress_, base, span, &oneByOneDigests_[i], d.file->size);
        }
    }

    void downloadAsBatch() {
        // Every object URL is the same base followed by the object's digest.
        const std::string urlBase = buildObjectUrl(manifest_.cdn, std::string());
        const int count = static_cast<int>(downloads_.size());
        waitForDownloadIdle();
        // Each file is described when a worker takes it up, from the manifest's own
        // entries: a large release needs no second list of its URLs and paths. The
        // batch is over (and lets go of this) before the loop below ends.
        http::startBatchDownload(urlBase, count, kBatchThreads, [this](int i, http::BatchFile* file) {
            const ManifestFile& f = *downloads_[static_cast<size_t>(i)].file;
            file->url.assign(f.sha256.view());
            file->path = tmpPath(f);
            file->maxBytes = f.size;  // no body may grow past the size the manifest gives
        });
        for (;;) {
            http::DownloadStatus status = http::getDownloadStatus();
            float value = kDownloadStart;
            if (total_ > 0) {
                value = kDownloadStart + kDownloadSpan * static_cast<float>(static_cast<double>(status.doneBytes) / total_);
            } else if (status.totalBytes > 0) {
                value = kDownloadStart + static_cast<float>(status.doneBytes) * kDownloadSpan /
                                             static_cast<float>(status.totalBytes);
            }
            report(progress_, kStatusDownloading, std::min(value, kDownloadEnd));
            if (status.state != http::Running) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
        }
        for (int i = 0; i < count; ++i) downloads_[static_cast<size_t>(i)].ok = http::getBatchFileStatus(i) == http::Done;
        batched_ = true;
    }

    // Only bytes that hash to the manifest digest ever take a game file's name.
    void verifyAndApply() {
        const int n = static_cast<int>(downloads_.size());
        for (int i = 0; i < n; ++i) {
            const Download& d = downloads_[static_cast<size_t>(i)];
            const ManifestFile& f = *d.file;
            const std::string temporary = tmpPath(f);
            report(progress_, kStatusVerifying, kDownloadEnd + kVerifySpan * static_cast<float>(i) / static_cast<float>(n));
            if (!d.ok) {
                KLOG_ERR("[PatchCore] indirme FAIL: %s", f.path.c_str());
                platform::removeFile(temporary);
                ++result_.failed;
                continue;
            }
            // The download layer hashed the bytes as they arrived, so verifying reads nothing
            // back unless it could not.
            std::string digest = batched_ ? http::getBatchFileDigest(i) : oneByOneDigests_[static_cast<size_t>(i)];
            if (digest.empty()) digest = sha256File(temporary);
            if (digest != f.sha256) {
                KLOG_ERR("[PatchCore] SHA uyusmadi: %s", f.path.c_str());
                platform::removeFile(temporary);
                ++result_.failed;
                continue;
            }
            const std::string dest = toFileSystemPath(root_, f.path);
            // One-step replace: the old file stays whole if the move cannot be made.
            if (!platform::renameFile(temporary, dest)) {
                KLOG_ERR("[PatchCore] rename fail (kilitli?): %s", f.path.c_str());
                logReason();
                platform::removeFile(temporary);
                ++result_.failed;
                continue;
            }
            const DiskFile placed = statFile(dest);
            cache_.set(indexOf(f), placed.size, placed.lastWriteTime);
            installed_.push_back(&f);
            ++result_.updated;
            KLOG_DEV("[PatchCore] applied %s (%d/%d)", f.path.c_str(), result_.updated, n);
        }
    }

    // Never a file the manifest still lists, never a skipped one, never one of the
    // launcher's or the player's own files, never outside the game folder.
    void removeListedFiles() {
        for (const std::string& r : manifest_.removes) {
            const std::string key = normalizePathKey(r);
            if (isListed(key)) {
                KLOG_ERR("[PatchCore] remove '%s' etkin dosya listesinde — silinmedi (manifest hatasi?)", r.c_str());
                continue;
            }
            if (skipKeys_.count(key)) continue;
            if (!isPathSafe(r)) {
                KLOG_ERR("[PatchCore] GUVENSIZ remove reddedildi: %s", r.c_str());
                continue;
            }
            if (reservedPathKind(r) != ReservedPath::None) {
                KLOG_ERR("[PatchCore] launcher'in/oyuncunun kendi dosyasi remove listesinde — silinmedi: %s", r.c_str());
                continue;
            }
            const std::string diskPath = toFileSystemPath(root_, r);
            // lstat-based: a dangling link is an entry of the folder and goes too, and a
            // link to a folder is removed as the link it is.
            if (!platform::entryExists(diskPath)) continue;
            const bool isFolder = !platform::isSymbolicLink(diskPath) && platform::statPath(diskPath).isDirectory;
            if (isFolder || !platform::removeFile(diskPath)) {
                KLOG_ERR("[PatchCore] remove fail (kilitli?): %s", r.c_str());
                continue;
            }
            // No listed file has this path, so the cache keeps no entry of it past the save.
            ++result_.removed;
            KLOG_DEV("[PatchCore] removed %s", r.c_str());
        }
    }

    // The cache vouches for files by size and time alone, so what this run installed must
    // be on the disk before the cache that names it is; and it keeps only paths that the
    // manifest lists, so it does not grow with every release.
    void saveState() {
        if (!installed_.empty() && !platform::syncFileSystem(root_)) {
            KLOG_ERR("[PatchCore] indirilen dosyalar diske yazilamadi — bir sonraki denetimde yeniden dogrulanacak");
            logReason();
            for (const ManifestFile* f : installed_) cache_.forget(indexOf(*f));
        }
        // Rewriting (and flushing) an unchanged cache at every start would only cost time.
        if (cache_.saveDue()) cache_.save(root_);
    }

    const Manifest& manifest_;
    const std::string& root_;
    const PatchOptions& options_;
    const PatchProgress progress_;
    RunCache cache_;
    std::deque<std::string> ownedKeys_;  // keys that are not a manifest path as it stands
    std::unordered_set<std::string_view> skipKeys_;
    std::vector<std::string_view> fileKeys_;
    std::vector<std::string_view> listedKeys_;  // fileKeys_ sorted, while needed
    std::vector<Download> downloads_;
    std::vector<const ManifestFile*> installed_;
    int64_t total_ = 0;
    bool batched_ = false;    // the downloads went as one batch, whose digests the download layer keeps
    std::vector<std::string> oneByOneDigests_;  // else those the download layer took, by download
    std::string lastParent_;  // the folder made last for a temporary file
    int64_t stateSavedAt_ = 0;   // last write time of the state cache as the run found it
    PatchResult result_;
};

}  // namespace

PatchResult runPatch(const Manifest& manifest, const PatchOptions& options) {
    if (!manifest.ok) return PatchResult();
    return PatchRunner(manifest, options).run();
}

}  // namespace kelmarn::patchcore
