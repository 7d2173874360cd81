#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <memory>

#include "KelmarnHttpDownload/DownloadProgress.h"
#include "KelmarnHttpDownload/FrontierDigest.h"
#include "KelmarnHttpDownload/HttpDownload.h"
#include "KelmarnHttpDownload/LauncherRequest.h"
#include "KelmarnHttpDownload/RequestsInternal.h"
#include "KelmarnHttpDownload/Sha256Stream.h"
#include "Log/LauncherLog.h"
#include "Platform/FileSystem.h"
#include "Platform/HttpTransport.h"

namespace kelmarn::http {

DownloadProgressRecord& downloadProgress() {
    static DownloadProgressRecord record;
    return record;
}

namespace {

constexpr size_t kBlock = 65536;
// The run ends by flushing what it wrote to the disk; handing the disk each stretch of this
// many bytes as soon as it is written lets that work overlap the transfer instead. A file
// below kWritebackLeast is left to the final flush: starting its writeback costs more
// than it saves.
constexpr int64_t kWritebackStretch = 8 * 1024 * 1024;
constexpr int64_t kWritebackLeast = 1024 * 1024;

// Gathers the bytes of a range into blocks of 64 KiB on their way to the file: the TLS
// layer hands them over a record (16 KiB) at a time, and when eight parts write into one
// file, one write per block costs much less than four. A whole-body GET writes each piece
// as it comes, so that what arrived is in the file at once. One block per thread, reused
// by every request the thread makes.
class BlockWriter {
public:
    BlockWriter() {
        thread_local std::unique_ptr<char[]> buffer;
        if (!buffer) buffer.reset(new char[kBlock]);
        block_ = buffer.get();
    }

    // `flush(data, length)` writes one block and says whether all of it went to the file.
    template <class Flush>
    bool add(const char* data, size_t length, Flush&& flush) {
        if (used_ == 0 && length >= kBlock) return flush(data, length);
        while (length > 0) {
            const size_t n = std::min(length, kBlock - used_);
            std::memcpy(block_ + used_, data, n);
            used_ += n;
            data += n;
            length -= n;
            if (used_ == kBlock && !drain(flush)) return false;
        }
        return true;
    }

    template <class Flush>
    bool drain(Flush&& flush) {
        const size_t n = used_;
        used_ = 0;
        return n == 0 || flush(block_, n);
    }

private:
    char* block_ = nullptr;
    size_t used_ = 0;
};

// Whole-body GET: the destination is opened only once the status is accepted.
struct WholeBodyRequest {
    const std::string* url = nullptr;
    const std::string* path = nullptr;
    platform::BinaryFile file;
    Sha256Stream* digest = nullptr;  // set when the caller wants the digest
    int64_t maxBytes = 0;            // 0 or less: no limit
    int64_t received = 0;
    int64_t writtenBack = 0;         // bytes handed to the disk's writeback
    bool writeFailed = false;
    bool reasonLogged = false;  // the failure already has its line
    std::string fileError;      // the system's reason when the file failed

    static bool onHead(void* context, const platform::HttpResponseHead& head) {
        auto* self = static_cast<WholeBodyRequest*>(context);
        // A status line that could not be read counts as good, as a failed status query does.
        if (head.status != 0 && (head.status < 200 || head.status >= 300)) {
            KLOG_ERR("[http] HTTP %lu : %s", static_cast<unsigned long>(head.status), self->url->c_str());
            self->reasonLogged = true;
            return false;
        }
        if (self->maxBytes > 0 && head.contentLength > self->maxBytes) {
            KLOG_ERR("[http] yanit boyutu sinirin ustunde (%lld > %lld bayt) : %s",
                     static_cast<long long>(head.contentLength), static_cast<long long>(self->maxBytes),
                     self->url->c_str());
            self->reasonLogged = true;
            return false;
        }
        if (head.contentLength >= 0) downloadProgress().totalBytes.fetch_add(head.contentLength);
        if (self->file.open(*self->path, platform::BinaryFile::Mode::CreateFresh)) return true;
        self->writeFailed = true;
        self->fileError = platform::lastErrorText();
        return false;
    }

    static bool onData(void* context, const char* data, size_t length) {
        auto* self = static_cast<WholeBodyRequest*>(context);
        if (self->maxBytes > 0 && static_cast<int64_t>(length) > self->maxBytes - self->received) {
            // A server that sends more than the object can hold is cut off here,
            // before the surplus reaches the disk.
            KLOG_ERR("[http] yanit govdesi %lld bayt sinirini asti : %s", static_cast<long long>(self->maxBytes),
                     self->url->c_str());
            self->reasonLogged = true;
            return false;
        }
        if (self->file.write(data, length) != length) {
            self->writeFailed = true;
            self->fileError = platform::lastErrorText();
            return false;
        }
        self->received += static_cast<int64_t>(length);
        if (self->digest) self->digest->update(data, length);
        downloadProgress().doneBytes.fetch_add(static_cast<int64_t>(length));
        if (self->received - self->writtenBack >= kWritebackStretch) self->writeBack();
        return true;
    }

    void writeBack() {
        file.startWriteback(writtenBack, received - writtenBack);
        writtenBack = received;
    }
};

// Range GET into its own part of an existing, pre-sized file.
struct RangeRequest {
    const std::string* path = nullptr;
    int64_t first = 0;
    int64_t remaining = 0;  // bytes of the range not yet received
    int64_t next = 0;       // file offset of the next byte written
    int64_t writtenBack = 0;  // file offset up to which the disk's writeback was started
    FrontierDigest* digest = nullptr;  // the file's digest, when the caller takes it
    int part = 0;                      // this range's part in `digest`
    platform::BinaryFile file;
    BlockWriter pending;
    bool writeFailed = false;
    std::string reason;  // why the part failed, when its own checks refused it

