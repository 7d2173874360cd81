/*
 * Runs downloads on background threads and publishes their outcome through the shared progress
 * record: one file at a time as a job, or many files as a batch. A job probes the server first and
 * fetches large, range-capable files in parallel parts, falling back to one request. A batch
 * starts a fixed number of workers that claim file indices from a shared counter; the last worker
 * to finish sets the state to Done. A new start is refused while the state is Running, and it
 * joins the threads of the previous start before reusing the globals.
 */
#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <system_error>
#include <thread>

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

namespace {

// Owned by the controlling thread (the patch worker); workers only read the lists
// and write their own file status entries.
std::thread g_jobThread;
// Describes file i on demand so that a long batch need not hold every entry up front; cleared once
// the batch ends.
std::string g_batchUrlBase;              // file i comes from g_batchUrlBase + its URL
std::function<void(int, BatchFile*)> g_batchDescribe;
// One status per batch file, Running until its worker stores Done or Failed.
std::unique_ptr<std::atomic<int32_t>[]> g_batchFileStatus;
// Entry i written by the worker of file i before its status; kept raw, a batch can be long.
std::vector<std::array<unsigned char, Sha256Stream::kSize>> g_batchDigests;
std::string g_jobDigest;                  // written by the job thread before it leaves Running
bool g_lastStartWasJob = false;           // whether the status record belongs to a job or to a batch
// Bounds every index lookup done by the workers and by the status getters.
std::atomic<int32_t> g_batchFileCount{0};
std::vector<std::thread> g_batchWorkers;
// Next file index to claim; fetch_add hands each index to exactly one worker.
std::atomic<int32_t> g_nextIndex{0};
// Workers not yet past the files; the one that brings it to zero ends the batch.
std::atomic<int32_t> g_activeWorkers{0};

// Must appear in Accept-Ranges before a file is fetched in parts.
constexpr const char* kRangeMarker = "bytes";

// Clears the byte counters; the start operations call it, and so does the fallback after a failed
// chunked try.
void resetCounters() {
    downloadProgress().doneBytes.store(0);
    downloadProgress().totalBytes.store(0);
}

// A contentLength of -1 means the size is unknown.
struct ProbeResult {
    int64_t contentLength = -1;
    bool hasAcceptRanges = false;
    std::string acceptRanges;
};

// Reads the size and range support from the response head, then stops before the body.
ProbeResult probe(const std::string& url) {
    ProbeResult result;
    platform::HttpSink sink{
        &result,
        [](void* context, const platform::HttpResponseHead& head) {
            auto* r = static_cast<ProbeResult*>(context);
            r->contentLength = head.contentLength;
            r->hasAcceptRanges = head.hasAcceptRanges;
            // Caps the stored header text at 63 characters.
            r->acceptRanges = head.acceptRanges.substr(0, 63);
            // Returning false stops the request once the head is read, so no body is transferred.
            return false;
        },
        nullptr};
    // A failed probe is no error: the download goes on as one request, which reports.
    if (platform::httpsGet(launcherRequest(url), sink) == platform::HttpOutcome::OpenFailed) return ProbeResult();
    return result;
}

void batchWorker() {
    const int32_t count = g_batchFileCount.load();
    std::string url;
    BatchFile file;
    // Stops once the claimed index reaches count; each worker ends after at most one overshooting
    // fetch_add.
    for (int32_t i = g_nextIndex.fetch_add(1); i < count; i = g_nextIndex.fetch_add(1)) {
        // Clears the reused entry, so fields the describe callback leaves unset become an empty
        // url and path and no size limit.
        file.url.clear();
        file.path.clear();
        file.maxBytes = 0;
        g_batchDescribe(i, &file);
        url.assign(g_batchUrlBase).append(file.url);
        Sha256Stream digest;
        const bool ok = httpGetToFile(url, file.path, &digest, file.maxBytes);
        // The raw digest is stored before the status, so a reader that sees Done finds it written.
        if (ok) digest.finish(g_batchDigests[static_cast<size_t>(i)].data());
        g_batchFileStatus[i].store(ok ? Done : Failed);
    }
    // fetch_sub returns the previous value, so only the last worker sees 1.
    if (g_activeWorkers.fetch_sub(1) == 1) {
        // Every worker is past the files: what stays of the batch is each file's outcome.
        g_batchDescribe = nullptr;
        downloadProgress().state.exchange(Done);
    }
}

void joinBatchWorkers() {
    for (std::thread& worker : g_batchWorkers) {
        if (worker.joinable()) worker.join();
    }
    g_batchWorkers.clear();
}

}  // namespace

