// Files on Windows through the wide calls (UTF-16 names, so UTF-8 names from a manifest
// arrive on disk as written), 64-bit sizes, offsets and times throughout.
// System libraries: kernel32 (CreateFileW, ReadFile, WriteFile, MoveFileExW, DeleteFileW,
// CreateDirectoryW, FindFirstFileW, FlushFileBuffers) and the
// C runtime's descriptor table (_open_osfhandle).
#include "Platform/FileSystem.h"
#include "Platform/Process.h"
#include "Platform/win32/WinCommon.h"

#include <fcntl.h>
#include <io.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

namespace kelmarn::platform {

using win32::recordError;
using win32::recordLastError;
using win32::widePath;

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDifference = 116444736000000000LL;

int64_t fileTimeToUnixNs(const FILETIME& time) {
    const int64_t ticks = static_cast<int64_t>((static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
    return (ticks - kEpochDifference) * 100;
}

int64_t combine(DWORD high, DWORD low) {
    return static_cast<int64_t>((static_cast<uint64_t>(high) << 32) | low);
}

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Files written through BinaryFile since the last syncFileSystem: Windows has no flush of a
// whole volume for a user without administrator rights, so each of them is flushed there.
std::mutex g_unsyncedLock;
std::set<std::wstring> g_unsynced;

void rememberWritten(const std::wstring& path) {
    std::lock_guard<std::mutex> guard(g_unsyncedLock);
    g_unsynced.insert(path);
}

bool flushPath(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        // A file renamed or removed since it was written is flushed under its new name
        // by the rename's own write-through, or is gone.
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return true;
        recordError(error);
        return false;
    }
    const bool ok = FlushFileBuffers(h) != 0;
    if (!ok) recordLastError();
    CloseHandle(h);
    return ok;
}

// Attributes of the file a name leads to; a link is followed (a dangling one fails).
bool followedAttributes(const std::wstring& path, WIN32_FILE_ATTRIBUTE_DATA& data) {
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) return false;
    if ((data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) return true;
    HANDLE h = CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    const bool ok = GetFileInformationByHandle(h, &info) != 0;
    CloseHandle(h);
    if (!ok) return false;
    data.dwFileAttributes = info.dwFileAttributes;
    data.ftLastWriteTime = info.ftLastWriteTime;
    data.nFileSizeHigh = info.nFileSizeHigh;
    data.nFileSizeLow = info.nFileSizeLow;
    return true;
}

// Names of the files open for reading, by descriptor: a read handle may not flush, so
// sync() flushes the same file through a writable handle of its own.
std::mutex g_readOnlyLock;
std::map<int, std::wstring> g_readOnly;

HANDLE osHandle(int fd) { return fd >= 0 ? reinterpret_cast<HANDLE>(_get_osfhandle(fd)) : INVALID_HANDLE_VALUE; }

}  // namespace

// Windows has no look-up relative to an open folder here; each call is a statPath.
FolderStat::~FolderStat() = default;

FileInfo FolderStat::stat(const std::string& path) { return statPath(path); }

FileInfo statPath(const std::string& path) {
    FileInfo info;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!followedAttributes(widePath(path), data)) return info;
    info.exists = true;
    info.isDirectory = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    info.size = info.isDirectory ? 0 : combine(data.nFileSizeHigh, data.nFileSizeLow);
    info.mtimeNs = fileTimeToUnixNs(data.ftLastWriteTime);
    return info;
}

bool fileExists(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return followedAttributes(widePath(path), data);
}

bool entryExists(const std::string& path) { return GetFileAttributesW(widePath(path).c_str()) != INVALID_FILE_ATTRIBUTES; }

