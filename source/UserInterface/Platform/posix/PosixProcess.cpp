/*
 * Process-level helpers for the executable's path, the working directory, a monotonic millisecond
 * tick, thread priority, the environment, and spawning and polling child processes. Failures store
 * their error code in a thread-local slot. lastErrorCode reads that slot, and other platform files
 * fill it through recordLastError.
 */
#include "Platform/Process.h"
#include "Platform/posix/PosixErrors.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kelmarn::platform {

namespace {
// thread_local, so a failure on one thread never overwrites the code another thread is about to
// read.
thread_local unsigned long t_lastError = 0;
}

void recordLastError(int code) { t_lastError = static_cast<unsigned long>(code); }

std::string modulePath() {
    // The buffer grows until the whole path fits: readlink cuts silently at its size.
    std::string buffer(256, '\0');
    for (;;) {
        const ssize_t n = readlink("/proc/self/exe", &buffer[0], buffer.size());
        if (n <= 0) {
            t_lastError = static_cast<unsigned long>(errno);
            return std::string();
        }
        // A result that fills the whole buffer may be cut off. At 256 bytes the buffer is doubled
        // to 512 and the read repeats.
        if (static_cast<size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool setCurrentDirectory(const std::string& dir) {
    if (chdir(dir.c_str()) != 0) {
        t_lastError = static_cast<unsigned long>(errno);
        return false;
    }
    return true;
}

std::string currentDirectory() {
    char buffer[PATH_MAX];
    if (!getcwd(buffer, sizeof(buffer))) return std::string();
    return buffer;
}

uint32_t tickCount() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    // Wraps about every 49.7 days (2^32 ms). Differences taken in uint32_t, such as tickCount() -
    // start, stay correct across the wrap.
    uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
    return static_cast<uint32_t>(ms);
}

bool lowerThreadPriority() {
#if defined(__linux__)
    // Linux keeps a nice value per thread: given a thread id, setpriority changes only
    // that thread, and new threads start with their creator's value.
    constexpr int kBackgroundNice = 10;
    const id_t self = static_cast<id_t>(syscall(SYS_gettid));
    // getpriority can legitimately return -1, so only a changed errno marks a failure.
    errno = 0;
    const int now = getpriority(PRIO_PROCESS, self);
    if (now == -1 && errno != 0) {
        recordLastError(errno);
        return false;
    }
    // Never lowers the nice value. A thread already at 10 or above is left as it is and counts as
    // success.
    if (now >= kBackgroundNice) return true;
    if (setpriority(PRIO_PROCESS, self, kBackgroundNice) != 0) {
        recordLastError(errno);
        return false;
    }
    return true;
#else
    // Other systems report failure without recording an error code.
    return false;
#endif
}

std::string environmentVariable(const char* name) {
    const char* value = std::getenv(name);
    return value ? std::string(value) : std::string();
}


unsigned long lastErrorCode() { return t_lastError; }

SpawnResult spawnProcess(const std::string& path, const std::vector<std::string>& argv, bool makeExecutable) {
    SpawnResult result;
    // Adds only the owner execute bit, and a failed chmod is ignored.
    if (makeExecutable) {
        struct stat st {};
        if (stat(path.c_str(), &st) == 0 && (st.st_mode & S_IXUSR) == 0) chmod(path.c_str(), st.st_mode | S_IXUSR);
    }
    std::vector<char*> args;
    args.reserve(argv.size() + 1);
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // A session of its own, and no descriptor but 0-2: the log, the lock, sockets and
    // files that some library opened without close-on-exec all stay with the launcher.
    posix_spawnattr_t attributes;
    posix_spawn_file_actions_t actions;
    posix_spawnattr_init(&attributes);
    posix_spawn_file_actions_init(&actions);
    int rc = posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
    // Each setup step runs only if the ones before it succeeded. The first error skips the spawn
    // and becomes the reported code.
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    if (rc == 0) rc = posix_spawn(&pid, path.c_str(), &actions, &attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (rc != 0) {
        // posix_spawn returns its error number instead of setting errno.
        result.error = static_cast<unsigned long>(rc);
        t_lastError = result.error;
        return result;
    }
    result.ok = true;
    result.pid = static_cast<int>(pid);
    return result;
}

ProcessPoll pollProcess(int pid) {
    int status = 0;
    pid_t r = waitpid(static_cast<pid_t>(pid), &status, WNOHANG);
    if (r == 0) return ProcessPoll::Running;
    // Ended also reaps the child, so polling the same pid again gives ECHILD, which is reported as
    // Gone.
    if (r == pid) return ProcessPoll::Ended;
    t_lastError = static_cast<unsigned long>(errno);
    return errno == ECHILD ? ProcessPoll::Gone : ProcessPoll::Failed;
}

}  // namespace kelmarn::platform
