// The process entry with real processes: working directory, single instance, "--updated".
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "support/TestSupport.h"

using namespace kelmarn::test;

namespace {

class LauncherEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        installDir = dir / "Kelmarn Game";
        std::filesystem::create_directories(installDir);
        exe = installDir + "/KelmarnLauncher";
        std::filesystem::copy_file(std::string(KELMARN_BIN_DIR) + "/launcher_probe", exe);
        std::filesystem::create_directories(dir / "runtime");
        std::filesystem::create_directories(dir / "elsewhere");
        env = {{"XDG_RUNTIME_DIR", dir / "runtime"}};
    }

    int runs() {
        std::string text = readFile(installDir + "/probe_runs.txt");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    // Starts a launcher that holds the lock for holdMs, and waits until it runs.
    void startHolder(ChildProcess& holder, int holdMs) {
        auto holderEnv = env;
        holderEnv["PROBE_HOLD_MS"] = std::to_string(holdMs);
        ASSERT_TRUE(holder.start(exe, {}, dir / "elsewhere", holderEnv));
        ASSERT_TRUE(waitUntil([&] { return runs() == 1; }));
    }

    TempDir dir;
    std::string installDir;
    std::string exe;
    std::map<std::string, std::string> env;
};

TEST_F(LauncherEntryTest, RunsInItsOwnFolderAndDeletesTheLeftoverOfTheLastUpdate) {
    writeFile(exe + ".old", "previous build");
    ChildProcess launcher;
    ASSERT_TRUE(launcher.start(exe, {}, dir / "elsewhere", env, dir / "out.txt"));
    EXPECT_EQ(launcher.wait(), 0);
    EXPECT_EQ(readFile(installDir + "/probe_runs.txt"), "ran " + installDir + "\n");
    EXPECT_FALSE(pathExists(exe + ".old"));
    EXPECT_FALSE(pathExists(dir / "elsewhere/probe_runs.txt"));

    // Its absence is no error either.
    ChildProcess again;
    ASSERT_TRUE(again.start(exe, {}, dir / "elsewhere", env));
    EXPECT_EQ(again.wait(), 0);
    EXPECT_EQ(runs(), 2);
}

TEST_F(LauncherEntryTest, SecondLauncherEndsSilentlyWithoutTouchingAnything) {
    ChildProcess holder;
    startHolder(holder, 20000);
    writeFile(exe + ".old", "kept while the first launcher runs");

    // Without the switch, or with it in the wrong case, the second copy gives up at once.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--UPDATED"}}) {
        ChildProcess second;
        ASSERT_TRUE(second.start(exe, args, dir / "elsewhere", env, dir / "second.txt"));
        EXPECT_EQ(second.wait(std::chrono::seconds(5)), 0);
    }
    EXPECT_EQ(runs(), 1);
    EXPECT_TRUE(pathExists(exe + ".old"));
    EXPECT_EQ(readFile(dir / "second.txt"), "");  // no log line, no message
}

TEST_F(LauncherEntryTest, UpdatedLauncherWaitsForItsPredecessor) {
    ChildProcess holder;
    startHolder(holder, 1500);
    // A substring test: the switch inside a longer word still counts.
    ChildProcess updated;
    ASSERT_TRUE(updated.start(exe, {"x--updatedy"}, dir / "elsewhere", env));
    EXPECT_EQ(holder.wait(), 0);
    EXPECT_EQ(updated.wait(), 0);
    EXPECT_EQ(runs(), 2);
}

TEST_F(LauncherEntryTest, UpdatedLauncherGivesUpAfterEightSeconds) {
    ChildProcess holder;
    startHolder(holder, 30000);
    ChildProcess updated;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(updated.start(exe, {"--updated"}, dir / "elsewhere", env));
    EXPECT_EQ(updated.wait(std::chrono::seconds(30)), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(7900));
    EXPECT_EQ(runs(), 1);
    EXPECT_TRUE(holder.running());
}

}  // namespace
