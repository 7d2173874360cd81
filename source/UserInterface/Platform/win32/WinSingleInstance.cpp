// The single-instance lock on Windows: a named kernel mutex, dropped by the system when
// the owner ends however it ends (the next waiter then gets WAIT_ABANDONED).
// System libraries: kernel32 (CreateMutexW, WaitForSingleObject, ReleaseMutex, CloseHandle).
#include "Platform/SingleInstance.h"
#include "Platform/win32/WinCommon.h"

#include <cstdint>

namespace kelmarn::platform {

namespace {

// The lock keeps its mutex handle in its descriptor field: kernel handles are small
// positive values that fit 32 bits on every Windows.
HANDLE toHandle(int value) { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(value)); }
int fromHandle(HANDLE handle) { return static_cast<int>(reinterpret_cast<intptr_t>(handle)); }

}  // namespace

std::string singleInstanceLockPath(const char* name) { return name; }

SingleInstanceLock::~SingleInstanceLock() { release(); }

SingleInstanceLock::CreateResult SingleInstanceLock::create(const char* name) {
    release();
    HANDLE mutex = CreateMutexW(nullptr, TRUE, win32::widen(name).c_str());
    if (!mutex) return CreateResult::Unavailable;
    const DWORD error = GetLastError();
    if (fromHandle(mutex) < 0) {  // cannot be kept: run unguarded
        CloseHandle(mutex);
        return CreateResult::Unavailable;
    }
    fd_ = fromHandle(mutex);
    return error == ERROR_ALREADY_EXISTS ? CreateResult::AlreadyExists : CreateResult::Owned;
}

bool SingleInstanceLock::waitOwned(unsigned timeoutMs) {
    if (fd_ < 0) return false;
    const DWORD wait = WaitForSingleObject(toHandle(fd_), timeoutMs);
    // An abandoned mutex (its holder ended without letting go) is ours all the same.
    return wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED;
}

void SingleInstanceLock::release() {
    if (fd_ < 0) return;
    ReleaseMutex(toHandle(fd_));  // fails harmlessly when it was never ours
    CloseHandle(toHandle(fd_));
    fd_ = -1;
}

}  // namespace kelmarn::platform
