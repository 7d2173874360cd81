// Files on POSIX systems: open/read/write/rename/unlink with 64-bit offsets, fdatasync and syncfs.
#include "Platform/FileSystem.h"
#include "Platform/Process.h"
#include "Platform/posix/PosixErrors.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kelmarn::platform {

// Follows symbolic links. If stat fails, a default FileInfo is returned and exists is never set.
FileInfo statPath(const std::string& path) {
    FileInfo info;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) return info;
    info.exists = true;
    info.isDirectory = S_ISDIR(st.st_mode);
    info.size = static_cast<int64_t>(st.st_size);
    // Seconds and nanoseconds are joined into one count: 2 s and 5 ns give 2000000005.
    info.mtimeNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + static_cast<int64_t>(st.st_mtim.tv_nsec);
    return info;
}

FolderStat::~FolderStat() {
    if (handle_ >= 0) ::close(handle_);
}

// Keeps one open handle to the folder of the last path, so a run of paths in the same folder pays
// for the folder lookup only once.
FileInfo FolderStat::stat(const std::string& path) {
#if defined(O_PATH)
    const size_t slash = path.rfind('/');
    // Paths with no slash, a slash only at the front ("/a") or a trailing slash ("a/") take the
    // plain stat. For "/usr/x", slash is 4 and the folder is "/usr".
    if (slash != std::string::npos && slash > 0 && slash + 1 < path.size()) {
        // folder_ is set even when the open below fails. Later paths in that folder then find
        // handle_ below zero and go to statPath without retrying the open.
        if (folder_.size() != slash || path.compare(0, slash, folder_) != 0) {
            if (handle_ >= 0) ::close(handle_);
            folder_.assign(path, 0, slash);
            // A path handle: the folder is looked up (links followed, as stat does) and
            // needs only the right to pass through it, not to read it. When it cannot be
            // had (a missing folder), the files of this folder take the plain way.
            handle_ = ::open(folder_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
        }
        if (handle_ >= 0) {
            FileInfo info;
            struct stat st {};
            // Flags 0 follows links, so the result matches statPath for the same path.
            if (fstatat(handle_, path.c_str() + slash + 1, &st, 0) != 0) return info;
            info.exists = true;
            info.isDirectory = S_ISDIR(st.st_mode);
            info.size = static_cast<int64_t>(st.st_size);
            info.mtimeNs =
                static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000LL + static_cast<int64_t>(st.st_mtim.tv_nsec);
            return info;
        }
    }
#endif
    return statPath(path);
}

// Follows links, so a dangling link counts as missing. entryExists uses lstat and counts the link
// itself.
bool fileExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

bool entryExists(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0;
}

bool isSymbolicLink(const std::string& path) {
    struct stat st {};
    return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

bool removeFile(const std::string& path) {
    if (unlink(path.c_str()) == 0) return true;
    recordLastError(errno);
    return false;
}

bool renameFile(const std::string& from, const std::string& to) {
    if (rename(from.c_str(), to.c_str()) == 0) return true;
    recordLastError(errno);
    return false;
}

// Gives the file a second hard name. Both names refer to the same file, so its content is not
// copied. link fails if oldPath already exists.
bool keepRunningExecutable(const std::string& path, const std::string& oldPath) {
    if (::link(path.c_str(), oldPath.c_str()) == 0) return true;
    recordLastError(errno);
    return false;
}

// The result is ignored. A failed unlink leaves the second name behind without any error being
// recorded.
void restoreRunningExecutable(const std::string&, const std::string& oldPath) {
    // The running build never left its name; only its second name goes.
    unlink(oldPath.c_str());
}

// Only the 0777 permission bits are copied, and setuid, setgid and sticky are dropped. The errno
// recorded is that of whichever call failed.
bool copyPermissions(const std::string& from, const std::string& to) {
    struct stat st {};
    if (stat(from.c_str(), &st) != 0 || chmod(to.c_str(), st.st_mode & 0777) != 0) {
        recordLastError(errno);
        return false;
    }
    return true;
}

// Calls mkdir on each prefix ending at a '/' and on the whole path. "a/b/c" tries "a", then "a/b",
// then "a/b/c". The leading empty prefix of "/x" is skipped.
bool createDirectories(const std::string& dir) {
    if (dir.empty()) return false;
    std::string partial;
    partial.reserve(dir.size());
    for (size_t i = 0; i <= dir.size(); ++i) {
        if (i == dir.size() || dir[i] == '/') {
            if (!partial.empty() && partial != "." && partial != "..") {
                // EEXIST is accepted even when the name is a plain file. The final stat below is
                // what requires a real directory.
                if (mkdir(partial.c_str(), 0755) != 0 && errno != EEXIST) {
                    recordLastError(errno);
                    return false;
                }
            }
        }
        if (i < dir.size()) partial += dir[i];
    }
    struct stat st {};
    return stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// names is cleared first, so it is empty on failure. Entries come in readdir's order, without "."
// and "..". A readdir error looks the same as the end of the list.
bool listDirectory(const std::string& dir, std::vector<std::string>* names) {
    names->clear();
    DIR* d = opendir(dir.c_str());
    if (!d) {
        recordLastError(errno);
        return false;
    }
    while (const dirent* e = readdir(d)) {
        if (std::strcmp(e->d_name, ".") == 0 || std::strcmp(e->d_name, "..") == 0) continue;
        names->emplace_back(e->d_name);
    }
    closedir(d);
    return true;
}

// Relative paths are joined to the working directory, and only a leading "./" is removed. With cwd
// "/home/u", "./x" gives "/home/u/x" and "../x" gives "/home/u/../x". A getcwd failure gives an
// empty string and records no error.
std::string absolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    char buffer[PATH_MAX];
    if (!getcwd(buffer, sizeof(buffer))) return std::string();
    std::string base(buffer);
    if (path.empty() || path == ".") return base;
    if (path.rfind("./", 0) == 0) return base + "/" + path.substr(2);
    return base + "/" + path;
}

std::string lastErrorText() {
    const unsigned long code = lastErrorCode();
    // Zero means no failure has been recorded on this thread.
    if (code == 0) return std::string();
    return std::strerror(static_cast<int>(code));
}


// The descriptor only names the file system for syncfs, which flushes all of it, not just this
// file.
bool syncFileSystem(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        recordLastError(errno);
        return false;
    }
    const int rc = syncfs(fd);
    if (rc != 0) recordLastError(errno);
    ::close(fd);
    return rc == 0;
}

BinaryFile::~BinaryFile() { close(); }

// Any open file is closed first. The 0644 mode only matters when the file is created, and the
// umask still applies.
bool BinaryFile::open(const std::string& path, Mode mode) {
    close();
    int flags = O_CLOEXEC;
    switch (mode) {
        case Mode::Read: flags |= O_RDONLY; break;
        case Mode::ReadWrite: flags |= O_RDWR; break;
        case Mode::CreateTruncate: flags |= O_WRONLY | O_CREAT | O_TRUNC; break;
        case Mode::CreateFresh:
            // The old entry is unlinked first. O_EXCL with O_NOFOLLOW then refuses any file or
            // link that appears at the name in between, instead of opening or following it.
            flags |= O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW;
            if (unlink(path.c_str()) != 0 && errno != ENOENT) {
                recordLastError(errno);
                return false;
            }
            break;
    }
    // Reset so that read's failure mark only covers this opening.
    readFailed_ = false;
    fd_ = ::open(path.c_str(), flags, 0644);
    if (fd_ < 0) recordLastError(errno);
    return fd_ >= 0;
}

bool BinaryFile::seek(int64_t offset) {
    // Success means lseek landed exactly on the requested offset.
    return fd_ >= 0 && lseek(fd_, static_cast<off_t>(offset), SEEK_SET) == static_cast<off_t>(offset);
}

// Loops over partial writes and retries EINTR. It returns the bytes written, so a count below
// length means failure. A zero-byte write stops the loop without recording an error.
size_t BinaryFile::write(const void* data, size_t length) {
    if (fd_ < 0) return 0;
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < length) {
        ssize_t n = ::write(fd_, p + done, length - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) recordLastError(errno);
        if (n <= 0) break;
        done += static_cast<size_t>(n);
    }
    return done;
}

