#include "TestSupport.h"

#include <cryptopp/hex.h>
#include <cryptopp/sha.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "BuildConfig.h"

namespace kelmarn::test {

TempDir::TempDir() {
    const char* base = std::getenv("TMPDIR");
    // An unset or empty TMPDIR falls back to /tmp. mkdtemp replaces the six X characters in place,
    // so it needs a writable, null-terminated buffer rather than the string's own storage.
    std::string pattern = std::string(base && *base ? base : "/tmp") + "/kelmarn-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // If mkdtemp fails, path_ stays empty and the destructor removes nothing.
    if (mkdtemp(buffer.data())) path_ = buffer.data();
    // mkdtemp creates the folder with mode 0700; 0755 lets processes of other users enter and read
    // it.
    chmod(path_.c_str(), 0755);
}

TempDir::~TempDir() {
    std::error_code ec;
    // Errors go into ec, so a folder that cannot be removed whole never throws from the
    // destructor.
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    // A missing or unreadable file yields an empty string.
    out << in.rdbuf();
    return out.str();
}

bool writeFile(const std::string& path, const std::string& content) {
    std::error_code ec;
    std::filesystem::path p(path);
    // Parent folders are made first. A failure there is not reported itself; it shows up as a
    // failed open below.
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // True only if both the open and the whole write succeeded.
    return static_cast<bool>(out);
}

bool pathExists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

int64_t fileSizeOf(const std::string& path) {
    struct stat st {};
    // -1 marks a path stat cannot reach, so an empty file (0) stays distinguishable from a missing
    // one.
    return stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}




ChildProcess::~ChildProcess() { kill(); }

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                         const std::map<std::string, std::string>& env, const std::string& outputFile) {
    // The parent pid is taken before fork so the child can tell whether it has already been
    // orphaned.
    const pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) return false;
    if (pid == 0) {
        // Servers and launchers end with the test process, even when it dies abruptly
        // (a sanitizer stopping it, a crash), instead of lingering on their ports.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // If the parent died between fork and prctl, the death signal was never armed. Leaving
        // with 125 keeps an orphan from running on.
        if (getppid() != parent) _exit(125);
        // Exit codes 125, 126 and 127 tell a lost parent, an unusable work folder and a failed
        // exec apart when wait reports them.
        if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
        // Entries are added to the inherited environment or override it; nothing is removed.
        for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
        if (!outputFile.empty()) {
            // O_APPEND lets several children or reruns share one output file without overwriting
            // each other. If the file cannot be opened, the child keeps the test's own output.
            int fd = open(outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                dup2(fd, STDOUT_FILENO);
                dup2(fd, STDERR_FILENO);
                close(fd);
            }
        }
        // Standard input comes from /dev/null, so a child never reads the test's own input.
        int devnull = open("/dev/null", O_RDONLY);
        if (devnull >= 0) dup2(devnull, STDIN_FILENO);
        std::vector<char*> argv;
        // argv[0] is the program path, followed by args and the null terminator that execv
        // requires.
        argv.push_back(const_cast<char*>(program.c_str()));
        for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        // execv returns only on failure.
        execv(program.c_str(), argv.data());
        _exit(127);
    }
    pid_ = pid;
    exitCode_ = -1;
    return true;
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    // Once the child is reaped, the stored code is returned again without waiting.
    if (pid_ < 0) return exitCode_;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        int status = 0;
        pid_t r = waitpid(pid_, &status, WNOHANG);
        if (r == pid_) {
            // A child ended by a signal reports 128 plus the signal number, so SIGKILL (9) gives
            // 137.
            exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            pid_ = -1;
            return exitCode_;
        }
        // On timeout pid_ stays set, so the caller may wait again or kill.
        if (std::chrono::steady_clock::now() >= deadline) return -1;
        // Polls with WNOHANG every 10 ms instead of blocking, so the deadline holds.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

bool ChildProcess::running() {
    if (pid_ < 0) return false;
    int status = 0;
    // Checking also reaps: a child found ended here is collected, and its exit code is kept for
    // wait.
    pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        pid_ = -1;
        return false;
    }
    // Any other waitpid result counts as still running, an error included.
    return true;
}

