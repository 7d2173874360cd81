// The process entry with real processes: working directory, single instance, "--updated".
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <thread>

#include "support/TestSupport.h"

using namespace kelmarn::test;

namespace {

class LauncherEntryTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The install folder name contains a space, and every child gets XDG_RUNTIME_DIR pointing
        // at a runtime folder inside this test's own temporary folder.
        installDir = dir / "Kelmarn Game";
        std::filesystem::create_directories(installDir);
        exe = installDir + "/KelmarnLauncher" + kProgramSuffix;
        std::filesystem::copy_file(launcherProbeProgram(), exe);
        std::filesystem::create_directories(dir / "runtime");
        std::filesystem::create_directories(dir / "elsewhere");
        env = {{"XDG_RUNTIME_DIR", dir / "runtime"}};
    }

    int runs() {
        // Counts newline-terminated lines, one per recorded probe run ("ran <folder>\n"), so an
        // empty file counts as zero runs.
        std::string text = readFile(installDir + "/probe_runs.txt");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    // Starts a launcher that holds the lock for holdMs, and waits until it runs.
    void startHolder(ChildProcess& holder, int holdMs) {
        // A copy, so PROBE_HOLD_MS reaches only the holder; later children are started with the
        // plain env.
        auto holderEnv = env;
        holderEnv["PROBE_HOLD_MS"] = std::to_string(holdMs);
        ASSERT_TRUE(holder.start(exe, {}, dir / "elsewhere", holderEnv));
        // The next child is started only after the holder has recorded its run.
        ASSERT_TRUE(waitUntil([&] { return runs() == 1; }));
    }

    // Runs the launcher at `launcherPath` from another folder: it works in its own
    // folder and deletes the leftover of the last update there.
    void expectRunsInItsOwnFolder(const std::string& launcherPath) {
        // Everything before the last '/', e.g. ".../Kelmarn Game/KelmarnLauncher" gives
        // ".../Kelmarn Game".
        const std::string folder = launcherPath.substr(0, launcherPath.rfind('/'));
        // A leftover of the last update, which the launcher is expected to delete.
        writeFile(launcherPath + ".old", "previous build");
        ChildProcess launcher;
        // The working directory is "elsewhere", so a run recorded in the launcher's folder shows
        // that it moved there itself.
        ASSERT_TRUE(launcher.start(launcherPath, {}, dir / "elsewhere", env, dir / "out.txt"));
        EXPECT_EQ(launcher.wait(), 0);
        // One run, in that folder (as the system spells it: a path, whatever its separators).
        const std::string said = readFile(folder + "/probe_runs.txt");
        // The expected shape is "ran <folder>\n": more than 5 bytes, the "ran " prefix and a final
        // newline; substr(4, size - 5) keeps just the folder.
        ASSERT_TRUE(said.size() > 5 && said.compare(0, 4, "ran ") == 0 && said.back() == '\n') << said;
        // Comparing paths rather than strings lets the separators differ.
        EXPECT_EQ(std::filesystem::u8path(said.substr(4, said.size() - 5)), std::filesystem::u8path(folder)) << said;
        EXPECT_FALSE(pathExists(launcherPath + ".old"));
        // No record in the working directory shows that nothing was written there.
        EXPECT_FALSE(pathExists(dir / "elsewhere/probe_runs.txt"));
    }

    TempDir dir;
    std::string installDir;
    std::string exe;
    std::map<std::string, std::string> env;
};

TEST_F(LauncherEntryTest, RunsInItsOwnFolderAndDeletesTheLeftoverOfTheLastUpdate) {
    // The first run deletes the planted ".old" file.
    expectRunsInItsOwnFolder(exe);

    // Its absence is no error either.
    ChildProcess again;
    // This time there is no ".old" file; the launcher must still exit with 0 and record a second
    // run.
    ASSERT_TRUE(again.start(exe, {}, dir / "elsewhere", env));
    EXPECT_EQ(again.wait(), 0);
    EXPECT_EQ(runs(), 2);
}

