// Runs the Windows build under Wine for the Windows suites (a Linux test program): a
// template prefix made once per build with the test CA trusted, copied per test; each
// Wine run in a process group of its own with its output in a file.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/TestSupport.h"

namespace kelmarn::test {

// The Windows build's programs; KELMARN_WINDOWS_BIN_DIR in the environment picks another
// build of them (a sanitizer build, say).
inline std::string windowsBinDir() {
    const char* other = std::getenv("KELMARN_WINDOWS_BIN_DIR");
    return other && *other ? other : KELMARN_WINDOWS_BIN_DIR;
}

// The environment of every Wine run: a 32-bit prefix, no .NET or HTML engine installer,
// no proxy (Wine's WinINet reads the proxy variables), no debug channels.
inline void applyWineEnvironment(const std::string& prefix, const std::string& display) {
    setenv("WINEPREFIX", prefix.c_str(), 1);
    setenv("WINEARCH", "win32", 1);
    setenv("WINEDEBUG", "-all", 1);
    setenv("WINEDLLOVERRIDES", "mscoree,mshtml=", 1);
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
                             "no_proxy", "NO_PROXY", "WAYLAND_DISPLAY"})
        unsetenv(name);
    if (display.empty()) unsetenv("DISPLAY");
    else setenv("DISPLAY", display.c_str(), 1);
}

// One Windows program under Wine, in a process group of its own: the programs it starts
// (a restarted launcher, the stand-in game) stay in that group, so one kill ends them all.
class WineProcess {
public:
    WineProcess() = default;
    ~WineProcess() { killGroup(); }
    WineProcess(const WineProcess&) = delete;
    WineProcess& operator=(const WineProcess&) = delete;

    bool start(const std::string& prefix, const std::string& exe, const std::vector<std::string>& args,
               const std::string& workDir, const std::string& outputFile, const std::string& display = "",
               const std::map<std::string, std::string>& env = {}) {
        const pid_t pid = fork();
        if (pid < 0) return false;
        if (pid == 0) {
            setpgid(0, 0);
            if (!workDir.empty() && chdir(workDir.c_str()) != 0) _exit(126);
            applyWineEnvironment(prefix, display);
            for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
            // To a file, never a pipe: Wine's background services keep a pipe open for seconds.
            FILE* out = std::fopen(outputFile.c_str(), "ab");
            if (out) {
                dup2(fileno(out), STDOUT_FILENO);
                dup2(fileno(out), STDERR_FILENO);
            }
            FILE* in = std::fopen("/dev/null", "rb");
            if (in) dup2(fileno(in), STDIN_FILENO);
            std::vector<char*> argv;
            static std::string wine = "wine";
            argv.push_back(wine.data());
            std::string exeCopy = exe;
            argv.push_back(exeCopy.data());
            std::vector<std::string> copies(args);
            for (std::string& a : copies) argv.push_back(a.data());
            argv.push_back(nullptr);
            execvp("wine", argv.data());
            _exit(127);
        }
        setpgid(pid, pid);
        pid_ = pid;
        group_ = pid;
        return true;
    }

    // Exit code, or -1 when it did not end in time.
    int wait(std::chrono::milliseconds timeout) {
        if (pid_ < 0) return exitCode_;
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        for (;;) {
            int status = 0;
            const pid_t r = waitpid(pid_, &status, WNOHANG);
            if (r == pid_) {
                exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
                pid_ = -1;
                return exitCode_;
            }
            if (std::chrono::steady_clock::now() >= deadline) return -1;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }
    bool running() { return pid_ >= 0 && wait(std::chrono::milliseconds(0)) < 0; }

    void killGroup() {
        if (group_ > 0) ::kill(-group_, SIGKILL);
        if (pid_ > 0) {
            int status = 0;
            waitpid(pid_, &status, 0);
            pid_ = -1;
        }
        group_ = -1;
    }

private:
    pid_t pid_ = -1;
    pid_t group_ = -1;
    int exitCode_ = -1;
};

// Runs a shell command line to its end; its exit code.
inline int runShell(const std::string& command) {
    const int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline std::string shellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'') quoted += "'\\''";
        else quoted += c;
    }
    return quoted + "'";
}

// A Wine prefix for one test: a copy of the build's template (made on first use),
// ended and removed with the test.
class WinePrefix {
public:
    WinePrefix() {
        const std::string templ = std::string(KELMARN_WINDOWS_TEMPLATE_PREFIX);
        const std::string make = std::string(KELMARN_SOURCE_DIR) + "/tests/windows/make-wine-prefix";
        ok_ = runShell(shellQuote(make) + " " + shellQuote(templ) + " " + shellQuote(testPkiDir() + "/ca.pem") + " " +
                       shellQuote(windowsBinDir() + "/ImportCa.exe")) == 0 &&
              runShell("cp -a " + shellQuote(templ) + " " + shellQuote(path())) == 0;
    }
    ~WinePrefix() { stopServer(); }
    bool ok() const { return ok_; }
    std::string path() const { return scratch_ / "prefix"; }
    // Ends every Wine process of this prefix (its wineserver included).
    void stopServer() const {
        const std::string p = path();
        if (std::filesystem::exists(p))
            runShell("WINEPREFIX=" + shellQuote(p) + " wineserver -k >/dev/null 2>&1; WINEPREFIX=" + shellQuote(p) +
                     " wineserver -w >/dev/null 2>&1");
    }

private:
    TempDir scratch_;
    bool ok_ = false;
};

}  // namespace kelmarn::test
