// A per-user named lock that lets one launcher run at a time. The system drops it
// when the owning process ends, however it ends.
#pragma once

#include <string>

namespace kelmarn::platform {

class SingleInstanceLock {
public:
    enum class CreateResult {
        Owned,          // the lock is new and ours
        AlreadyExists,  // another process holds it
        Unavailable,    // the lock could not be made at all: run unguarded
    };

    SingleInstanceLock() = default;
    ~SingleInstanceLock();
    SingleInstanceLock(const SingleInstanceLock&) = delete;
    SingleInstanceLock& operator=(const SingleInstanceLock&) = delete;

    CreateResult create(const char* name);
    // After AlreadyExists: waits up to timeoutMs for the holder to let go. True when owned.
    bool waitOwned(unsigned timeoutMs);
    void release();
    bool exists() const { return fd_ >= 0; }

private:
    int fd_ = -1;
};

// Where the lock file of `name` lives (for tests and diagnostics).
std::string singleInstanceLockPath(const char* name);

}  // namespace kelmarn::platform