    static bool onHead(void* context, const platform::HttpResponseHead& head) {
        auto* self = static_cast<RangeRequest*>(context);
        if (head.status != 206) {  // a 200 means the server ignored the range
            self->reason = "HTTP " + std::to_string(head.status) + " (206 bekleniyordu)";
            return false;
        }
        if (head.hasContentRange && head.rangeFirst != self->first) {
            // Bytes from elsewhere in the file would be written at this part's offset.
            self->reason = "Content-Range baska bir yerden basliyor: " + std::to_string(head.rangeFirst);
            return false;
        }
        if (!self->file.open(*self->path, platform::BinaryFile::Mode::ReadWrite) || !self->file.seek(self->first)) {
            self->reason = platform::lastErrorText();
            return false;
        }
        return true;
    }

    bool write(const char* data, size_t length) {
        if (file.write(data, length) != length) {
            writeFailed = true;
            reason = platform::lastErrorText();
            return false;
        }
        if (digest) digest->arrived(part, next, data, length);
        next += static_cast<int64_t>(length);
        if (next - writtenBack >= kWritebackStretch) writeBack();
        return true;
    }

    void writeBack() {
        file.startWriteback(writtenBack, next - writtenBack);
        writtenBack = next;
    }

    bool finish() {
        const bool ok = writeFailed || pending.drain([this](const char* d, size_t n) { return write(d, n); });
        writeBack();
        return ok;
    }

    static bool onData(void* context, const char* data, size_t length) {
        auto* self = static_cast<RangeRequest*>(context);
        // Never write past the range: those bytes belong to another part of the file.
        if (static_cast<int64_t>(length) > self->remaining) {
            self->reason = "parca istenen araligin disina tasti";
            return false;
        }
        self->remaining -= static_cast<int64_t>(length);
        // Counted as it arrives, so that progress moves even while a block is gathering.
        downloadProgress().doneBytes.fetch_add(static_cast<int64_t>(length));
        return self->pending.add(data, length, [self](const char* d, size_t n) { return self->write(d, n); });
    }
};

}  // namespace

bool httpGetToFile(const std::string& url, const std::string& path, Sha256Stream* digest, int64_t maxBytes) {
    WholeBodyRequest request;
    request.url = &url;
    request.path = &path;
    request.maxBytes = maxBytes;
    request.digest = digest;
    platform::HttpSink sink{&request, &WholeBodyRequest::onHead, &WholeBodyRequest::onData};
    std::string reason;
    const platform::HttpOutcome outcome = platform::httpsGet(launcherRequest(url), sink, &reason);
    if (request.received >= kWritebackLeast) request.writeBack();
    // A body cut short (read error, fewer bytes than Content-Length) is a failure, not a shorter file.
    bool ok = outcome == platform::HttpOutcome::Complete && !request.writeFailed;
    if (!request.file.close()) {
        ok = false;
        if (!request.writeFailed) {
            request.writeFailed = true;
            request.fileError = platform::lastErrorText();
        }
    }
    if (request.writeFailed) {
        KLOG_ERR("[http] dosyaya yazilamadi: %s : %s", request.fileError.c_str(), path.c_str());
    } else if (!ok && !request.reasonLogged) {
        KLOG_ERR("[http] indirme hatasi: %s : %s", reason.c_str(), url.c_str());
    }
    return ok;
}

bool httpGetToFile(const std::string& url, const std::string& path, std::string* sha256, int64_t maxBytes) {
    if (sha256) sha256->clear();
    Sha256Stream digest;
    const bool ok = httpGetToFile(url, path, sha256 ? &digest : nullptr, maxBytes);
    if (ok && sha256) *sha256 = digest.finishHex();
    return ok;
}

bool httpGetRangeToFile(const std::string& url, const std::string& path, int64_t first, int64_t last) {
    return httpGetRangeToFile(url, path, first, last, nullptr, 0);
}

bool httpGetRangeToFile(const std::string& url, const std::string& path, int64_t first, int64_t last,
                        FrontierDigest* digest, int part) {
    if (first < 0 || last < first) return false;
    RangeRequest request;
    request.path = &path;
    request.first = first;
    request.next = first;
    request.writtenBack = first;
    request.digest = digest;
    request.part = part;
    request.remaining = last - first + 1;

    char rangeLine[96];
    std::snprintf(rangeLine, sizeof(rangeLine), "Range: bytes=%lld-%lld\r\n", static_cast<long long>(first),
                  static_cast<long long>(last));
    platform::HttpSink sink{&request, &RangeRequest::onHead, &RangeRequest::onData};
    std::string reason;
    const platform::HttpOutcome outcome = platform::httpsGet(launcherRequest(url, rangeLine), sink, &reason);
    request.finish();
    // Only the whole range counts: a part that came back short would leave zeros in the file.
    bool ok = outcome == platform::HttpOutcome::Complete && request.remaining == 0 && !request.writeFailed;
    if (outcome == platform::HttpOutcome::Complete && request.remaining != 0)
        reason = "parca eksik geldi: " + std::to_string(request.remaining) + " bayt eksik";
    if (!request.reason.empty()) reason = request.reason;
    if (!request.file.close()) {
        ok = false;
        reason = platform::lastErrorText();
    }
    if (!ok) {
        KLOG_ERR("[http] parca indirilemedi (bytes=%lld-%lld): %s : %s", static_cast<long long>(first),
                 static_cast<long long>(last), reason.c_str(), url.c_str());
    }
    return ok;
}

}  // namespace kelmarn::http
