// The launcher log as written by a real process: marker file, truncation, line format.
#include <gtest/gtest.h>

#include <filesystem>
#include <algorithm>
#include <regex>
#include <set>
#include <sstream>

#include "Log/LauncherLog.h"
#include "support/TestSupport.h"

using namespace kelmarn::test;

namespace {

// Splits on '\n'; a final newline adds no empty line, and empty text gives no lines.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) lines.push_back(line);
    return lines;
}

// Puts a copy of the probe program in a fresh temporary folder with its own runtime folder.
struct ProbeRun {
    TempDir dir;
    std::string exe;
    ProbeRun() {
        exe = dir / (std::string("KelmarnLauncher") + kProgramSuffix);
        std::filesystem::copy_file(launcherProbeProgram(), exe);
        std::filesystem::create_directories(dir / "runtime");
    }
    void run(int threads, int lines) {
        ChildProcess p;
        // The probe writes `lines` log lines from each of `threads` threads; stderr is captured to
        // stderr.txt.
        ASSERT_TRUE(p.start(exe, {}, dir.path(),
                            {{"XDG_RUNTIME_DIR", dir / "runtime"},
                             {"PROBE_LOG_THREADS", std::to_string(threads)},
                             {"PROBE_LOG_LINES", std::to_string(lines)}},
                            dir / "stderr.txt"));
        ASSERT_EQ(p.wait(), 0);
    }
};

// Matches "HH:MM:SS DEV|ERR [LauncherProbe.cpp:N] [Launcher] text".
const std::regex kLine(R"(^\d\d:\d\d:\d\d (DEV|ERR) \[LauncherProbe\.cpp:\d+\] \[Launcher\] .*$)");

TEST(LauncherLogFile, WithoutMarkerNothingIsWrittenBesideTheLauncher) {
    ProbeRun probe;
    writeFile(probe.dir / "launcher_log.txt", "an older log\n");
    probe.run(2, 5);
    // Without the launcher_debug.txt marker, the older log is left untouched.
    EXPECT_EQ(readFile(probe.dir / "launcher_log.txt"), "an older log\n");
    // The debugger output still gets every line.
    EXPECT_EQ(linesOf(readFile(probe.dir / "stderr.txt")).size(), 11u);
}

TEST(LauncherLogFile, MarkerStartsANewFileWithWholeLinesFromAllThreads) {
    ProbeRun probe;
    // The marker only needs to exist; it is empty.
    writeFile(probe.dir / "launcher_debug.txt", "");
    writeFile(probe.dir / "launcher_log.txt", "an older log\n");
    const int threads = 8, perThread = 300;
    probe.run(threads, perThread);

    const std::vector<std::string> lines = linesOf(readFile(probe.dir / "launcher_log.txt"));
    // 8 × 300 + 1 = 2401 lines; the older log's line is gone, so the file was started anew.
    ASSERT_EQ(lines.size(), static_cast<size_t>(threads * perThread + 1));
    std::set<std::string> seen;
    for (const std::string& line : lines) {
        ASSERT_TRUE(std::regex_match(line, kLine)) << line;
        // The key starts at "] [Launcher]", dropping the time, level and source line, so duplicate
        // messages would collapse.
        seen.insert(line.substr(line.find("] [Launcher]")));
    }
    EXPECT_EQ(seen.size(), lines.size());  // no line lost or torn
    // The debugger output got the same lines (threads may interleave them in another order).
    std::vector<std::string> debugLines = linesOf(readFile(probe.dir / "stderr.txt"));
    std::vector<std::string> fileLines = lines;
    std::sort(debugLines.begin(), debugLines.end());
    std::sort(fileLines.begin(), fileLines.end());
    EXPECT_EQ(fileLines, debugLines);

    // The 3000-byte message is cut to 2047 bytes and still ends its line.
    const std::string& longLine = lines.back();
    // "+ 2" starts the count at "[Launcher] ", so that prefix together with the cut message is
    // 2047 bytes.
    EXPECT_EQ(longLine.substr(longLine.find("] [Launcher] ") + 2).size(), 2047u);
}

TEST(LauncherLogFile, ALinkPlantedUnderTheLogsNameIsNotFollowed) {
    ProbeRun probe;
    TempDir elsewhere;
    writeFile(elsewhere / "precious.txt", "not the launcher's\n");
    // The log's name is taken by a link to a file outside the launcher's folder.
    std::filesystem::create_symlink(elsewhere / "precious.txt", probe.dir / "launcher_log.txt");
    writeFile(probe.dir / "launcher_debug.txt", "");
    probe.run(1, 3);
    EXPECT_EQ(readFile(elsewhere / "precious.txt"), "not the launcher's\n");
    // The link was replaced by a regular file rather than written through.
    EXPECT_FALSE(std::filesystem::is_symlink(probe.dir / "launcher_log.txt"));
    // 3 lines plus the final long line.
    EXPECT_EQ(linesOf(readFile(probe.dir / "launcher_log.txt")).size(), 4u);
}

TEST(LauncherLogLine, BaseNameIsTakenAfterEitherSeparator) {
    for (const char* path : {"C:\\build\\src\\Where.cpp", "/home/build/src/Where.cpp", "Where.cpp"}) {
        StderrCapture capture;
        // printf-style arguments; the base name "Where.cpp" must come out whichever separator the
        // path uses.
        kelmarn::logErr(path, 42, "[http] HTTP %lu : %s", 404ul, "https://x/");
        EXPECT_TRUE(std::regex_match(capture.text(), std::regex(R"(\d\d:\d\d:\d\d ERR \[Where\.cpp:42\] \[http\] HTTP 404 : https://x/\n)")))
            << capture.text();
    }
}

}  // namespace
