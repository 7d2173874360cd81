// The Windows launcher (KelmarnLauncher.exe, 32-bit) under Wine without a display against
// a real nginx over HTTPS: the same release, files, state cache and log lines as on Linux.
#include "windows/WindowsInstall.h"

#include <algorithm>
#include <set>

#include "support/NginxServer.h"
#include "support/ReleasePublisher.h"

using namespace kelmarn::test;

namespace {

class WindowsLauncherTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(buildPatchPort(), 0) << "configure with scripts/configure-test-build";
        ASSERT_TRUE(install.prefix.ok()) << "the Wine prefix could not be made";
        writeFile(release / "kelmarn.exe", standInGameBytes());
        writeFile(release / "data/world.pak", patternBytes(300000, 7));
        writeFile(release / "Data Files/readme.txt", "hello");
        // A name outside ASCII must reach the disk as written.
        writeFile(release / "Data Files/\xc5\x9f\x61rk\xc4\xb1 \xe2\x80\x94 m\xc3\xbczik.txt", "song");
    }

    void publish(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--entry", "kelmarn.exe", "--version", "1.0"};
        args.insert(args.end(), extra.begin(), extra.end());
        publishRelease(release.path(), docRoot.path(), args);
    }

    void expectReleaseInstalled() {
        for (const auto& entry : std::filesystem::recursive_directory_iterator(release.path())) {
            if (!entry.is_regular_file()) continue;
            const std::string name = std::filesystem::relative(entry.path(), release.path()).string();
            EXPECT_EQ(readFile(install.file(name)), readFile(entry.path().string())) << name;
        }
    }

    std::vector<std::string> objectRequests() const {
        std::vector<std::string> uris;
        for (const AccessLogEntry& e : server.accessLog()) {
            if (e.uri.rfind("/f/", 0) == 0) uris.push_back(e.uri);
        }
        return uris;
    }

    TempDir release, docRoot;
    NginxServer server{docRoot.path()};
    WindowsInstall install;
};

TEST_F(WindowsLauncherTest, PatchesAFreshFolderAndStartsTheGameOnce) {
    publish();
    ASSERT_TRUE(server.start(buildPatchPort()));
    const std::string build = readFile(install.launcher);
    ASSERT_TRUE(install.run());

    expectReleaseInstalled();
    EXPECT_EQ(readFile(install.launcher), build);
    EXPECT_TRUE(pathExists(install.file("manifest2.json")));
    EXPECT_TRUE(pathExists(install.file("patch_state.txt")));
    ASSERT_TRUE(waitUntil([&] { return install.gameRuns().size() == 1; })) << install.log();
    EXPECT_EQ(install.gameRuns(), std::vector<std::string>{"--game"});
    // The name in double quotes, then " --game".
    EXPECT_EQ(install.gameCommandLines(), std::vector<std::string>{"\"kelmarn.exe\" --game"});
    const std::string log = install.log();
    EXPECT_EQ(countOf(log, " ERR [LauncherMain.cpp:"), 1u) << log;
    EXPECT_EQ(countOf(log, "[Launcher] pencere yaratilamadi \xe2\x80\x94 headless patch + oyun"), 1u) << log;
    EXPECT_EQ(countOf(log, "[Launcher] oyun basladi: kelmarn.exe (pid "), 1u) << log;
    EXPECT_EQ(countOf(log, "kapandi"), 0u) << log;
    // The log file holds the same lines (text mode: CR LF line ends on Windows).
    std::string file = readFile(install.file("launcher_log.txt"));
    file.erase(std::remove(file.begin(), file.end(), '\r'), file.end());
    EXPECT_EQ(file, log);
    // Every request carried the launcher's user agent and headers.
    for (const AccessLogEntry& e : server.accessLog()) {
        EXPECT_EQ(e.userAgent, "KelmarnPatcher/1.0") << e.uri;
        EXPECT_EQ(e.key, "v1") << e.uri;
        EXPECT_EQ(e.auth, KELMARN_TEST_ACCESS_TOKEN) << e.uri;
    }
}

TEST_F(WindowsLauncherTest, ASecondRunDownloadsNothingAndAChangedReleaseOnlyWhatChanged) {
    publish();
    ASSERT_TRUE(server.start(buildPatchPort()));
    ASSERT_TRUE(install.run());
    const std::string stateAfterFirst = readFile(install.file("patch_state.txt"));
    server.clearAccessLog();

    ASSERT_TRUE(install.run());
    EXPECT_TRUE(objectRequests().empty()) << install.log();
    EXPECT_EQ(readFile(install.file("patch_state.txt")), stateAfterFirst);

    // One changed file and one removal.
    writeFile(release / "data/world.pak", patternBytes(300000, 8));
    std::filesystem::remove(release / "Data Files/readme.txt");
    publish({"--remove", "Data Files/readme.txt"});
    server.clearAccessLog();
    ASSERT_TRUE(install.run());
    // Only the changed object is asked for (a small file may take a look at the head first).
    const std::vector<std::string> asked = objectRequests();
    EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()),
              std::set<std::string>{"/f/" + sha256Hex(patternBytes(300000, 8))});
    EXPECT_EQ(readFile(install.file("data/world.pak")), patternBytes(300000, 8));
    EXPECT_FALSE(pathExists(install.file("Data Files/readme.txt")));
    EXPECT_TRUE(waitUntil([&] { return install.gameRuns().size() == 3; })) << install.log();
}

