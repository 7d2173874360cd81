// The HTTP download layer: single and range GETs with the launcher's headers,
// background download jobs (8-way chunked for large files) and batches on a
// worker pool, all reporting through one process-wide progress record.
#pragma once

#include <atomic>
#include <cstdint>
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
inline constexpr const char* kUserAgent = "KelmarnPatcher/1.0";

// --- requests -------------------------------------------------------------

// The two header lines "X-Km-Key: v1\r\nX-Km-Auth: <token>\r\n".
std::string buildRequestHeaders();

// Whole body into `path` (created or truncated once the status is accepted).
// False on any failure, including a body shorter than announced. With `sha256`, also
// the digest of the bytes written, taken as they arrive (empty after a failure), so
// that callers need not read the file again to verify it.
bool httpGetToFile(const std::string& url, const std::string& path, std::string* sha256 = nullptr);

// Bytes first..last (inclusive) into the existing file at their own offset.
// True only for a 206 answer that delivered the whole range.
bool httpGetRangeToFile(const std::string& url, const std::string& path, int64_t first, int64_t last);

// --- jobs and batches ------------------------------------------------------

// Starts a background job unless a job or batch is running (then ignored).
void startDownload(const char* url, const char* path);

// Starts a batch of plain GETs on `threads` workers unless a job or batch is running.
void startBatchDownload(const std::vector<std::string>& urls, const std::vector<std::string>& paths, int count,
                        int threads);

DownloadStatus getDownloadStatus();
// Failed for an index outside the current batch.
DownloadState getBatchFileStatus(int index);

// Digest of what the last job wrote, once it is Done; empty when the job was fetched in
// parts (their bytes arrive out of order) or did not succeed.
std::string getDownloadDigest();
// Digest of what file `index` of the batch wrote, once its status is Done; else empty.
std::string getBatchFileDigest(int index);

// The job body and the chunked download, exposed for tests.
bool downloadFile(const std::string& url, const std::string& path);
bool downloadChunked(const std::string& url, const std::string& path, int64_t total, int parts);

// Waits for the threads of the last job or batch (used at orderly shutdown and by tests).
void joinDownloadThreads();

}  // namespace kelmarn::http
