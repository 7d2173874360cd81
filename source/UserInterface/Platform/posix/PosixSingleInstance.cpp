#include "Platform/SingleInstance.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "Platform/Process.h"

namespace kelmarn::platform {

namespace {

std::string absoluteVariable(const char* name) {
    const std::string value = environmentVariable(name);
    return value.rfind('/', 0) == 0 ? value : std::string();
}

// A folder that only this user can enter: made when missing, and taken only when it is
// a real folder (no link) of this user that nobody else may write in.
bool ownPrivateFolder(const std::string& dir, std::string& problem) {
    if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
        problem = dir + " yaratilamadi (" + std::strerror(errno) + ")";
        return false;
    }
    struct stat st {};
    if (lstat(dir.c_str(), &st) != 0) {
        problem = dir + " okunamadi (" + std::strerror(errno) + ")";
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        problem = dir + " bir sembolik link, izlenmedi";
        return false;
    }
    if (!S_ISDIR(st.st_mode) || st.st_uid != getuid() || (st.st_mode & 0077) != 0) {
        problem = dir + " bu kullanicinin ozel klasoru degil (sahip " + std::to_string(st.st_uid) + ")";
        return false;
    }
    return true;
}

}  // namespace

std::string singleInstanceLockPath(const char* name, std::string* problem) {
    std::string reason;
    // The session's own runtime folder belongs to this user alone.
    const std::string runtime = absoluteVariable("XDG_RUNTIME_DIR");
    if (!runtime.empty()) return runtime + "/" + name + ".lock";

    // Else a folder of this user's own inside the shared temporary folder: a file or a
    // link that another user planted there could otherwise take the lock's name.
    std::string shared = absoluteVariable("TMPDIR");
    if (shared.empty()) shared = "/tmp";
    const std::string uid = std::to_string(getuid());
    const std::string sharedFolder = shared + "/kelmarn-" + uid;
    if (ownPrivateFolder(sharedFolder, reason)) return sharedFolder + "/" + name + ".lock";

    // Someone else holds that name: the user's home has a folder nobody else can take.
    std::string fallback;
    const std::string home = absoluteVariable("HOME");
    std::string homeReason;
    if (!home.empty()) {
        const std::string cache = home + "/.cache";
        mkdir(cache.c_str(), 0700);
        const std::string folder = cache + "/kelmarn-" + uid;
        if (ownPrivateFolder(folder, homeReason)) fallback = folder + "/" + name + ".lock";
    } else {
        homeReason = "HOME yok";
    }
    if (problem) {
        *problem = reason + (fallback.empty() ? "; yedek klasor de olmadi: " + homeReason : "; kilit yeri: " + fallback);
    }
    return fallback;
}

SingleInstanceLock::~SingleInstanceLock() { release(); }

SingleInstanceLock::CreateResult SingleInstanceLock::create(const char* name) {
    release();
    problem_.clear();
    const std::string path = singleInstanceLockPath(name, &problem_);
    if (path.empty()) return CreateResult::Unavailable;
    // Never through a link, and only a plain file of this user counts as the lock.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) {
        problem_ += (problem_.empty() ? "" : "; ") + path + " acilamadi (" + std::strerror(errno) + ")";
        return CreateResult::Unavailable;
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != getuid()) {
        problem_ += (problem_.empty() ? "" : "; ") + path + " bu kullanicinin dosyasi degil";
        close(fd_);
        fd_ = -1;
        return CreateResult::Unavailable;
    }
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return CreateResult::Owned;
    if (errno == EWOULDBLOCK) return CreateResult::AlreadyExists;
    problem_ += (problem_.empty() ? "" : "; ") + path + " kilitlenemedi (" + std::strerror(errno) + ")";
    close(fd_);
    fd_ = -1;
    return CreateResult::Unavailable;
}

bool SingleInstanceLock::waitOwned(unsigned timeoutMs) {
    if (fd_ < 0) return false;
    const uint32_t start = tickCount();
    for (;;) {
        if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return true;
        if (tickCount() - start >= timeoutMs) return false;
        timespec pause{0, 20 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

void SingleInstanceLock::release() {
    if (fd_ < 0) return;
    flock(fd_, LOCK_UN);
    close(fd_);
    fd_ = -1;
}

}  // namespace kelmarn::platform
