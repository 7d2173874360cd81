#include <cinttypes>
#include <cstdio>

#include "DesktopLauncher/LauncherLog.h"
#include "KelmarnHttpDownload/DownloadProgress.h"
#include "KelmarnHttpDownload/HttpDownload.h"
#include "KelmarnHttpDownload/Sha256Stream.h"
#include "Platform/FileSystem.h"
#include "Platform/HttpTransport.h"

namespace kelmarn::http {

DownloadProgressRecord& downloadProgress() {
    static DownloadProgressRecord record;
    return record;
}

namespace {

// Whole-body GET: the destination is opened only once the status is accepted.
struct WholeBodyRequest {
    const std::string* url = nullptr;
    const std::string* path = nullptr;
    platform::BinaryFile file;
    Sha256Stream* digest = nullptr;  // set when the caller wants the digest
    bool writeFailed = false;

    static bool onHead(void* context, const platform::HttpResponseHead& head) {
        auto* self = static_cast<WholeBodyRequest*>(context);
        // A status line that could not be read counts as good, as a failed status query does.
        if (head.status != 0 && (head.status < 200 || head.status >= 300)) {
            KLOG_ERR("[http] HTTP %lu : %s", static_cast<unsigned long>(head.status), self->url->c_str());
            return false;
        }
        if (head.contentLength >= 0) downloadProgress().totalBytes.fetch_add(head.contentLength);
        return self->file.open(*self->path, platform::BinaryFile::Mode::CreateFresh);
    }

    static bool onData(void* context, const char* data, size_t length) {
        auto* self = static_cast<WholeBodyRequest*>(context);
        if (self->file.write(data, length) != length) {
            self->writeFailed = true;
            return false;
        }
        if (self->digest) self->digest->update(data, length);
        downloadProgress().doneBytes.fetch_add(static_cast<int64_t>(length));
        return true;
    }
};

// Range GET into its own part of an existing, pre-sized file.
struct RangeRequest {
    const std::string* path = nullptr;
    int64_t first = 0;
    int64_t remaining = 0;  // bytes of the range not yet received
    platform::BinaryFile file;
    bool overrun = false;

    static bool onHead(void* context, const platform::HttpResponseHead& head) {
        auto* self = static_cast<RangeRequest*>(context);
        if (head.status != 206) return false;  // a 200 means the server ignored the range
        if (!self->file.open(*self->path, platform::BinaryFile::Mode::ReadWrite)) return false;
        return self->file.seek(self->first);
    }

    static bool onData(void* context, const char* data, size_t length) {
        auto* self = static_cast<RangeRequest*>(context);
        // Never write past the range: those bytes belong to another part of the file.
        if (static_cast<int64_t>(length) > self->remaining) {
            self->overrun = true;
            return false;
        }
        if (self->file.write(data, length) != length) return false;
        self->remaining -= static_cast<int64_t>(length);
        downloadProgress().doneBytes.fetch_add(static_cast<int64_t>(length));
        return true;
    }
};

}  // namespace

bool httpGetToFile(const std::string& url, const std::string& path, std::string* sha256) {
    WholeBodyRequest request;
    request.url = &url;
    request.path = &path;
    Sha256Stream digest;
    if (sha256) {
        sha256->clear();
        request.digest = &digest;
    }
    platform::HttpSink sink{&request, &WholeBodyRequest::onHead, &WholeBodyRequest::onData};
    const platform::HttpOutcome outcome = platform::httpsGet(url, buildRequestHeaders(), sink);
    // A body cut short (read error, fewer bytes than Content-Length) is a failure, not a shorter file.
    bool ok = outcome == platform::HttpOutcome::Complete && !request.writeFailed;
    if (!request.file.close()) ok = false;
    if (ok && sha256) *sha256 = digest.finishHex();
    return ok;
}

bool httpGetRangeToFile(const std::string& url, const std::string& path, int64_t first, int64_t last) {
    if (first < 0 || last < first) return false;
    RangeRequest request;
    request.path = &path;
    request.first = first;
    request.remaining = last - first + 1;

    char rangeLine[96];
    std::snprintf(rangeLine, sizeof(rangeLine), "Range: bytes=%lld-%lld\r\n", static_cast<long long>(first),
                  static_cast<long long>(last));
    platform::HttpSink sink{&request, &RangeRequest::onHead, &RangeRequest::onData};
    const platform::HttpOutcome outcome = platform::httpsGet(url, buildRequestHeaders() + rangeLine, sink);
    // Only the whole range counts: a part that came back short would leave zeros in the file.
    bool ok = outcome == platform::HttpOutcome::Complete && request.remaining == 0 && !request.overrun;
    if (!request.file.close()) ok = false;
    return ok;
}

}  // namespace kelmarn::http
