/*
 * Computes the SHA-256 of a file written concurrently in parts, advancing a hashing frontier under
 * one mutex. A writer whose bytes begin exactly at the frontier hashes them from its buffer, then
 * catchUp reads back from the file whatever other parts already wrote past it. Only the thread
 * that set hashing_ moves the frontier; finish claims that role once the writers are done.
 */
#include "KelmarnHttpDownload/FrontierDigest.h"

#include <algorithm>

namespace kelmarn::http {

namespace {

// Read-back chunk: 256 KiB.
constexpr size_t kReadBack = 262144;

}  // namespace

FrontierDigest::FrontierDigest(std::string path, const std::vector<std::pair<int64_t, int64_t>>& ranges,
                               int64_t total)
    : path_(std::move(path)), total_(total) {
    parts_.reserve(ranges.size());
    // Arrived starts at the part's first byte, so a part with nothing yet offers no ready bytes.
    for (const auto& range : ranges) parts_.push_back(Part{range.second + 1, range.first});
}

void FrontierDigest::arrived(int part, int64_t offset, const char* data, size_t length) {
    std::unique_lock<std::mutex> lock(mutex_);
    Part& p = parts_[static_cast<size_t>(part)];
    p.arrived = offset + static_cast<int64_t>(length);
    // Bytes that do not start at the frontier, or that arrive while another thread hashes, are
    // only recorded and later read back from the file.
    if (failed_ || hashing_ || frontier_ != offset) return;
    // These bytes are the next ones of the file: hash them from the buffer, not the disk.
    hashing_ = true;
    // Unlocked while hashing so other parts can record arrivals meanwhile.
    lock.unlock();
    hash_.update(data, length);
    lock.lock();
    frontier_ += static_cast<int64_t>(length);
    catchUp(lock);
}

void FrontierDigest::catchUp(std::unique_lock<std::mutex>& lock) {
    for (;;) {
        while (current_ < parts_.size() && frontier_ >= parts_[current_].end) ++current_;
        const int64_t ready = current_ < parts_.size() ? parts_[current_].arrived : frontier_;
        // Clearing hashing_ lets the next writer that reaches the frontier take over.
        if (failed_ || frontier_ >= total_ || ready <= frontier_) {
            // The writer of the frontier's part hashes its next bytes itself.
            hashing_ = false;
            return;
        }
        // Example: 600000 bytes ready gives a read of 262144 and another loop turn.
        const size_t want = static_cast<size_t>(std::min<int64_t>(ready - frontier_, kReadBack));
        const int64_t at = frontier_;
        lock.unlock();
        if (buffer_.empty()) buffer_.resize(kReadBack);
        if (!readerOpen_) readerOpen_ = reader_.open(path_, platform::BinaryFile::Mode::Read);
        bool ok = readerOpen_ && reader_.seek(at);
        size_t got = 0;
        while (ok && got < want) {
            const size_t n = reader_.read(buffer_.data() + got, want - got);
            if (n == 0) ok = false;
            got += n;
        }
        if (ok) hash_.update(buffer_.data(), want);
        lock.lock();
        if (!ok) {
            // The loop then stops at the check above, and finish returns empty.
            failed_ = true;
            continue;
        }
        frontier_ += static_cast<int64_t>(want);
    }
}

std::string FrontierDigest::finish() {
    std::unique_lock<std::mutex> lock(mutex_);
    // Writers are done, so this thread claims the hashing role unless one still holds it or the
    // digest already failed.
    if (!hashing_ && !failed_) {
        hashing_ = true;
        catchUp(lock);
    }
    reader_.close();
    // Empty when a read failed, the hash is still held elsewhere, or bytes before total_ never
    // arrived.
    if (failed_ || hashing_ || frontier_ != total_) return std::string();
    return hash_.finishHex();
}

}  // namespace kelmarn::http
