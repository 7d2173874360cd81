// The HTTP download layer: single and range GETs with the launcher's headers,
// background download jobs (8-way chunked for large files) and batches on a
// worker pool, all reporting through one process-wide progress record.
//
// Threads: jobs and batches are started, polled and joined by one controlling thread
// at a time (the patch worker); one job or batch runs at a time. The progress record
// and the per-file statuses are atomics that any thread may read. The single and range
// GETs are safe to call from any thread at once (the workers do), each with its own file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelmarn::http {

enum DownloadState : int32_t {
    Idle = 0,
    Running = 1,
    Done = 2,
    Failed = 3,
};

// A copy of the progress record; the three fields are read one after another.
struct DownloadStatus {
    int64_t doneBytes = 0;
    int64_t totalBytes = 0;
    int32_t state = Idle;
};

inline constexpr int64_t kChunkThreshold = 8388608;  // files of at least 8 MiB go in parts
inline constexpr int kChunkParts = 8;

// What every request of the launcher carries and how long it may take.
inline constexpr const char kUserAgent[] = "KelmarnPatcher/1.0";
inline constexpr long kConnectTimeoutSeconds = 30;
// A transfer that moves fewer than kLowSpeedBytesPerSecond for the stall window (60 s
// unless changed) is given up on, so a trickling server cannot hold a cycle for ever.
inline constexpr long kLowSpeedBytesPerSecond = 1024;
void setStallTimeoutSeconds(long seconds);  // for tests; at least 1
long stallTimeoutSeconds();

// --- requests -------------------------------------------------------------

// The two header lines "X-Km-Key: v1\r\nX-Km-Auth: <token>\r\n". They go only to the
// origin of the URL asked for, never to another host or port that a redirect names.
std::string buildRequestHeaders();

// Size limits below: the most body bytes a request may deliver; 0 or less sets no
// limit (a manifest size of 0 means the size is not given). A longer body, or a
// Content-Length above the limit, fails the request with an ERR line.

// Every request that fails logs, besides its own lines, one ERR line with the reason
// in the system's or libcurl's words ("No space left on device", "Could not resolve
// host ...").

// Whole body into `path` (created or truncated once a 2xx status is accepted).
// False on any failure, including a body shorter than announced or longer than
// `maxBytes`. With `sha256`, also the digest of the bytes written, taken as they
// arrive (empty after a failure), so that callers need not read the file again to
// verify it.
bool httpGetToFile(const std::string& url, const std::string& path, std::string* sha256 = nullptr,
                   int64_t maxBytes = 0);

// Bytes first..last (inclusive) into the existing file at their own offset.
// True only for a 206 answer for that range (its Content-Range, when sent, starts at
// `first`) that delivered the whole range.
bool httpGetRangeToFile(const std::string& url, const std::string& path, int64_t first, int64_t last);

// --- jobs and batches ------------------------------------------------------

// Starts a background job unless a job or batch is running (then ignored).
void startDownload(const char* url, const char* path, int64_t maxBytes = 0);

// Starts a batch of plain GETs on `threads` workers unless a job or batch is running.
// `maxBytes[i]` limits file i; a shorter list leaves the files after it unlimited.
void startBatchDownload(const std::vector<std::string>& urls, const std::vector<std::string>& paths, int count,
                        int threads, const std::vector<int64_t>& maxBytes = {});
// The same for files under one base URL (file i comes from urlBase + urls[i]), taking the
// lists over instead of copying them: a batch can hold many files.
void startBatchDownload(const std::string& urlBase, std::vector<std::string>&& urls, std::vector<std::string>&& paths,
                        int count, int threads, std::vector<int64_t>&& maxBytes);

// One file of a batch as its worker needs it.
struct BatchFile {
    std::string url;       // after the batch's base URL
    std::string path;      // where the body goes
    int64_t maxBytes = 0;  // 0: no limit
};
// The same with file i described only when a worker takes it up, so that a batch of
// many files keeps no list of them. `describe` is called from the workers, several at
// a time, and is released once the batch leaves Running; whatever it refers to must
// live until then.
void startBatchDownload(const std::string& urlBase, int count, int threads,
                        std::function<void(int index, BatchFile* file)> describe);

DownloadStatus getDownloadStatus();
// Failed for an index outside the current batch.
DownloadState getBatchFileStatus(int index);

// Digest of what the last job wrote, once it is Done; empty when the job did not
// succeed (or, rarely, when the parts of a chunked download could not be read back).
std::string getDownloadDigest();
// Digest of what file `index` of the batch wrote, once its status is Done; else empty.
std::string getBatchFileDigest(int index);

// The chunked download, exposed for tests. With `sha256`, also the digest of the whole
// file, taken as the parts arrive (empty after a failure, or when it could not be taken).
bool downloadChunked(const std::string& url, const std::string& path, int64_t total, int parts,
                     std::string* sha256 = nullptr);

// Waits for the threads of the last job or batch (used at orderly shutdown and by tests).
void joinDownloadThreads();

}  // namespace kelmarn::http
