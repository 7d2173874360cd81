// File operations. Paths are narrow UTF-8 strings relative to the working directory
// or absolute; "\" separators must already be turned into "/" by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelmarn::platform {

struct FileInfo {
    bool exists = false;
    bool isDirectory = false;
    int64_t size = 0;
    int64_t mtimeNs = 0;  // last write time, nanoseconds since the epoch
};

FileInfo statPath(const std::string& path);
bool fileExists(const std::string& path);  // any kind of entry
bool removeFile(const std::string& path);
// Replaces an existing destination in one step.
bool renameFile(const std::string& from, const std::string& to);
// Creates the folder and any missing parents; true when it exists afterwards.
bool createDirectories(const std::string& dir);
// Absolute form of a relative path (no symlink resolution); empty on failure.
std::string absolutePath(const std::string& path);

// An unbuffered binary file with 64-bit offsets. Several instances may hold the same
// file open for writing at once (range downloads write disjoint parts in parallel).
class BinaryFile {
public:
    enum class Mode {
        Read,            // existing file, read only
        ReadWrite,       // existing file, no truncation
        CreateTruncate,  // create or truncate, write
    };

    BinaryFile() = default;
    ~BinaryFile();
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;

    bool open(const std::string& path, Mode mode);
    bool isOpen() const { return fd_ >= 0; }
    bool seek(int64_t offset);
    // Returns the bytes written; fewer than asked means a write error.
    size_t write(const void* data, size_t length);
    // Returns the bytes read; 0 at the end or on error.
    size_t read(void* data, size_t length);
    // Gives the file its final length without writing the data (sparse where possible).
    bool resize(int64_t length);
    bool close();

private:
    int fd_ = -1;
};

}  // namespace kelmarn::platform
