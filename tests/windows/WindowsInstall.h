// The Windows launcher installed in a game folder of its own and run under Wine: the
// built KelmarnLauncher.exe copied in, the log marker, a Wine prefix of its own.
#pragma once

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"
#include "windows/WineSupport.h"

namespace kelmarn::test {

inline std::string standInGameBytes() { return readFile(windowsBinDir() + "/StandInGame.exe"); }


inline size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

// A listener that takes connections and never answers, like a server that hangs.
class SilentListener {
public:
    explicit SilentListener(int port) {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_port = htons(static_cast<uint16_t>(port));
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ok_ = bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && listen(fd_, 16) == 0;
    }
    ~SilentListener() { close(fd_); }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    bool ok() const { return ok_; }

private:
    int fd_ = -1;
    bool ok_ = false;
};

class WindowsInstall {
public:
    explicit WindowsInstall(std::string folder = "game") : folder_(std::move(folder)) {
        std::filesystem::create_directories(game());
        launcher = game() + "/KelmarnLauncher.exe";
        std::filesystem::copy_file(windowsBinDir() + "/KelmarnLauncher.exe", launcher);
        writeFile(game() + "/launcher_debug.txt", "");
    }
    ~WindowsInstall() { writeFile(game() + "/release-all", ""); }

    std::string game() const { return root / folder_; }
    std::string file(const std::string& name) const { return game() + "/" + name; }
    std::string output() const { return root / "output.txt"; }
    std::string log() const { return readFile(output()); }

    // Starts the launcher from another working directory (the root), headless unless a display is given.
    bool start(WineProcess& process, const std::vector<std::string>& args = {}, const std::string& display = "") {
        return process.start(prefix.path(), launcher, args, root.path(), output(), display);
    }
    // Runs the launcher to its end; true when it ended by itself with 0.
    ::testing::AssertionResult run(const std::vector<std::string>& args = {}) {
        WineProcess process;
        if (!start(process, args)) return ::testing::AssertionFailure() << "wine did not start";
        const int code = process.wait(std::chrono::seconds(180));
        if (code != 0) return ::testing::AssertionFailure() << "exit code " << code << "\n" << log();
        return ::testing::AssertionSuccess();
    }

    std::vector<std::string> gameRuns() const {
        std::vector<std::string> lines;
        std::ifstream in(file("game-runs.txt"));
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
        return lines;
    }
    std::vector<std::string> gameCommandLines() const {
        std::vector<std::string> lines;
        std::ifstream in(file("game-cmdlines.txt"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    WinePrefix prefix;
    TempDir root;
    std::string launcher;

private:
    std::string folder_;
};

}  // namespace kelmarn::test
