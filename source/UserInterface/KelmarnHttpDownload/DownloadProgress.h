// The process-wide progress record behind getDownloadStatus: raised by the request
// threads, reset by the start operations, read by the patch engine without a lock.
#pragma once

#include <atomic>
#include <cstdint>

namespace kelmarn::http {

struct DownloadProgressRecord {
    std::atomic<int32_t> state{0};
    std::atomic<int64_t> doneBytes{0};
    std::atomic<int64_t> totalBytes{0};
};

DownloadProgressRecord& downloadProgress();

}  // namespace kelmarn::http
