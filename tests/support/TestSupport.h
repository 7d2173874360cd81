// Small helpers for tests: temporary folders, files, child processes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace kelmarn::test {

// A fresh folder under the system's temporary directory, removed with everything in it.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string operator/(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

std::string readFile(const std::string& path);
bool writeFile(const std::string& path, const std::string& content);  // creates parent folders
bool pathExists(const std::string& path);
int64_t fileSizeOf(const std::string& path);
// Deterministic pseudo-random bytes, so failures reproduce.
std::string patternBytes(size_t size, uint32_t seed);
// Lower-case SHA-256 of a string (independent of the launcher's own hashing).
std::string sha256Hex(const std::string& data);

// Lines of the log ("HH:MM:SS LEVEL [File.cpp:LINE] message") at `level` ("ERR", "DEV") whose
// message holds `message`; a `message` ending in a line feed must end the line. Which source
// file logged does not count.
size_t logLines(const std::string& log, const char* level, const std::string& message);

// Polls `condition` until it holds or the deadline passes.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout = std::chrono::seconds(20));

// A child process with its own arguments, environment additions and working directory.
class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool start(const std::string& program, const std::vector<std::string>& args, const std::string& workDir = "",
               const std::map<std::string, std::string>& env = {}, const std::string& outputFile = "");
    // Exit code, or -1 when it did not end in time (it is then still running).
    int wait(std::chrono::milliseconds timeout = std::chrono::seconds(60));
    bool running();
    void kill();
    int pid() const { return pid_; }

private:
    int pid_ = -1;
    int exitCode_ = -1;
};

// A stand-in game at `path`: it appends "<pid> <arguments>" to game-runs.txt beside itself,
// then runs until "release-<pid>" or "release-all" appears beside it or its folder is gone.
// A shell script on Linux (written without a run bit), the StandInGame program on Windows.
bool writeStandInGame(const std::string& path);
// Whether the child `pid` of this process has ended; its status may still wait to be collected.
bool childHasEnded(int pid);
// Collects the status of the ended child `pid` behind the launcher's back (waitpid). False
// where the system has no such thing (Windows: the status lives in the launcher's handle).
bool collectChildStatus(int pid);

// The launcher probe program of the build (tests/programs/LauncherProbe.cpp), as a path
// this process can copy from.
std::string launcherProbeProgram();
// A small build that, when started, appends its arguments and a line feed to
// restarted.txt beside itself: a shell script on Linux, the RestartRecorder program on
// Windows. Its bytes, for a test to publish as a launcher build.
std::string restartRecorderBuild();

// The user id of this process as text, and handing a file to another user (nobody);
// POSIX only ("" and false on Windows).
std::string currentUserId();
bool giveToAnotherUser(const std::string& path);

// Whether files have POSIX permission bits and a test may make symbolic links: not on
// Windows (access lists; links need a privilege, and Wine has none).
bool posixModesAndLinks();
// Sets a file's last write time (nanoseconds since 1970, as platform::statPath gives it)
// to the system's full precision.
bool setLastWriteTime(const std::string& path, int64_t unixNs);
// The ending of program file names ("" or ".exe").
extern const char* const kProgramSuffix;
// How the HTTP transport words a transfer given up on for its floor rate.
extern const char* const kTooSlowReason;
// The system's words, as the launcher logs them (platform::lastErrorText), for a file that
// cannot be created because a folder has its name, and for a full disk.
std::string folderInTheWayReason();
std::string diskFullReason();

// A small file system of its own (a 64 KiB tmpfs mounted at `folder`) that a test can
// fill up; unmounted when it ends. Mounting needs root (under Wine the fixture broker
// mounts it on the Linux side).
class FullDisk {
public:
    explicit FullDisk(const std::string& folder);
    ~FullDisk();
    FullDisk(const FullDisk&) = delete;
    FullDisk& operator=(const FullDisk&) = delete;
    // Takes every free block with a file of its own.
    bool fill();
    bool mounted() const { return mounted_; }
    const std::string& error() const { return error_; }

private:
    std::string folder_;
    std::string error_;
    bool mounted_ = false;
};

// Where the build's test CA and server certificate live (empty when the build has no test CA).
std::string testPkiDir();
// Port of the build's patch URL, or 0 when it carries none.
int buildPatchPort();
int freeTcpPort();
// Whether something accepts TCP connections on 127.0.0.1:port.
bool tcpPortAccepts(int port);

}  // namespace kelmarn::test

namespace kelmarn::test {

// Collects what this process writes to stderr (the log's debugger output) while alive.
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    std::string text();  // everything captured so far

private:
    int savedFd_ = -1;
    std::string path_;
};

}  // namespace kelmarn::test
