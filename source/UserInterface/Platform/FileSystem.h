// File operations. Paths are narrow UTF-8 strings relative to the working directory
// or absolute; "\" separators must already be turned into "/" by the caller.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelmarn::platform {

struct FileInfo {
    bool exists = false;
    bool isDirectory = false;
    int64_t size = 0;
    int64_t mtimeNs = 0;  // last write time, nanoseconds since the epoch
};

FileInfo statPath(const std::string& path);

// statPath for many files in turn, most of them beside the one before: the folder of
// the last file stays open, so each look-up walks only the file's own name instead of
// the whole path. Same answers as statPath; one instance per thread.
class FolderStat {
public:
    FolderStat() = default;
    ~FolderStat();
    FolderStat(const FolderStat&) = delete;
    FolderStat& operator=(const FolderStat&) = delete;
    FileInfo stat(const std::string& path);

private:
    std::string folder_;
    int handle_ = -1;
};
bool fileExists(const std::string& path);  // follows links: a dangling link does not exist
// True when the name itself is there, a dangling symbolic link included.
bool entryExists(const std::string& path);
// True when the name is a symbolic link (whatever it points at).
bool isSymbolicLink(const std::string& path);
bool removeFile(const std::string& path);
// Replaces an existing destination in one step.
bool renameFile(const std::string& from, const std::string& to);
// Keeps the running executable at `path` also under `oldPath`, so that a new build can
// take the name. POSIX: a second name of the same file (a hard link), so the name never
// goes empty. Windows: a running executable cannot be replaced, so it moves to `oldPath`.
bool keepRunningExecutable(const std::string& path, const std::string& oldPath);
// Undoes keepRunningExecutable when the new build could not take the name.
void restoreRunningExecutable(const std::string& path, const std::string& oldPath);
// Gives `to` the permission bits of `from` (who may read, write and run it); on Windows,
// where the folder's access rules apply to both, there is nothing to copy.
bool copyPermissions(const std::string& from, const std::string& to);
// Creates the folder and any missing parents; true when it exists afterwards.
bool createDirectories(const std::string& dir);
// The names in a folder, "." and ".." left out; false when it cannot be read.
bool listDirectory(const std::string& dir, std::vector<std::string>* names);
// Absolute form of a relative path (no symlink resolution); empty on failure.
std::string absolutePath(const std::string& path);

// The whole file as bytes; empty when it is missing, a folder, or cannot be read to
// its end. `ok` (when given) tells an empty file from one that could not be read.
std::string readWholeFile(const std::string& path, bool* ok = nullptr);

// Replaces the file at `path` with `data` without ever leaving it partly written: the
// bytes go to a fresh sibling (path + ".new"), are flushed to disk and then renamed
// over the old file. On failure the old file is untouched, the sibling is removed, the
// reason is left for lastErrorText() and false is returned.
bool replaceFileContents(const std::string& path, const std::string& data);
// The same with the bytes made piece by piece, so that a large file is never whole in
// memory: `next` puts the next piece into its argument (which it may reuse) and
// returns false when there is none left.
bool replaceFileContentsInPieces(const std::string& path, const std::function<bool(std::string*)>& next);

// Flushes every file written so far on the file system that holds `path` to the disk.
bool syncFileSystem(const std::string& path);

// The system's wording of the last failed file or process call on this thread
// (for example "No space left on device"); empty when none failed yet.
std::string lastErrorText();

// An unbuffered binary file with 64-bit offsets. Several instances may hold the same
// file open for writing at once (range downloads write disjoint parts in parallel).
class BinaryFile {
public:
    enum class Mode {
        Read,            // existing file, read only
        ReadWrite,       // existing file, no truncation
        CreateTruncate,  // create or truncate, write
        // Removes whatever has the name (a planted symbolic link included) and creates a
        // new file exclusively, never following a link; for every file the launcher
        // writes from downloaded or generated data.
        CreateFresh,
    };

    BinaryFile() = default;
    ~BinaryFile();
    BinaryFile(const BinaryFile&) = delete;
    BinaryFile& operator=(const BinaryFile&) = delete;

    bool open(const std::string& path, Mode mode);
    bool seek(int64_t offset);
    // Returns the bytes written; fewer than asked means a write error.
    size_t write(const void* data, size_t length);
    // Returns the bytes read; 0 at the end or on error (readFailed() tells which).
    size_t read(void* data, size_t length);
    bool readFailed() const { return readFailed_; }
    // Gives the file its final length without writing the data (sparse where possible).
    bool resize(int64_t length);
    // Flushes the file's data to the disk.
    bool sync();
    // Asks the system to start writing `length` bytes from `offset` to the disk now and
    // returns at once, so that a later flush finds less to do. Only a hint: no result.
    void startWriteback(int64_t offset, int64_t length);
    bool close();

private:
    int fd_ = -1;
    bool readFailed_ = false;
};

}  // namespace kelmarn::platform