// One read, which may return fewer bytes than asked. A result of 0 means either end of file or an
// error, and readFailed_ tells the two apart.
size_t BinaryFile::read(void* data, size_t length) {
    if (fd_ < 0) return 0;
    for (;;) {
        ssize_t n = ::read(fd_, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            readFailed_ = true;
            recordLastError(errno);
            return 0;
        }
        return static_cast<size_t>(n);
    }
}

bool BinaryFile::resize(int64_t length) {
    if (fd_ < 0) return false;
    if (ftruncate(fd_, static_cast<off_t>(length)) == 0) return true;
    recordLastError(errno);
    return false;
}

// Only starts writeback and does not wait for it. The result is ignored, so this gives no
// durability; sync does that.
void BinaryFile::startWriteback(int64_t offset, int64_t length) {
    if (fd_ >= 0 && length > 0) sync_file_range(fd_, static_cast<off_t>(offset), static_cast<off_t>(length), SYNC_FILE_RANGE_WRITE);
}

bool BinaryFile::sync() {
    if (fd_ < 0) return false;
    if (fdatasync(fd_) == 0) return true;
    recordLastError(errno);
    return false;
}

// fd_ is cleared even when close fails, so the destructor never closes it twice. Closing an
// already closed file returns true.
bool BinaryFile::close() {
    if (fd_ < 0) return true;
    int rc = ::close(fd_);
    fd_ = -1;
    if (rc != 0) recordLastError(errno);
    return rc == 0;
}

}  // namespace kelmarn::platform
