#include "PatchCore/PatchRun.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <unordered_set>

#include "DesktopLauncher/LauncherLog.h"
#include "KelmarnHttpDownload/HttpDownload.h"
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

struct DiskFile {
    bool present = false;
    int64_t size = 0;
    int64_t lastWriteTime = 0;
};

DiskFile statFile(const std::string& path) {
    platform::FileInfo info = platform::statPath(path);
    DiskFile f;
    f.present = info.exists;
    if (f.present) {
        f.size = info.size;
        f.lastWriteTime = info.mtimeNs;
    }
    return f;
}

char keyChar(char c) {
    if (c == '\\') return '/';
    if (c >= 'A' && c <= 'Z') return static_cast<char>(c - 'A' + 'a');
    return c;
}

// normalizePathKey(a) == normalizePathKey(b) without building either copy; the check
// phase runs it for every manifest file.
bool samePathKey(const std::string& a, const std::string& b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        if (keyChar(a[i]) != keyChar(b[i])) return false;
    }
    return true;
}

bool isSkipped(const std::string& path, const std::vector<std::string>& skipPaths) {
    for (const std::string& skip : skipPaths) {
        if (samePathKey(path, skip)) return true;
    }
    return false;
}

void report(PatchProgress progress, const char* status, float fraction) {
    if (progress) progress(status, fraction);
}

// The temporary path up to its last separator, with the run of separators before the
// file name dropped; empty when the file sits directly in the current folder.
std::string parentDirectory(const std::string& path) {
    size_t cut = path.find_last_of("/\\");
    if (cut == std::string::npos) return std::string();
    while (cut > 0 && (path[cut - 1] == '/' || path[cut - 1] == '\\')) --cut;
    return path.substr(0, cut);
}

struct Download {
    const ManifestFile* file = nullptr;
    std::string url;
    std::string tmpPath;
    bool ok = false;
    std::string digest;  // of the bytes written, when the download layer took it; else empty
};

int64_t countedSize(const ManifestFile& f) { return f.size > 0 ? f.size : 0; }

void downloadOneByOne(std::vector<Download>* downloads, int64_t total, PatchProgress progress) {
    const size_t n = downloads->size();
    int64_t before = 0;
    for (size_t i = 0; i < n; ++i) {
        Download& d = (*downloads)[i];
        float base, span;
        if (total > 0) {
            const int64_t own = countedSize(*d.file);
            base = kDownloadStart + kDownloadSpan * static_cast<float>(static_cast<double>(before) / total);
            span = kDownloadSpan * static_cast<float>(static_cast<double>(own) / total);
            before += own;
        } else {
            base = kDownloadStart + kDownloadSpan * static_cast<float>(i) / static_cast<float>(n);
            span = kDownloadSpan / static_cast<float>(n);
        }
        d.ok = downloadToFile(d.url, d.tmpPath, kStatusDownloading, progress, base, span, &d.digest, d.file->size);
    }
}

void downloadAsBatch(std::vector<Download>* downloads, int64_t total, PatchProgress progress) {
    std::vector<std::string> urls, paths;
    std::vector<int64_t> sizes;
    urls.reserve(downloads->size());
    paths.reserve(downloads->size());
    for (const Download& d : *downloads) {
        urls.push_back(d.url);
        paths.push_back(d.tmpPath);
        sizes.push_back(d.file->size);
    }
    const int count = static_cast<int>(downloads->size());
    waitForDownloadIdle();
    http::startBatchDownload(urls, paths, count, kBatchThreads, sizes);
    for (;;) {
        http::DownloadStatus status = http::getDownloadStatus();
        float value = kDownloadStart;
        if (total > 0) {
            value = kDownloadStart + kDownloadSpan * static_cast<float>(static_cast<double>(status.doneBytes) / total);
        } else if (status.totalBytes > 0) {
            value = kDownloadStart + static_cast<float>(status.doneBytes) * kDownloadSpan /
                                         static_cast<float>(status.totalBytes);
        }
        report(progress, kStatusDownloading, std::min(value, kDownloadEnd));
        if (status.state != http::Running) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    // The workers hashed each file as its bytes arrived, so verifying reads nothing back.
    for (int i = 0; i < count; ++i) {
        (*downloads)[i].ok = http::getBatchFileStatus(i) == http::Done;
        (*downloads)[i].digest = http::getBatchFileDigest(i);
    }
}

}  // namespace

std::string normalizePathKey(const std::string& path) {
    std::string key = path;
    for (char& c : key) c = keyChar(c);
    return key;
}