void ChildProcess::kill() {
    if (pid_ < 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    // A blocking waitpid reaps the killed child so no zombie remains; exitCode_ is left as it was.
    waitpid(pid_, &status, 0);
    pid_ = -1;
}

// $$ is the script's own pid, the number a test puts into release-<pid>. The loop checks every 20
// ms and also stops once its folder is gone, so removing the TempDir ends it.
bool writeStandInGame(const std::string& path) {
    return writeFile(path,
                     "#!/bin/sh\n"
                     "here=$(dirname \"$0\")\n"
                     "echo \"$$ $*\" >> \"$here/game-runs.txt\"\n"
                     "while [ ! -e \"$here/release-$$\" ] && [ ! -e \"$here/release-all\" ] && [ -d \"$here\" ]; do\n"
                     "  sleep 0.02\n"
                     "done\n");
}

std::string launcherProbeProgram() { return std::string(KELMARN_BIN_DIR) + "/launcher_probe"; }

// Returns the script's bytes, not a path.
std::string restartRecorderBuild() { return "#!/bin/sh\necho \"$*\" >> \"$(dirname \"$0\")/restarted.txt\"\n"; }

std::string currentUserId() { return std::to_string(getuid()); }
// Hands the file to user and group 65534. Changing ownership needs the privilege to do so; without
// it chown fails and this returns false.
bool giveToAnotherUser(const std::string& path) { return chown(path.c_str(), 65534, 65534) == 0; }

// Reads the state field of /proc/<pid>/stat, where Z means ended but not yet collected. A missing
// entry leaves state empty and gives false.
bool childHasEnded(int pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string pidField, name, state;
    stat >> pidField >> name >> state;
    return state == "Z";
}

bool posixModesAndLinks() { return true; }

bool setLastWriteTime(const std::string& path, int64_t unixNs) {
    // The first entry (access time) is left alone with UTIME_OMIT. The second splits the
    // nanoseconds into seconds and remainder; for example 1500000000 gives 1 s and 500000000 ns.
    const timespec times[2] = {{0, UTIME_OMIT}, {static_cast<time_t>(unixNs / 1000000000), static_cast<long>(unixNs % 1000000000)}};
    return utimensat(AT_FDCWD, path.c_str(), times, 0) == 0;
}

const char* const kProgramSuffix = "";
const char* const kTooSlowReason = "Operation too slow";  // libcurl's

std::string folderInTheWayReason() { return std::strerror(EISDIR); }
std::string diskFullReason() { return std::strerror(ENOSPC); }

// A blocking wait that is true only if this call collected pid.
bool collectChildStatus(int pid) { return waitpid(pid, nullptr, 0) == pid; }

FullDisk::FullDisk(const std::string& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    // A 64 KiB size keeps fill quick. On failure the errno text is recorded and mounted_ stays
    // false, so the destructor does nothing.
    if (mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=64k,mode=0755") != 0) {
        error_ = std::string("mount tmpfs: ") + std::strerror(errno) + " (the test needs root)";
        return;
    }
    mounted_ = true;
}

FullDisk::~FullDisk() {
    // MNT_DETACH unmounts lazily, so it succeeds even while something still uses the mount.
    if (mounted_) umount2(folder_.c_str(), MNT_DETACH);
}

bool FullDisk::fill() {
    std::FILE* filler = std::fopen((folder_ + "/filler").c_str(), "wb");
    if (!filler) return false;
    // Unbuffered, each fwrite goes straight to the file system, so a short write marks the exact
    // point where the disk is full.
    std::setvbuf(filler, nullptr, _IONBF, 0);
    const std::string block(4096, 'f');
    // Whole 4096-byte blocks are written first, then single bytes take what a partial block
    // leaves, until not one more byte fits.
    while (std::fwrite(block.data(), 1, block.size(), filler) == block.size()) {
    }
    while (std::fwrite("f", 1, 1, filler) == 1) {
    }
    std::fclose(filler);
    // True once the filler could be opened, however much it took.
    return true;
}

std::string testPkiDir() {
#ifdef KELMARN_TEST_PKI_DIR
    return KELMARN_TEST_PKI_DIR;
#else
    return std::string();
#endif
}

int buildPatchPort() {
    const std::string url = config::kPatchBaseUrl;
    const size_t hostStart = url.find("://");
    if (hostStart == std::string::npos) return 0;
    const size_t colon = url.find(':', hostStart + 3);
    if (colon == std::string::npos) return 0;
    return std::atoi(url.c_str() + colon + 1);
}

// Binding port 0 on loopback lets the kernel pick a free port. The result is 0 if socket, bind or
// getsockname fails.
int freeTcpPort() {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return 0;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof(addr);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
    close(fd);
    return port;
}

bool tcpPortAccepts(int port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return false;
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // A refused connection on loopback returns false at once.
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
    close(fd);
    return ok;
}

}  // namespace kelmarn::test

namespace kelmarn::test {

StderrCapture::StderrCapture() {
    // mkstemp needs a modifiable array. If it fails, nothing is redirected and text() returns
    // empty.
    char name[] = "/tmp/kelmarn-stderr-XXXXXX";
    int fd = mkstemp(name);
    if (fd < 0) return;
    path_ = name;
    // Flushing first sends what is already buffered to the real stderr instead of into the
    // capture.
    fflush(stderr);
    // The original descriptor is kept for the destructor. After dup2, descriptor 2 writes to the
    // file, and the extra descriptor is closed.
    savedFd_ = dup(STDERR_FILENO);
    dup2(fd, STDERR_FILENO);
    close(fd);
}

StderrCapture::~StderrCapture() {
    if (savedFd_ >= 0) {
        // Flushing before the restore keeps buffered output in the capture file.
        fflush(stderr);
        dup2(savedFd_, STDERR_FILENO);
        close(savedFd_);
    }
    if (!path_.empty()) unlink(path_.c_str());
}

// The file is read anew on each call.
std::string StderrCapture::text() { return path_.empty() ? std::string() : readFile(path_); }

}  // namespace kelmarn::test