// Downloads [0, total) in up to `parts` range requests into one pre-sized file; true only if every
// range arrived in full.
bool downloadChunked(const std::string& url, const std::string& path, int64_t total, int parts,
                     std::string* sha256) {
    if (sha256) sha256->clear();
    if (parts < 1 || total < 0) return false;
    // Adds to the total before any part starts so progress has its denominator.
    downloadProgress().totalBytes.fetch_add(total);
    {
        platform::BinaryFile file;
        // Final size up front, so every part writes in place at its own offset.
        if (!file.open(path, platform::BinaryFile::Mode::CreateFresh) || (total > 0 && !file.resize(total)) ||
            !file.close()) {
            KLOG_ERR("[http] dosya hazirlanamadi: %s : %s", platform::lastErrorText().c_str(), path.c_str());
            return false;
        }
    }

    // Rounds up so the parts cover the file: total 10, parts 4 gives size 3 and ranges [0,2] [3,5]
    // [6,8] [9,9]. With total 2 and parts 4, parts 2 and 3 come out empty and are dropped.
    const int64_t partSize = (total + parts - 1) / parts;
    std::vector<std::pair<int64_t, int64_t>> ranges;
    for (int i = 0; i < parts; ++i) {
        const int64_t first = static_cast<int64_t>(i) * partSize;
        const int64_t last = std::min(first + partSize, total) - 1;
        if (first <= last) ranges.emplace_back(first, last);
    }
    // The digest follows the parts as they arrive instead of reading the file again
    // once they are all in.
    FrontierDigest digest(path, ranges, total);
    // Starts at 1 for every slot, so slots of dropped empty parts count as success; only real
    // ranges are set to 0 below.
    std::vector<unsigned char> success(static_cast<size_t>(parts), 1);
    std::vector<std::thread> threads;
    threads.reserve(ranges.size());
    for (size_t i = 0; i < ranges.size(); ++i) {
        const int64_t first = ranges[i].first;
        const int64_t last = ranges[i].second;
        success[i] = 0;
        try {
            // References to locals are safe because every thread is joined before the function
            // returns.
            threads.emplace_back([&url, &path, &success, &digest, i, first, last] {
                success[i] = httpGetRangeToFile(url, path, first, last, &digest, static_cast<int>(i)) ? 1 : 0;
            });
        } catch (const std::system_error&) {
            // No thread for this part: it stays failed and the caller falls back to one request.
        }
    }
    for (std::thread& t : threads) t.join();
    const bool allIn = std::all_of(success.begin(), success.end(), [](unsigned char ok) { return ok != 0; });
    // The digest text is taken only when every part succeeded.
    if (allIn && sha256) *sha256 = digest.finish();
    return allIn;
}

namespace {

// Used by a single job: picks parallel parts or one request from the probe.
bool downloadFileWithDigest(const std::string& url, const std::string& path, std::string* sha256, int64_t maxBytes) {
    const ProbeResult size = probe(url);
    int64_t total = -1;
    if (size.contentLength >= 0 && size.hasAcceptRanges && size.acceptRanges.find(kRangeMarker) != std::string::npos)
        total = size.contentLength;
    // A size above the limit is never fetched in parts; the single request refuses it.
    const bool chunked = total >= kChunkThreshold && (maxBytes <= 0 || total <= maxBytes);
    KLOG_ERR("[http] %s total=%lld : %s", chunked ? "CHUNKED K=4" : "single", static_cast<long long>(total),
             path.c_str());

    bool ok;
    if (chunked) {
        ok = downloadChunked(url, path, total, kChunkParts, sha256);
        if (!ok) {
            KLOG_ERR("[http] chunked FAIL -> single fallback : %s", path.c_str());
            // The chunked try already counted its total and part of its bytes; the single request
            // counts them again from zero.
            resetCounters();
            ok = httpGetToFile(url, path, sha256, maxBytes);
        }
    } else {
        ok = httpGetToFile(url, path, sha256, maxBytes);
    }
    return ok;
}

}  // namespace

void startDownload(const char* url, const char* path, int64_t maxBytes) {
    DownloadProgressRecord& progress = downloadProgress();
    // A running job or batch makes this call a no-op.
    if (progress.state.load() == Running) return;
    // A joinable std::thread cannot be assigned over, so the finished previous job is joined
    // first.
    if (g_jobThread.joinable()) g_jobThread.join();
    resetCounters();
    g_jobDigest.clear();
    g_lastStartWasJob = true;
    // Running is published before the thread exists, so a poll right after this call never sees
    // the previous state.
    progress.state.exchange(Running);
    std::string jobUrl = url ? url : "";
    std::string jobPath = path ? path : "";
    try {
        g_jobThread = std::thread([jobUrl = std::move(jobUrl), jobPath = std::move(jobPath), maxBytes] {
            std::string digest;
            const bool ok = downloadFileWithDigest(jobUrl, jobPath, &digest, maxBytes);
            // Written before the state leaves Running; getDownloadDigest reads it only after Done.
            g_jobDigest = std::move(digest);
            downloadProgress().state.exchange(ok ? Done : Failed);
        });
    } catch (const std::system_error&) {
        KLOG_ERR("[http] indirme is parcacigi baslatilamadi : %s", path ? path : "");
        // Without a thread nothing would ever leave Running, so the state is failed here.
        progress.state.exchange(Failed);
    }
}

