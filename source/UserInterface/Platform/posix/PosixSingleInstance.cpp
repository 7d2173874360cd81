#include "Platform/SingleInstance.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include "Platform/Process.h"

namespace kelmarn::platform {

std::string singleInstanceLockPath(const char* name) {
    std::string dir = environmentVariable("XDG_RUNTIME_DIR");
    if (dir.empty()) return "/tmp/" + std::string(name) + "-" + std::to_string(getuid()) + ".lock";
    return dir + "/" + name + ".lock";
}

SingleInstanceLock::~SingleInstanceLock() { release(); }

SingleInstanceLock::CreateResult SingleInstanceLock::create(const char* name) {
    release();
    std::string path = singleInstanceLockPath(name);
    // No symlinks: in a shared /tmp another user could plant one under our name.
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return CreateResult::Unavailable;
    if (flock(fd_, LOCK_EX | LOCK_NB) == 0) return CreateResult::Owned;
    if (errno == EWOULDBLOCK) return CreateResult::AlreadyExists;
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