TEST_F(LauncherEntryTest, ALauncherInADeepFolderWorksInThatFolder) {
    // A path far beyond 260 bytes: every byte of it names the folder.
    std::string deep = dir / "Games";
    while (deep.size() < 320) deep += "/Kelmarn Online Installation Folder";
    // Each pass appends a 35-byte segment until the path is at least 320 bytes, well past 260.
    std::filesystem::create_directories(deep);
    const std::string deepExe = deep + "/KelmarnLauncher" + kProgramSuffix;
    // Guards that the program path itself exceeds 300 bytes.
    ASSERT_GT(deepExe.size(), 300u);
    std::filesystem::copy_file(exe, deepExe);
    expectRunsInItsOwnFolder(deepExe);
}

TEST_F(LauncherEntryTest, SecondLauncherEndsSilentlyWithoutTouchingAnything) {
    ChildProcess holder;
    // 20 seconds is far longer than the second launchers need, so the lock stays held throughout.
    startHolder(holder, 20000);
    // Must survive: a second launcher that gives up must not delete it.
    writeFile(exe + ".old", "kept while the first launcher runs");

    // Without the switch, or with it in the wrong case, the second copy gives up at once.
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"--UPDATED"}}) {
        ChildProcess second;
        ASSERT_TRUE(second.start(exe, args, dir / "elsewhere", env, dir / "second.txt"));
        // The 5-second bound shows that it exits at once instead of waiting for the lock.
        EXPECT_EQ(second.wait(std::chrono::seconds(5)), 0);
    }
    // Still only the holder's run.
    EXPECT_EQ(runs(), 1);
    EXPECT_TRUE(pathExists(exe + ".old"));
    EXPECT_EQ(readFile(dir / "second.txt"), "");  // no log line, no message
}