TEST_F(WindowsLauncherTest, ReplacesItselfAndTheNewBuildRunsTheCycle) {
    // The new build is the same program with other bytes at its end, so its digest differs.
    const std::string oldBuild = readFile(install.launcher);
    const std::string newBuild = oldBuild + "\nnew build\n";
    writeFile(docRoot / "side/KelmarnLauncher.exe", newBuild);
    publish({"--launcher", docRoot / "side/KelmarnLauncher.exe", "--launcher-version", "1.0.2"});
    ASSERT_TRUE(server.start(buildPatchPort()));

    WineProcess process;
    ASSERT_TRUE(install.start(process));
    ASSERT_EQ(process.wait(std::chrono::seconds(180)), 0) << install.log();
    // The old build only replaced itself; the new one (started with "--updated") patches
    // and starts the game, then ends as well.
    ASSERT_TRUE(waitUntil([&] { return install.gameRuns().size() == 1; }, std::chrono::seconds(120))) << install.log();
    ASSERT_TRUE(waitUntil([&] { return countOf(install.log(), "[Launcher] oyun basladi") == 1; })) << install.log();

    EXPECT_EQ(readFile(install.launcher), newBuild);
    EXPECT_FALSE(pathExists(install.launcher + ".new"));
    EXPECT_FALSE(pathExists(install.launcher + ".old"));  // deleted by the new build's start
    expectReleaseInstalled();
    EXPECT_EQ(install.gameRuns(), std::vector<std::string>{"--game"});
    const std::string log = install.log();
    EXPECT_EQ(countOf(log, "[Launcher] self-update: "), 1u) << log;
    EXPECT_EQ(countOf(log, "[Launcher] pencere yaratilamadi"), 2u) << log;
}

TEST_F(WindowsLauncherTest, ASecondLauncherEndsAtOnceAndAnUpdatedOneWaitsForTheMutex) {
    writeFile(install.file("kelmarn.exe"), standInGameBytes());
    // Keeps the first launcher busy in its manifest request, holding the single-instance mutex.
    SilentListener silent(buildPatchPort());
    ASSERT_TRUE(silent.ok());
    WineProcess first;
    ASSERT_TRUE(install.start(first));
    ASSERT_TRUE(waitUntil([&] { return countOf(install.log(), "pencere yaratilamadi") == 1; }, std::chrono::seconds(60)))
        << install.log();

    // Same prefix (same wineserver, same mutex namespace), no "--updated": ends with 0, no log line.
    const std::string before = install.log();
    writeFile(install.file("KelmarnLauncher.exe.old"), "stale");
    WineProcess second;
    ASSERT_TRUE(install.start(second));
    EXPECT_EQ(second.wait(std::chrono::seconds(60)), 0);
    EXPECT_EQ(install.log(), before);
    EXPECT_TRUE(pathExists(install.file("KelmarnLauncher.exe.old")));  // only a launcher that runs deletes it

    // With "--updated" it waits up to 8 s for the holder; the holder still runs: ends with 0, no log line.
    const auto started = std::chrono::steady_clock::now();
    WineProcess updated;
    ASSERT_TRUE(install.start(updated, {"--updated"}));
    EXPECT_EQ(updated.wait(std::chrono::seconds(60)), 0);
    EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(7500));
    EXPECT_EQ(install.log(), before);

    // Once the holder is gone (ended abruptly: the mutex is abandoned), an "--updated" one runs.
    first.killGroup();
    WineProcess next;
    ASSERT_TRUE(install.start(next, {"--updated"}));
    ASSERT_TRUE(waitUntil([&] { return countOf(install.log(), "pencere yaratilamadi") == 2; }, std::chrono::seconds(60)))
        << install.log();
    EXPECT_TRUE(waitUntil([&] { return !pathExists(install.file("KelmarnLauncher.exe.old")); }));
}

TEST_F(WindowsLauncherTest, ADeepInstallPathIsUsedWhole) {
    // A folder path well over 260 characters: the launcher must work in that folder, not in an ancestor.
    std::string deep = "game";
    while (deep.size() < 300) deep += "/a-rather-long-folder-name";
    WindowsInstall far(deep);
    ASSERT_TRUE(far.prefix.ok());
    publish();
    ASSERT_TRUE(server.start(buildPatchPort()));
    ASSERT_TRUE(far.run());
    EXPECT_TRUE(pathExists(far.file("manifest2.json"))) << far.log();
    EXPECT_EQ(readFile(far.file("data/world.pak")), patternBytes(300000, 7));
    EXPECT_TRUE(pathExists(far.file("patch_state.txt")));
    EXPECT_EQ(countOf(far.log(), "pencere yaratilamadi"), 1u) << far.log();
    // No program is started from a folder this deep (process creation is limited to
    // MAX_PATH; Wine answers 123): the launcher says so and ends normally.
    EXPECT_EQ(countOf(far.log(), "[Launcher] oyun baslatilamadi ("), 1u) << far.log();
}

}  // namespace
