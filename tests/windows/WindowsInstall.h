// The Windows launcher installed in a game folder of its own and run under Wine: the
// built KelmarnLauncher.exe copied in, the log marker, a Wine prefix of its own.
#pragma once

#include <gtest/gtest.h>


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