// Without a runtime folder the lock lives under the shared temporary folder, where
// other users may have left anything under the names the launcher uses.
TEST_F(LauncherEntryTest, WhatOthersPlantInTheSharedTemporaryFolderLeavesNoLauncherUnguarded) {
    // The user id is part of every lock and folder name planted below.
    const std::string uid = currentUserId();
    struct Case {
        const char* what;
        std::function<void(const std::string& shared, const std::string& elsewhere)> plant;
        // Whether the launcher is expected to fall back to a lock under HOME/.cache.
        bool movesToHome;
    } cases[] = {
        {"nothing", [](const std::string&, const std::string&) {}, false},
        {"a link under the lock's old name",
         [&](const std::string& shared, const std::string& elsewhere) {
             // The link points at a missing file in "others"; following it would create that file,
             // which the emptiness check below catches.
             std::filesystem::create_symlink(elsewhere + "/lock",
                                             shared + "/KelmarnLauncherSingleInstance-" + uid + ".lock");
         },
         false},
        {"a link under the private folder's name",
         [&](const std::string& shared, const std::string& elsewhere) {
             // A directory link in place of the private folder; the launcher is expected to move
             // its lock to HOME.
             std::filesystem::create_directory_symlink(elsewhere, shared + "/kelmarn-" + uid);
         },
         true},
        {"another user's folder under its name",
         [&](const std::string& shared, const std::string&) {
             const std::string folder = shared + "/kelmarn-" + uid;
             std::filesystem::create_directory(folder);
             ASSERT_TRUE(giveToAnotherUser(folder));
             // A world-writable folder owned by someone else, which the launcher is expected to
             // refuse.
             std::filesystem::permissions(folder, std::filesystem::perms::all);
         },
         true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each round gets its own base folder, so no round sees another's planted files.
        const std::string base = dir / ("round" + std::to_string(++round));
        const std::string shared = base + "/tmp", elsewhere = base + "/others", home = base + "/home";
        for (const std::string& folder : {shared, elsewhere, home}) std::filesystem::create_directories(folder);
        // Same mode as a typical shared /tmp: writable by all, with the sticky bit.
        std::filesystem::permissions(shared, std::filesystem::perms::all | std::filesystem::perms::sticky_bit);
        c.plant(shared, elsewhere);
        // Clears the previous round's record so runs() counts only this round.
        std::filesystem::remove(installDir + "/probe_runs.txt");
        // An empty XDG_RUNTIME_DIR pushes the lock into TMPDIR, the planted shared folder; HOME is
        // where the fallback goes.
        const std::map<std::string, std::string> sharedEnv = {
            {"XDG_RUNTIME_DIR", ""}, {"TMPDIR", shared}, {"HOME", home}};

        ChildProcess holder;
        auto holderEnv = sharedEnv;
        holderEnv["PROBE_HOLD_MS"] = "20000";
        ASSERT_TRUE(holder.start(exe, {}, dir / "elsewhere", holderEnv, base + "/holder.txt"));
        ASSERT_TRUE(waitUntil([&] { return runs() == 1; }));
        ChildProcess second;
        ASSERT_TRUE(second.start(exe, {}, dir / "elsewhere", sharedEnv, base + "/second.txt"));
        // The second launcher must still find the lock held and exit at once.
        EXPECT_EQ(second.wait(std::chrono::seconds(5)), 0);
        EXPECT_EQ(runs(), 1);
        // The holder would otherwise hold for 20 seconds; it is killed and reaped before the
        // checks.
        holder.kill();
        holder.wait();

        // Nothing was created through a planted link.
        EXPECT_TRUE(std::filesystem::is_empty(elsewhere));
        // Where the lock lives when the launcher falls back to the home folder.
        const std::string homeLock = home + "/.cache/kelmarn-" + uid + "/KelmarnLauncherSingleInstance.lock";
        EXPECT_EQ(pathExists(homeLock), c.movesToHome);
        const std::string said = readFile(base + "/holder.txt");
        // The holder's output names the private folder under the shared one exactly in the rounds
        // that fall back to HOME.
        EXPECT_EQ(said.find("[Launcher] tek kopya kilidi: " + shared + "/kelmarn-" + uid) != std::string::npos,
                  c.movesToHome)
            << said;
        // Without a fallback, the lock sits in the private shared folder and the holder writes
        // nothing.
        if (!c.movesToHome) {
            EXPECT_TRUE(pathExists(shared + "/kelmarn-" + uid + "/KelmarnLauncherSingleInstance.lock"));
            EXPECT_EQ(said, "");
        }
    }
}

TEST_F(LauncherEntryTest, UpdatedLauncherWaitsForItsPredecessor) {
    ChildProcess holder;
    // The holder ends on its own after 1.5 s, well before the updated launcher's 8-second limit.
    startHolder(holder, 1500);
    // A substring test: the switch inside a longer word still counts.
    ChildProcess updated;
    // "x--updatedy" contains "--updated", so the switch is honoured.
    ASSERT_TRUE(updated.start(exe, {"x--updatedy"}, dir / "elsewhere", env));
    EXPECT_EQ(holder.wait(), 0);
    // The updated launcher waited, then ran after the holder: two runs.
    EXPECT_EQ(updated.wait(), 0);
    EXPECT_EQ(runs(), 2);
}

TEST_F(LauncherEntryTest, UpdatedLauncherGivesUpAfterEightSeconds) {
    ChildProcess holder;
    // 30 seconds outlasts the updated launcher's 8-second wait.
    startHolder(holder, 30000);
    ChildProcess updated;
    const auto start = std::chrono::steady_clock::now();
    ASSERT_TRUE(updated.start(exe, {"--updated"}, dir / "elsewhere", env));
    EXPECT_EQ(updated.wait(std::chrono::seconds(30)), 0);
    // 7900 ms leaves a small tolerance below the 8 seconds.
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(7900));
    EXPECT_EQ(runs(), 1);
    // It gave up without running, and without disturbing the holder.
    EXPECT_TRUE(holder.running());
}

}  // namespace
