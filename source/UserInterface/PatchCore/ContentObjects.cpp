#include "PatchCore/ContentObjects.h"

#include <chrono>
#include <thread>
#include <vector>

#include "BuildConfig.h"
#include "KelmarnHttpDownload/HttpDownload.h"
#include "KelmarnHttpDownload/Sha256Stream.h"
#include "Log/LauncherLog.h"
#include "PatchCore/PatchCoreInternal.h"
#include "Platform/FileSystem.h"

namespace kelmarn::patchcore {

namespace {

constexpr size_t kHashBlock = 65536;

std::string& baseUrlStorage() {
    static std::string url = config::kPatchBaseUrl;
    return url;
}

}  // namespace

const std::string& patchBaseUrl() { return baseUrlStorage(); }

void overridePatchBaseUrl(const std::string& url) { baseUrlStorage() = url; }

std::string sha256File(const std::string& path) {
    // A folder opens like a file here but can never be one of our files.
    if (platform::statPath(path).isDirectory) return std::string();
    platform::BinaryFile file;
    if (!file.open(path, platform::BinaryFile::Mode::Read)) return std::string();
    http::Sha256Stream hash;
    std::vector<unsigned char> buffer(kHashBlock);
    for (;;) {
        size_t got = file.read(buffer.data(), buffer.size());
        if (got == 0) break;
        hash.update(buffer.data(), got);
    }
    // A read error is no end of file: the digest of the bytes before it is no digest of
    // the file.
    if (file.readFailed()) return std::string();
    file.close();
    return hash.finishHex();
}

std::string buildObjectUrl(const std::string& baseUrl, const std::string& digest) {
    std::string url = baseUrl.empty() ? patchBaseUrl() : baseUrl;
    while (!url.empty() && url.back() == '/') url.pop_back();
    url += "/f/";
    url += digest;
    return url;
}

void waitForDownloadIdle() {
    // One job or batch runs at a time and a start request during a run is dropped,
    // so a start would otherwise report someone else's outcome as ours.
    while (http::getDownloadStatus().state == http::Running) {
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

bool downloadToFile(const std::string& url, const std::string& path, const char* statusText,
                    PatchProgress progress, float baseFraction, float span, std::string* sha256,
                    int64_t maxBytes) {
    if (sha256) sha256->clear();
    waitForDownloadIdle();
    http::startDownload(url.c_str(), path.c_str(), maxBytes);
    for (;;) {
        http::DownloadStatus status = http::getDownloadStatus();
        if (status.state == http::Done) {
            if (sha256) *sha256 = http::getDownloadDigest();
            return true;
        }
        if (status.state == http::Failed) return false;
        if (progress) {
            float value = baseFraction;
            if (status.totalBytes > 0 && span > 0.0f) {
                value = baseFraction + static_cast<float>(status.doneBytes) * span /
                                           static_cast<float>(status.totalBytes);
            }
            progress(statusText ? statusText : "", value);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
}

bool downloadObject(const std::string& baseUrl, const std::string& digest, const std::string& destPath,
                    PatchProgress progress, const char* statusText, float baseFraction, float span,
                    int64_t size) {
    if (digest.empty()) return false;
    const std::string tmpPath = destPath + ".tmp";
    platform::removeFile(tmpPath);
    std::string written;
    if (!downloadToFile(buildObjectUrl(baseUrl, digest), tmpPath, statusText, progress, baseFraction, span,
                        &written, size)) {
        platform::removeFile(tmpPath);
        return false;
    }
    if ((written.empty() ? sha256File(tmpPath) : written) != digest) {
        KLOG_ERR("[PatchCore] SHA uyusmadi (content-addressed!): %s", destPath.c_str());
        platform::removeFile(tmpPath);
        return false;
    }
    // The rename replaces the destination in one step, so the old file stays whole
    // until the verified one takes its name.
    if (!platform::renameFile(tmpPath, destPath)) {
        KLOG_ERR("[PatchCore] rename fail: %s", destPath.c_str());
        platform::removeFile(tmpPath);
        return false;
    }
    return true;
}

}  // namespace kelmarn::patchcore
