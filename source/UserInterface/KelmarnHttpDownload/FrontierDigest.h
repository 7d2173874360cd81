// The SHA-256 of a file that several threads write at once, each its own byte range
// in order, taken while the bytes arrive. Bytes at the hashing frontier are hashed
// straight from the transfer buffer by the thread that received them; bytes that
// arrived ahead of the frontier are read back from the file as soon as everything
// before them is in. When the last byte arrives, little is left to hash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "KelmarnHttpDownload/Sha256Stream.h"
#include "Platform/FileSystem.h"

namespace kelmarn::http {

class FrontierDigest {
public:
    // `ranges`: the byte ranges [first, last] of the parts, in file order, covering the
    // file of `total` bytes at `path` without gap or overlap.
    FrontierDigest(std::string path, const std::vector<std::pair<int64_t, int64_t>>& ranges, int64_t total);

    // Called by the thread of part `part` once `length` bytes at `offset` are in the
    // file; a part reports its bytes in order, each byte once.
    void arrived(int part, int64_t offset, const char* data, size_t length);

    // After every writer has ended: hashes what is still behind the frontier and
    // returns the digest text, or "" when a byte never arrived or could not be read
    // back (the caller then hashes the file itself).
    std::string finish();

private:
    struct Part {
        int64_t end = 0;      // one past its last byte
        int64_t arrived = 0;  // one past the last byte in the file
    };

    // Called with the lock held by the thread that owns the hash: moves the frontier
    // through the bytes already in the file until it meets a part still arriving.
    void catchUp(std::unique_lock<std::mutex>& lock);

    std::mutex mutex_;
    const std::string path_;
    const int64_t total_;
    std::vector<Part> parts_;
    size_t current_ = 0;  // the part that holds the frontier
    int64_t frontier_ = 0;
    bool hashing_ = false;  // a thread is hashing outside the lock; only it moves the frontier
    bool failed_ = false;
    Sha256Stream hash_;
    platform::BinaryFile reader_;  // used only by the thread that is hashing
    bool readerOpen_ = false;
    std::vector<char> buffer_;
};

}  // namespace kelmarn::http