bool isSymbolicLink(const std::string& path) {
    const DWORD attributes = GetFileAttributesW(widePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
}

bool removeFile(const std::string& path) {
    if (DeleteFileW(widePath(path).c_str())) return true;
    recordLastError();
    return false;
}

bool renameFile(const std::string& from, const std::string& to) {
    // Replaces an existing destination in one step; a running executable cannot be the
    // destination (the self-update parks it under another name first).
    if (MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    recordLastError();
    return false;
}

bool keepRunningExecutable(const std::string& path, const std::string& oldPath) {
    // The running image cannot be replaced under its name, but it can be renamed: it is
    // parked under the old name and the new build then takes the free name.
    if (MoveFileExW(widePath(path).c_str(), widePath(oldPath).c_str(), MOVEFILE_WRITE_THROUGH)) return true;
    recordLastError();
    return false;
}

void restoreRunningExecutable(const std::string& path, const std::string& oldPath) {
    MoveFileExW(widePath(oldPath).c_str(), widePath(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
}

bool copyPermissions(const std::string&, const std::string&) { return true; }

bool createDirectories(const std::string& dir) {
    if (dir.empty()) return false;
    const std::wstring wide = widePath(dir);
    std::wstring partial;
    partial.reserve(wide.size());
    for (size_t i = 0; i <= wide.size(); ++i) {
        if (i == wide.size() || wide[i] == L'\\') {
            // Skip what is not a folder to make: a drive ("C:"), the roots of "\\server\share", ".", "..".
            const bool skip = partial.empty() || partial == L"." || partial == L".." ||
                              (partial.size() == 2 && partial[1] == L':') || partial.back() == L'\\';
            if (!skip && !CreateDirectoryW(partial.c_str(), nullptr)) {
                const DWORD error = GetLastError();
                if (error != ERROR_ALREADY_EXISTS && error != ERROR_ACCESS_DENIED) {
                    recordError(error);
                    return false;
                }
            }
        }
        if (i < wide.size()) partial += wide[i];
    }
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) return true;
    recordError(attributes == INVALID_FILE_ATTRIBUTES ? GetLastError() : ERROR_ALREADY_EXISTS);
    return false;
}

bool listDirectory(const std::string& dir, std::vector<std::string>* names) {
    names->clear();
    std::wstring pattern = widePath(dir);
    if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    WIN32_FIND_DATAW found{};
    HANDLE h = FindFirstFileW(pattern.c_str(), &found);
    if (h == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND) return true;  // an empty folder (not even "." listed)
        recordError(error);
        return false;
    }
    do {
        const std::wstring name = found.cFileName;
        if (name == L"." || name == L"..") continue;
        names->push_back(win32::narrow(name));
    } while (FindNextFileW(h, &found));
    const DWORD error = GetLastError();
    FindClose(h);
    if (error != ERROR_NO_MORE_FILES) {
        recordError(error);
        return false;
    }
    return true;
}

std::string absolutePath(const std::string& path) {
    const std::wstring wide = widePath(path.empty() ? std::string(".") : path);
    DWORD size = GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
    if (size == 0) return std::string();
    std::wstring full(size, L'\0');
    size = GetFullPathNameW(wide.c_str(), size, &full[0], nullptr);
    if (size == 0 || size >= full.size()) return std::string();
    full.resize(size);
    return win32::narrow(full);
}


bool syncFileSystem(const std::string&) {
    std::set<std::wstring> pending;
    {
        std::lock_guard<std::mutex> guard(g_unsyncedLock);
        pending.swap(g_unsynced);
    }
    bool ok = true;
    for (const std::wstring& path : pending) {
        if (!flushPath(path)) {
            ok = false;
            rememberWritten(path);  // flushed by a later call
        }
    }
    return ok;
}

BinaryFile::~BinaryFile() { close(); }

bool BinaryFile::open(const std::string& path, Mode mode) {
    close();
    readFailed_ = false;
    const std::wstring wide = widePath(path);
    DWORD access = GENERIC_READ;
    DWORD disposition = OPEN_EXISTING;
    DWORD flags = FILE_ATTRIBUTE_NORMAL;
    switch (mode) {
        case Mode::Read: break;
        case Mode::ReadWrite: access = GENERIC_READ | GENERIC_WRITE; break;
        case Mode::CreateTruncate:
            access = GENERIC_WRITE;
            disposition = CREATE_ALWAYS;
            break;
        case Mode::CreateFresh:
            // Whatever has the name goes (a planted link is removed as the link it is), then
            // a new file is made exclusively.
            if (!DeleteFileW(wide.c_str())) {
                const DWORD error = GetLastError();
                if (error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND) {
                    recordError(error);
                    return false;
                }
            }
            access = GENERIC_WRITE;
            disposition = CREATE_NEW;
            flags |= FILE_FLAG_OPEN_REPARSE_POINT;
            break;
    }
    // Shared for reading, writing and renaming: the range downloads write one file from
    // several handles, and a file may be replaced by a rename while another reads it.
    HANDLE h = CreateFileW(wide.c_str(), access, kShareAll, nullptr, disposition, flags, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        recordLastError();
        return false;
    }
    fd_ = _open_osfhandle(reinterpret_cast<intptr_t>(h), mode == Mode::Read ? _O_RDONLY : 0);
    if (fd_ < 0) {
        recordError(ERROR_TOO_MANY_OPEN_FILES);
        CloseHandle(h);
        return false;
    }
    if (mode != Mode::Read) {
        rememberWritten(wide);
    } else {
        std::lock_guard<std::mutex> guard(g_readOnlyLock);
        g_readOnly[fd_] = wide;
    }
    return true;
}

bool BinaryFile::seek(int64_t offset) {
    LARGE_INTEGER position;
    position.QuadPart = offset;
    if (fd_ >= 0 && SetFilePointerEx(osHandle(fd_), position, nullptr, FILE_BEGIN)) return true;
    recordLastError();
    return false;
}

size_t BinaryFile::write(const void* data, size_t length) {
    if (fd_ < 0) return 0;
    const char* p = static_cast<const char*>(data);
    size_t done = 0;
    while (done < length) {
        const DWORD ask = static_cast<DWORD>(std::min<size_t>(length - done, 1u << 30));
        DWORD written = 0;
        if (!WriteFile(osHandle(fd_), p + done, ask, &written, nullptr)) {
            recordLastError();
            break;
        }
        if (written == 0) break;
        done += written;
    }
    return done;
}

size_t BinaryFile::read(void* data, size_t length) {
    if (fd_ < 0) return 0;
    const DWORD ask = static_cast<DWORD>(std::min<size_t>(length, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(osHandle(fd_), data, ask, &got, nullptr)) {
        readFailed_ = true;
        recordLastError();
        return 0;
    }
    return got;
}

bool BinaryFile::resize(int64_t length) {
    if (fd_ < 0) return false;
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    if (SetFileInformationByHandle(osHandle(fd_), FileEndOfFileInfo, &end, sizeof(end))) return true;
    recordLastError();
    return false;
}

// Windows writes the cache back on its own schedule; there is no call to start it early.
void BinaryFile::startWriteback(int64_t, int64_t) {}

bool BinaryFile::sync() {
    if (fd_ < 0) return false;
    HANDLE h = osHandle(fd_);
    if (FlushFileBuffers(h)) return true;
    const DWORD error = GetLastError();
    if (error != ERROR_ACCESS_DENIED) {
        recordError(error);
        return false;
    }
    // A handle opened for reading may not flush: flush the same file through a writable one.
    std::wstring path;
    {
        std::lock_guard<std::mutex> guard(g_readOnlyLock);
        auto named = g_readOnly.find(fd_);
        if (named == g_readOnly.end()) {
            recordError(error);
            return false;
        }
        path = named->second;
    }
    return flushPath(path);
}

bool BinaryFile::close() {
    if (fd_ < 0) return true;
    {
        std::lock_guard<std::mutex> guard(g_readOnlyLock);
        g_readOnly.erase(fd_);
    }
    const int rc = _close(fd_);
    fd_ = -1;
    if (rc != 0) recordError(ERROR_WRITE_FAULT);
    return rc == 0;
}

}  // namespace kelmarn::platform
