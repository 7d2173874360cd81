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
    // After create: what went wrong on the way to the lock, for the log (a lock place
    // that someone else took, the reason it could not be made); empty when nothing did.
    const std::string& problem() const { return problem_; }

private:
    int fd_ = -1;
    std::string problem_;
};

// Where the lock file of `name` lives: the session's runtime folder, else a folder of
// this user's own in the shared temporary folder ($TMPDIR, else /tmp), else, when that
// folder is a link or another user's, one in the user's home. Makes the folder when it
// is missing. Empty when no such place can be had; `problem` then, or after a fallback,
// says why.
std::string singleInstanceLockPath(const char* name, std::string* problem = nullptr);

}  // namespace kelmarn::platform