void startBatchDownload(const std::vector<std::string>& urls, const std::vector<std::string>& paths, int count,
                        int threads, const std::vector<int64_t>& maxBytes) {
    // A negative count copies no entries.
    const size_t files = static_cast<size_t>(std::max(count, 0));
    // Copies at most count entries of each list; a shorter list stays short.
    startBatchDownload(std::string(), std::vector<std::string>(urls.begin(), urls.begin() + std::min(files, urls.size())),
                       std::vector<std::string>(paths.begin(), paths.begin() + std::min(files, paths.size())), count,
                       threads, std::vector<int64_t>(maxBytes.begin(), maxBytes.begin() + std::min(files, maxBytes.size())));
}

void startBatchDownload(const std::string& urlBase, std::vector<std::string>&& urls, std::vector<std::string>&& paths,
                        int count, int threads, std::vector<int64_t>&& maxBytes) {
    struct Lists {
        std::vector<std::string> urls, paths;
        std::vector<int64_t> limits;
    };
    // Shared so the describe callback stays copyable and keeps the lists alive as long as it
    // lives.
    auto lists = std::make_shared<Lists>(Lists{std::move(urls), std::move(paths), std::move(maxBytes)});
    startBatchDownload(urlBase, count, threads, [lists](int i, BatchFile* file) {
        const size_t at = static_cast<size_t>(i);
        // An index past a list's end leaves that field as the worker cleared it.
        if (at < lists->urls.size()) file->url = lists->urls[at];
        if (at < lists->paths.size()) file->path = lists->paths[at];
        if (at < lists->limits.size()) file->maxBytes = lists->limits[at];
    });
}

void startBatchDownload(const std::string& urlBase, int count, int threads,
                        std::function<void(int index, BatchFile* file)> describe) {
    DownloadProgressRecord& progress = downloadProgress();
    if (progress.state.load() == Running) return;
    if (g_jobThread.joinable()) g_jobThread.join();
    joinBatchWorkers();

    const int files = std::max(count, 0);
    g_batchUrlBase = urlBase;
    g_batchDescribe = std::move(describe);
    // At least one entry is allocated, so the array exists even for an empty batch.
    g_batchFileStatus.reset(new std::atomic<int32_t>[files > 0 ? files : 1]);
    for (int i = 0; i < files; ++i) g_batchFileStatus[i].store(Running);
    // One zeroed digest slot per file, written only by that file's worker.
    g_batchDigests.assign(static_cast<size_t>(files), {});
    g_lastStartWasJob = false;
    g_batchFileCount.store(files);
    resetCounters();
    g_nextIndex.store(0);

    // An empty batch ends at once as Done, with no workers.
    if (count < 1) {
        g_batchDescribe = nullptr;
        progress.state.exchange(Done);
        return;
    }
    // Never more workers than files: threads 8 with count 3 gives 3, and threads 0 gives 1.
    const int workers = std::clamp(threads, 1, count);
    g_activeWorkers.store(workers);
    progress.state.exchange(Running);
    int started = 0;
    for (int i = 0; i < workers; ++i) {
        try {
            g_batchWorkers.emplace_back(batchWorker);
            ++started;
        } catch (const std::system_error&) {
            break;
        }
    }
    if (started < workers) {
        KLOG_ERR("[http] batch: %d/%d is parcacigi baslatilabildi", started, workers);
        if (started == 0) {
            // Nobody will take the files: fail them all and end the batch here.
            for (int i = 0; i < files; ++i) g_batchFileStatus[i].store(Failed);
        }
        // Drops the count of workers that never started. If the previous value equals that count,
        // every started worker had already finished, or none started, and this thread ends the
        // batch. Example: workers 4, started 2, previous value 2.
        if (g_activeWorkers.fetch_sub(workers - started) == workers - started) {
            g_batchDescribe = nullptr;
            progress.state.exchange(Done);
        }
    }
}

DownloadStatus getDownloadStatus() {
    const DownloadProgressRecord& progress = downloadProgress();
    DownloadStatus status;
    status.doneBytes = progress.doneBytes.load();
    status.totalBytes = progress.totalBytes.load();
    status.state = progress.state.load();
    return status;
}

DownloadState getBatchFileStatus(int index) {
    // Out-of-range index, or no batch yet, reads as Failed.
    if (index < 0 || index >= g_batchFileCount.load() || !g_batchFileStatus) return Failed;
    return static_cast<DownloadState>(g_batchFileStatus[index].load());
}

std::string getDownloadDigest() {
    // Empty unless the last start was a job and it ended Done.
    if (!g_lastStartWasJob || downloadProgress().state.load() != Done) return std::string();
    return g_jobDigest;
}

std::string getBatchFileDigest(int index) {
    // Only a Done file has its digest slot written.
    if (getBatchFileStatus(index) != Done) return std::string();
    return Sha256Stream::hex(g_batchDigests[static_cast<size_t>(index)].data());
}

// Waits for the job thread and every batch worker.
void joinDownloadThreads() {
    if (g_jobThread.joinable()) g_jobThread.join();
    joinBatchWorkers();
}

}  // namespace kelmarn::http
