// The launcher without a display against a real patch server on the build's port:
// one cycle, one game start, exit.
#include "e2e/LauncherInstall.h"

#include "support/NginxServer.h"
#include "support/ReleasePublisher.h"

using namespace kelmarn::test;

namespace {

class LauncherHeadlessTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_GT(buildPatchPort(), 0) << "configure with scripts/configure-test-build";
        writeFile(release / "kelmarn.exe", kStandInGame);
        writeFile(release / "data/world.pak", patternBytes(300000, 7));
        writeFile(release / "Data Files/readme.txt", "hello");
    }

    void publish(const std::vector<std::string>& extra = {}) {
        std::vector<std::string> args = {"--entry", "kelmarn.exe", "--version", "1.0"};
        args.insert(args.end(), extra.begin(), extra.end());
        publishRelease(release.path(), docRoot.path(), args);
    }

    // Runs the launcher to its end; it must end by itself with 0.
    void runLauncher() {
        ChildProcess process;
        ASSERT_TRUE(install.start(process));
        ASSERT_EQ(process.wait(std::chrono::seconds(120)), 0) << install.log();
    }

    void expectReleaseInstalled() {
        for (const char* name : {"kelmarn.exe", "data/world.pak", "Data Files/readme.txt"}) {
            EXPECT_EQ(readFile(install.file(name)), readFile(release / name)) << name;
        }
    }

    TempDir release, docRoot;
    NginxServer server{docRoot.path()};
    LauncherInstall install;
};

TEST_F(LauncherHeadlessTest, PatchesAFreshFolderAndStartsTheGameOnce) {
    publish();
    ASSERT_TRUE(server.start(buildPatchPort()));
    const std::string build = readFile(install.launcher);
    runLauncher();

    expectReleaseInstalled();
    EXPECT_EQ(readFile(install.launcher), build);
    EXPECT_TRUE(pathExists(install.file("manifest2.json")));
    ASSERT_TRUE(waitUntil([&] { return install.gameRuns().size() == 1; }));
    EXPECT_EQ(install.gameRuns(), std::vector<std::string>{"--game"});
    const std::string log = install.log();
    EXPECT_EQ(countOf(log, " ERR [LauncherMain.cpp:"), 1u) << log;
    EXPECT_EQ(countOf(log, "[Launcher] pencere yaratilamadi — headless patch + oyun"), 1u) << log;
    EXPECT_EQ(countOf(log, "[Launcher] oyun basladi: kelmarn.exe (pid "), 1u) << log;
    EXPECT_EQ(countOf(log, "kapandi"), 0u) << log;
    EXPECT_EQ(readFile(install.file("launcher_log.txt")), log);
}

TEST_F(LauncherHeadlessTest, TheNopatchMarkerSkipsTheServer) {
    publish();
    ASSERT_TRUE(server.start(buildPatchPort()));
    writeFile(install.file("kelmarn.exe"), kStandInGame);
    writeFile(install.file("nopatch"), "");
    runLauncher();

    EXPECT_TRUE(server.accessLog().empty());
    EXPECT_FALSE(pathExists(install.file("data/world.pak")));
    ASSERT_TRUE(waitUntil([&] { return install.gameRuns().size() == 1; }));
    EXPECT_EQ(countOf(install.log(), "[Launcher] dev marker — patch atlandi"), 1u);
}

TEST_F(LauncherHeadlessTest, OfflineTheCachedManifestAndTheFilesOnDiskServe) {
    publish();
    ASSERT_TRUE(server.start(buildPatchPort()));
    runLauncher();
    server.stop();

    // A file lost while offline cannot come back, but the game still starts.
    std::filesystem::remove(install.file("Data Files/readme.txt"));
    writeFile(install.output(), "");
    runLauncher();
    ASSERT_TRUE(waitUntil([&] { return install.gameRuns().size() == 2; }));
    const std::string log = install.log();
    EXPECT_EQ(countOf(log, "manifest2 alinamadi"), 0u) << log;
    EXPECT_EQ(countOf(log, "[Launcher] 1 dosya guncellenemedi — eldekiyle devam"), 1u) << log;
    EXPECT_EQ(readFile(install.file("data/world.pak")), readFile(release / "data/world.pak"));
}

TEST_F(LauncherHeadlessTest, WithoutServerOrCacheTheGameOnDiskStillStarts) {
    writeFile(install.file("kelmarn.exe"), kStandInGame);
    runLauncher();
    ASSERT_TRUE(waitUntil([&] { return install.gameRuns().size() == 1; }));
    EXPECT_EQ(countOf(install.log(), "[Launcher] manifest2 alinamadi (offline?) — mevcut dosyalarla devam"), 1u);
}

TEST_F(LauncherHeadlessTest, ReplacesItselfAndTheNewBuildRunsTheCycle) {
    // The new build is the same program with other bytes at its end, so its digest differs.
    const std::string oldBuild = readFile(install.launcher);
    const std::string newBuild = oldBuild + "\nnew build\n";
    writeFile(docRoot / "side/KelmarnLauncher", newBuild);
    publish({"--launcher", docRoot / "side/KelmarnLauncher", "--launcher-version", "1.0.2"});
    ASSERT_TRUE(server.start(buildPatchPort()));

    runLauncher();
    // The old build only replaced itself; the new one (started with "--updated") patches
    // and starts the game, then ends as well.
    ASSERT_TRUE(waitUntil([&] { return install.gameRuns().size() == 1; }, std::chrono::seconds(60))) << install.log();
    ASSERT_TRUE(waitUntil([&] { return install.launchersRunning() == 0; })) << install.log();

    EXPECT_EQ(readFile(install.launcher), newBuild);
    EXPECT_FALSE(pathExists(install.launcher + ".new"));
    EXPECT_FALSE(pathExists(install.launcher + ".old"));  // deleted by the new build's start
    expectReleaseInstalled();
    EXPECT_EQ(install.gameRuns(), std::vector<std::string>{"--game"});
    const std::string log = install.log();
    EXPECT_EQ(countOf(log, "[Launcher] self-update: "), 1u) << log;
    EXPECT_EQ(countOf(log, "[Launcher] pencere yaratilamadi"), 2u) << log;
    EXPECT_EQ(countOf(log, "[Launcher] oyun basladi"), 1u) << log;
}

}  // namespace
