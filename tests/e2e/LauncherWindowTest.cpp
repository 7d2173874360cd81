// The launcher window on a real X server (Xvfb): size, title and place, the build
// without a web view runtime, closing during and after a cycle, and the close that
// follows a self-update.
#include "e2e/LauncherInstall.h"

#include <sstream>

#include "support/NginxServer.h"
#include "support/ReleasePublisher.h"
#include "support/XServer.h"

using namespace kelmarn::test;

namespace {

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

// One Xvfb of our own for the whole file, so the screen size is known.
const auto* const g_xserver =
    ::testing::AddGlobalTestEnvironment(new XServerEnvironment(false, kScreenWidth, kScreenHeight));

using WindowInfo = LauncherWindow;

class LauncherWindowTest : public ::testing::Test, protected PatchServer {
protected:
    void SetUp() override {
        ASSERT_FALSE(display().empty()) << "no X server";
        writeFile(release / "kelmarn.exe", kStandInGame);
        writeFile(release / "data/world.pak", patternBytes(100000, 3));
    }
    static const std::string& display() { return XServerEnvironment::display(); }

    std::string xdotool(const std::vector<std::string>& args) { return runXdotool(display(), args); }

    // This build has no web view module, so every start shows the missing-module dialog
    // (its text is logged just before). The main window counts once each such dialog has
    // been answered: the main window can be mapped a moment before its dialog.
    WindowInfo waitForMainWindow() {
        return kelmarn::test::waitForMainWindow(
            display(), std::chrono::seconds(60),
            [&] {
                const std::string log = install.log();
                return countOf(log, "[Launcher] pencere yaratilamadi") == 0 &&
                       dialogsAnswered_ >= countOf(log, "[Launcher] oyuncuya gosterilen mesaj");
            },
            &dialogsAnswered_);
    }
    size_t dialogsAnswered_ = 0;

    // In sanitizer builds the toolkit's own caches and threads are not the launcher's findings.
    bool start(ChildProcess& process) {
        const std::string folder = std::string(KELMARN_SOURCE_DIR) + "/tests/e2e/";
        return install.start(process, {{"DISPLAY", display()},
                                       {"LSAN_OPTIONS", "suppressions=" + folder + "toolkit-leaks.supp"},
                                       {"TSAN_OPTIONS", "halt_on_error=1:suppressions=" + folder + "toolkit-races.supp"}});
    }

    LauncherInstall install;
};

TEST_F(LauncherWindowTest, TheWindowClosesAtOnceWhileACycleRuns) {
    // A server that takes connections and never answers keeps the first cycle running.
    TempDir scratch;
    ChildProcess silent;
    ASSERT_TRUE(silent.start("/usr/bin/python3",
                             {"-u", "-c",
                              "import socket,sys,time\n"
                              "s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)\n"
                              "s.bind(('127.0.0.1', int(sys.argv[1]))); s.listen(8)\n"
                              "c=s.accept(); print('connected')\n"
                              "time.sleep(600)\n",
                              std::to_string(buildPatchPort())},
                             "", {}, scratch / "silent.txt"));

    ChildProcess launcher;
    ASSERT_TRUE(start(launcher));
    const WindowInfo main = waitForMainWindow();
    ASSERT_FALSE(main.id.empty()) << install.log();
    EXPECT_EQ(main.x, (kScreenWidth - 1000) / 2);
    EXPECT_EQ(main.y, (kScreenHeight - 620) / 2);
    EXPECT_EQ(xdotool({"getwindowname", main.id}), "Kelmarn Online\n");
    ASSERT_TRUE(waitUntil([&] { return readFile(scratch / "silent.txt") == "connected\n"; })) << install.log();

    xdotool({"windowclose", main.id});
    EXPECT_EQ(launcher.wait(std::chrono::seconds(20)), 0) << install.log();
    const std::string log = install.log();
    EXPECT_EQ(countOf(log, "[Launcher] kapandi (selfUpdated=0)"), 1u) << log;
    EXPECT_EQ(countOf(log, "manifest2"), 0u) << log;
    EXPECT_TRUE(install.gameRuns().empty());
    silent.kill();
}

TEST_F(LauncherWindowTest, WithoutAPageTheGameStartsAfterTheCycleAndOutlivesTheLauncher) {
    ASSERT_TRUE(publishAndServe());

    ChildProcess launcher;
    ASSERT_TRUE(start(launcher));
    const WindowInfo main = waitForMainWindow();
    ASSERT_FALSE(main.id.empty()) << install.log();
    ASSERT_TRUE(waitUntil([&] { return install.gameRuns().size() == 1; }, std::chrono::seconds(60))) << install.log();
    EXPECT_EQ(install.gameRuns(), std::vector<std::string>{"--game"});
    EXPECT_EQ(readFile(install.file("data/world.pak")), readFile(release / "data/world.pak"));

    xdotool({"windowclose", main.id});
    EXPECT_EQ(launcher.wait(std::chrono::seconds(20)), 0) << install.log();
    EXPECT_EQ(countOf(install.log(), "[Launcher] kapandi (selfUpdated=0)"), 1u) << install.log();
    const std::string gamePid = readFile(install.file("game-runs.txt")).substr(0, readFile(install.file("game-runs.txt")).find(' '));
    EXPECT_TRUE(pathExists("/proc/" + gamePid)) << "the game ended with the launcher";
    EXPECT_EQ(install.gameRuns().size(), 1u);
}

TEST_F(LauncherWindowTest, ASelfUpdateClosesTheWindowAndTheNewBuildTakesOver) {
    const std::string newBuild = readFile(install.launcher) + "\nnew build\n";
    writeFile(docRoot / "side/KelmarnLauncher", newBuild);
    ASSERT_TRUE(publishAndServe({"--launcher", docRoot / "side/KelmarnLauncher"}));

    ChildProcess launcher;
    ASSERT_TRUE(start(launcher));
    ASSERT_FALSE(waitForMainWindow().id.empty()) << install.log();
    // The old build closes its own window once the new one is in place.
    EXPECT_EQ(launcher.wait(std::chrono::seconds(60)), 0) << install.log();
    EXPECT_EQ(countOf(install.log(), "[Launcher] kapandi (selfUpdated=1)"), 1u) << install.log();
    EXPECT_EQ(readFile(install.launcher), newBuild);

    // The new build opens its window, patches and starts the game by itself.
    const WindowInfo next = waitForMainWindow();
    ASSERT_FALSE(next.id.empty()) << install.log();
    ASSERT_TRUE(waitUntil([&] { return install.gameRuns().size() == 1; }, std::chrono::seconds(60))) << install.log();
    xdotool({"windowclose", next.id});
    ASSERT_TRUE(waitUntil([&] { return install.launchersRunning() == 0; })) << install.log();
    EXPECT_EQ(countOf(install.log(), "[Launcher] kapandi (selfUpdated=0)"), 1u) << install.log();
    EXPECT_FALSE(pathExists(install.launcher + ".old"));
    EXPECT_EQ(countOf(install.log(), "[Launcher] self-update: "), 1u) << install.log();
}

}  // namespace
