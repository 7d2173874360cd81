// A launcher installed in a game folder of its own, run as a real process: the built
// executable copied in, a stand-in game, the log marker, and a private lock folder.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <sstream>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/LauncherWindows.h"
#include "support/NginxServer.h"
#include "support/ReleasePublisher.h"
#include "support/TestSupport.h"

namespace kelmarn::test {

// Records its pid and arguments, then runs until "release-all" appears beside it or
// its folder is gone.
inline const std::string kStandInGame =
    "#!/bin/sh\n"
    "here=$(dirname \"$0\")\n"
    "echo \"$$ $*\" >> \"$here/game-runs.txt\"\n"
    "while [ ! -e \"$here/release-all\" ] && [ -d \"$here\" ]; do sleep 0.05; done\n";

// A release of the stand-in game for the launcher to fetch: written into `release`,
// published with the operator's tool into `docRoot` and served from there by nginx on
// the build's patch port, where the launcher looks.
struct PatchServer {
    // Publishes `release` with the stand-in game as its entry, plus `extra` options.
    void publish(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--entry", "kelmarn.exe", "--version", "1.0"};
        args.insert(args.end(), extra.begin(), extra.end());
        publishRelease(release.path(), docRoot.path(), args);
    }
    // publish(), then serve; false (with the test failed) when either does not work.
    bool publishAndServe(const std::vector<std::string>& extra = {}) {
        publish(extra);
        return !::testing::Test::HasFatalFailure() && serve();
    }
    bool serve() {
        const bool up = server.start(buildPatchPort());
        EXPECT_TRUE(up) << "nginx on the build's patch port " << buildPatchPort();
        return up;
    }

    TempDir release, docRoot;
    NginxServer server{docRoot.path()};
};

class LauncherInstall {
public:
    // `folder`: the game folder's name inside the temporary root.
    explicit LauncherInstall(std::string folder = "game") : folder_(std::move(folder)) {
        std::filesystem::create_directories(root / folder_);
        std::filesystem::create_directories(root / "runtime");
        launcher = game() + "/KelmarnLauncher";
        std::filesystem::copy_file(std::string(KELMARN_BIN_DIR) + "/KelmarnLauncher", launcher);
        writeFile(game() + "/launcher_debug.txt", "");
    }
    ~LauncherInstall() {
        writeFile(game() + "/release-all", "");
        waitUntil([&] { return launchersRunning() == 0; });
    }

    std::string game() const { return root / folder_; }
    std::string file(const std::string& name) const { return game() + "/" + name; }

    // Starts the launcher from another working directory; its stdout and stderr (which
    // carry every log line, also those of a launcher it restarts) go to output().
    bool start(ChildProcess& process, const std::map<std::string, std::string>& extraEnv = {}) {
        return startUnder(process, {}, extraEnv);
    }
    // The same under a wrapper program (its arguments, then the launcher's path).
    bool startUnder(ChildProcess& process, std::vector<std::string> wrapper,
                    const std::map<std::string, std::string>& extraEnv = {}) {
        std::map<std::string, std::string> env = {{"XDG_RUNTIME_DIR", root / "runtime"}, {"DISPLAY", ""},
                                                  {"WAYLAND_DISPLAY", ""}, {"GDK_BACKEND", "x11"}};
        for (const auto& [name, value] : extraEnv) env[name] = value;
        if (wrapper.empty()) return process.start(launcher, {}, root.path(), env, output());
        const std::string program = wrapper.front();
        wrapper.erase(wrapper.begin());
        wrapper.push_back(launcher);
        return process.start(program, wrapper, root.path(), env, output());
    }
    std::string output() const { return root / "output.txt"; }
    std::string log() const { return readFile(output()); }

    std::vector<std::string> gameRuns() const {
        std::vector<std::string> lines;
        std::ifstream in(file("game-runs.txt"));
        for (std::string line; std::getline(in, line);) lines.push_back(line.substr(line.find(' ') + 1));
        return lines;
    }

    // Processes (any parent) whose executable is the installed launcher or its parked copy.
    int launchersRunning() const {
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            std::error_code error;
            const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", error).string();
            if (!error && exe.rfind(launcher, 0) == 0) ++count;
        }
        return count;
    }

    TempDir root;
    std::string launcher;

private:
    std::string folder_;
};

inline size_t countOf(const std::string& text, const std::string& part) {
    size_t count = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

}  // namespace kelmarn::test
