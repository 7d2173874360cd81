// The launcher without a display against a real patch server on the build's port:
// one cycle, one game start, exit.
#include "e2e/LauncherInstall.h"

#include <algorithm>
#include <csignal>
#include <thread>
#include <sys/stat.h>

#include "support/NginxServer.h"
#include "support/ReleasePublisher.h"

using namespace kelmarn::test;

namespace {

class LauncherHeadlessTest : public ::testing::Test, protected PatchServer {
protected:
    void SetUp() override {
        ASSERT_GT(buildPatchPort(), 0) << "configure with scripts/configure-test-build";
        writeFile(release / "kelmarn.exe", kStandInGame);
        writeFile(release / "data/world.pak", patternBytes(300000, 7));
        writeFile(release / "Data Files/readme.txt", "hello");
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

    LauncherInstall install;
};

TEST_F(LauncherHeadlessTest, PatchesAFreshFolderAndStartsTheGameOnce) {
    ASSERT_TRUE(publishAndServe());
    const std::string build = readFile(install.launcher);
    runLauncher();

    expectReleaseInstalled();
    EXPECT_EQ(readFile(install.launcher), build);
    EXPECT_TRUE(pathExists(install.file("manifest2.json")));
    ASSERT_TRUE(waitUntil([&] { return install.gameRuns().size() == 1; }));
    EXPECT_EQ(install.gameRuns(), std::vector<std::string>{"--game"});
    const std::string log = install.log();
    EXPECT_EQ(logLines(log, "ERR", "[Launcher] pencere yaratilamadi — headless patch + oyun"), 1u) << log;
    EXPECT_EQ(countOf(log, "[Launcher] oyun basladi: kelmarn.exe (pid "), 1u) << log;
    EXPECT_EQ(countOf(log, "kapandi"), 0u) << log;
    EXPECT_EQ(readFile(install.file("launcher_log.txt")), log);
}

TEST_F(LauncherHeadlessTest, TheNopatchMarkerSkipsTheServer) {
    ASSERT_TRUE(publishAndServe());
    writeFile(install.file("kelmarn.exe"), kStandInGame);
    writeFile(install.file("nopatch"), "");
    runLauncher();

    EXPECT_TRUE(server.accessLog().empty());
    EXPECT_FALSE(pathExists(install.file("data/world.pak")));
    ASSERT_TRUE(waitUntil([&] { return install.gameRuns().size() == 1; }));
    EXPECT_EQ(countOf(install.log(), "[Launcher] dev marker — patch atlandi"), 1u);
}

TEST_F(LauncherHeadlessTest, OfflineTheCachedManifestAndTheFilesOnDiskServe) {
    ASSERT_TRUE(publishAndServe());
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
    // A game that records its start and ends at once.
    writeFile(release / "kelmarn.exe", "#!/bin/sh\necho \"$$ $*\" >> \"$(dirname \"$0\")/game-runs.txt\"\n");
    ASSERT_TRUE(publishAndServe({"--launcher", docRoot / "side/KelmarnLauncher", "--launcher-version", "1.0.2"}));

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

// The game outlives the launcher's terminal: it runs in a session of its own and holds
// nothing the launcher had open (the log among them), only 0-2.
TEST_F(LauncherHeadlessTest, TheGameHasASessionOfItsOwnAndNoneOfTheLaunchersFiles) {
    // A game that records its pid and then becomes a plain sleep, keeping the pid and
    // every descriptor it inherited.
    writeFile(release / "kelmarn.exe", "#!/bin/sh\necho $$ > \"$(dirname \"$0\")/game.pid\"\nexec sleep 120\n");
    ASSERT_TRUE(publishAndServe());

    // The launcher leads a process group of its own, as one started from a terminal does.
    ChildProcess launcher;
    ASSERT_TRUE(launcher.start("/usr/bin/setsid", {install.launcher}, install.root.path(),
                               {{"XDG_RUNTIME_DIR", install.root / "runtime"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
                               install.output()));
    const int launcherGroup = launcher.pid();
    ASSERT_TRUE(waitUntil([&] { return readFile(install.file("game.pid")).find('\n') != std::string::npos; },
                          std::chrono::seconds(120)))
        << install.log();
    const int game = std::stoi(readFile(install.file("game.pid")));
    const std::string proc = "/proc/" + std::to_string(game);
    ASSERT_TRUE(waitUntil([&] { return readFile(proc + "/comm") == "sleep\n"; }));
    struct GameKiller {
        int pid;
        ~GameKiller() { ::kill(pid, SIGKILL); }
    } killer{game};

    std::vector<std::string> open;
    for (const auto& entry : std::filesystem::directory_iterator(proc + "/fd")) {
        std::error_code error;
        open.push_back(entry.path().filename().string() + " -> " +
                       std::filesystem::read_symlink(entry.path(), error).string());
    }
    std::sort(open.begin(), open.end());
    EXPECT_EQ(open.size(), 3u) << ::testing::PrintToString(open);
    for (size_t fd = 0; fd < 3 && fd < open.size(); ++fd) EXPECT_EQ(open[fd].substr(0, 2), std::to_string(fd) + " ");

    // Ctrl+C and a closed terminal reach the launcher's process group, not the game.
    ::kill(-launcherGroup, SIGINT);
    ::kill(-launcherGroup, SIGHUP);
    launcher.wait(std::chrono::seconds(60));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    std::string stat = readFile(proc + "/stat");
    ASSERT_FALSE(stat.empty()) << "the game is gone";
    EXPECT_EQ(stat[stat.rfind(')') + 2], 'S') << stat;
}

// A launcher killed at any step of its self-update leaves a launcher that starts, and
// that start completes the update. The launcher here is the full launcher in a test
// program that stops at the step asked for.
TEST_F(LauncherHeadlessTest, AKillAtAnyStepOfTheSelfUpdateLeavesALauncherThatCompletesIt) {
    const std::string oldBuild = readFile(std::string(KELMARN_BIN_DIR) + "/launcher_probe");
    const std::string newBuild = oldBuild + "\nnew build\n";
    writeFile(docRoot / "side/KelmarnLauncher", newBuild);
    // A game that records its start and ends at once.
    writeFile(release / "kelmarn.exe", "#!/bin/sh\necho \"$$ $*\" >> \"$(dirname \"$0\")/game-runs.txt\"\n");
    ASSERT_TRUE(publishAndServe({"--launcher", docRoot / "side/KelmarnLauncher", "--launcher-version", "1.0.2"}));
    const std::map<std::string, std::string> env = {
        {"XDG_RUNTIME_DIR", install.root / "runtime"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""},
        {"PROBE_FULL_LAUNCHER", "1"}};

    for (const char* step : {"downloaded", "mode", "kept", "replaced"}) {
        SCOPED_TRACE(step);
        // A shared install: everyone may start the launcher.
        std::filesystem::remove(install.launcher);
        ASSERT_TRUE(writeFile(install.launcher, oldBuild));
        ASSERT_EQ(chmod(install.launcher.c_str(), 0755), 0);
        std::filesystem::remove(install.file("game-runs.txt"));
        writeFile(install.output(), "");

        ChildProcess first;
        auto stopping = env;
        stopping["PROBE_STOP_AT"] = step;
        ASSERT_TRUE(first.start(install.launcher, {}, install.root.path(), stopping, install.output()));
        ASSERT_TRUE(waitUntil([&] { return pathExists(install.file(std::string("stopped-") + step)); },
                              std::chrono::seconds(120)))
            << install.log();
        first.kill();
        std::filesystem::remove(install.file(std::string("stopped-") + step));

        // Whatever is under the launcher's name starts, and its cycle completes the update.
        ChildProcess next;
        ASSERT_TRUE(next.start(install.launcher, {}, install.root.path(), env, install.output()));
        EXPECT_EQ(next.wait(std::chrono::seconds(120)), 0) << install.log();
        ASSERT_TRUE(waitUntil([&] { return install.gameRuns().size() == 1; }, std::chrono::seconds(120)))
            << install.log();
        ASSERT_TRUE(waitUntil([&] { return install.launchersRunning() == 0; })) << install.log();
        EXPECT_EQ(readFile(install.launcher), newBuild);
        struct stat st {};
        ASSERT_EQ(stat(install.launcher.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0755u);
        EXPECT_FALSE(pathExists(install.launcher + ".new"));
    }
}

}  // namespace