PatchResult runPatch(const Manifest& manifest, const PatchOptions& options) {
    PatchResult result;
    if (!manifest.ok) return result;

    const std::string& root = options.rootDir;
    const PatchProgress progress = options.progressCallback;
    PatchState state = loadPatchState(root);

    std::vector<std::string> skipKeys;
    skipKeys.reserve(options.skipPaths.size());
    for (const std::string& s : options.skipPaths) skipKeys.push_back(normalizePathKey(s));

    report(progress, kStatusChecking, kCheckStart);

    // Check: which files are missing or different.
    std::vector<Download> downloads;
    std::string diskPath;
    auto nextCached = state.begin();
    const size_t m = manifest.files.size();
    for (size_t i = 0; i < m; ++i) {
        const ManifestFile& f = manifest.files[i];
        if (isSkipped(f.path, skipKeys)) continue;
        // The manifest reader refuses unsafe paths; a record built elsewhere gets
        // the same treatment before anything is written.
        if (!isPathSafe(f.path)) {
            KLOG_ERR("[PatchCore] GUVENSIZ path reddedildi: %s", f.path.c_str());
            continue;
        }
        toFileSystemPath(root, f.path, &diskPath);
        const DiskFile disk = statFile(diskPath);
        if (!disk.present) {
            downloads.emplace_back();
            downloads.back().file = &f;
            continue;
        }
        if (!options.repair) {
            // Manifests usually list paths in the cache's own order, so the entry after
            // the previous one is tried before a full lookup.
            if (nextCached == state.end() || nextCached->first != f.path) nextCached = state.find(f.path);
            const auto cached = nextCached;
            if (nextCached != state.end()) ++nextCached;
            if (cached != state.end() && cached->second.sha256 == f.sha256 && cached->second.size == disk.size &&
                cached->second.lastWriteTime == disk.lastWriteTime) {
                continue;
            }
        }
        report(progress, kStatusChecking,
               kCheckStart + kCheckSpan * static_cast<float>(i) / static_cast<float>(m));
        const std::string digest = sha256File(diskPath);
        if (digest != f.sha256) {
            downloads.emplace_back();
            downloads.back().file = &f;
        } else {
            state[f.path] = PatchStateEntry{digest, disk.size, disk.lastWriteTime};
        }
    }
    const int n = static_cast<int>(downloads.size());
    KLOG_DEV("[PatchCore] %d dosya manifestte, %d indirilecek", static_cast<int>(m), n);

    // Preparation and download weights.
    int64_t total = 0;
    for (Download& d : downloads) {
        d.url = buildObjectUrl(manifest.cdn, d.file->sha256);
        d.tmpPath = toFileSystemPath(root, d.file->path + ".tmp");
        const std::string parent = parentDirectory(d.tmpPath);
        if (!parent.empty()) platform::createDirectories(parent);
        total += countedSize(*d.file);
    }

    if (n >= kBatchThreshold) {
        downloadAsBatch(&downloads, total, progress);
    } else if (n > 0) {
        downloadOneByOne(&downloads, total, progress);
    }

    // Verify and move into place: only bytes that hash to the manifest digest ever
    // take a game file's name.
    for (int i = 0; i < n; ++i) {
        const Download& d = downloads[static_cast<size_t>(i)];
        const ManifestFile& f = *d.file;
        report(progress, kStatusVerifying,
               kDownloadEnd + kVerifySpan * static_cast<float>(i) / static_cast<float>(n));
        if (!d.ok) {
            KLOG_ERR("[PatchCore] indirme FAIL: %s", f.path.c_str());
            platform::removeFile(d.tmpPath);
            ++result.failed;
            continue;
        }
        if ((d.digest.empty() ? sha256File(d.tmpPath) : d.digest) != f.sha256) {
            KLOG_ERR("[PatchCore] SHA uyusmadi: %s", f.path.c_str());
            platform::removeFile(d.tmpPath);
            ++result.failed;
            continue;
        }
        const std::string dest = toFileSystemPath(root, f.path);
        // One-step replace: the old file stays whole if the move cannot be made.
        if (!platform::renameFile(d.tmpPath, dest)) {
            KLOG_ERR("[PatchCore] rename fail (kilitli?): %s", f.path.c_str());
            platform::removeFile(d.tmpPath);
            ++result.failed;
            continue;
        }
        const DiskFile placed = statFile(dest);
        state[f.path] = PatchStateEntry{f.sha256, placed.size, placed.lastWriteTime};
        ++result.updated;
        KLOG_DEV("[PatchCore] applied %s (%d/%d)", f.path.c_str(), result.updated, n);
    }

    // Removals: never a file the manifest still lists, never a skipped one, never
    // outside the game folder.
    if (!manifest.removes.empty()) {
        std::unordered_set<std::string> listed;
        listed.reserve(m);
        for (const ManifestFile& f : manifest.files) listed.insert(normalizePathKey(f.path));
        for (const std::string& r : manifest.removes) {
            const std::string key = normalizePathKey(r);
            if (listed.count(key)) {
                KLOG_ERR("[PatchCore] remove '%s' etkin dosya listesinde — silinmedi (manifest hatasi?)", r.c_str());
                continue;
            }
            if (std::find(skipKeys.begin(), skipKeys.end(), key) != skipKeys.end()) continue;
            if (!isPathSafe(r)) {
                KLOG_ERR("[PatchCore] GUVENSIZ remove reddedildi: %s", r.c_str());
                continue;
            }
            const std::string diskPath = toFileSystemPath(root, r);
            if (!platform::fileExists(diskPath)) continue;
            if (platform::statPath(diskPath).isDirectory || !platform::removeFile(diskPath)) {
                KLOG_ERR("[PatchCore] remove fail (kilitli?): %s", r.c_str());
                continue;
            }
            state.erase(r);
            ++result.removed;
            KLOG_DEV("[PatchCore] removed %s", r.c_str());
        }
    }

    savePatchState(root, state);
    report(progress, kStatusReady, 1.0f);
    KLOG_DEV("[PatchCore] bitti — updated=%d failed=%d removed=%d", result.updated, result.failed, result.removed);
    result.ok = true;
    return result;
}

}  // namespace kelmarn::patchcore
