// The Windows launcher's window under Wine on a real X server (Xvfb): client size,
// background, title, the missing-runtime path (message box, then the timer-driven patch
// and game start), and closing while a cycle runs.
#include "windows/WindowsInstall.h"

#include <cstdio>

#include "support/LauncherWindows.h"
#include "support/NginxServer.h"
#include "support/ReleasePublisher.h"
#include "support/XServer.h"

using namespace kelmarn::test;

namespace {

constexpr int kScreenWidth = 1280;
constexpr int kScreenHeight = 800;

const auto* const g_xserver =
    ::testing::AddGlobalTestEnvironment(new XServerEnvironment(false, kScreenWidth, kScreenHeight));

std::string xdotool(const std::vector<std::string>& args) { return runXdotool(XServerEnvironment::display(), args); }

// The box of the screen's pixels in the window's background colour: "WxH+X+Y".
std::string backgroundBox(const std::string& shot) {
    runOnDisplay(XServerEnvironment::display(), "/usr/bin/import", {"-window", "root", shot});
    TempDir scratch;
    ChildProcess convert;
    convert.start("/usr/bin/convert", {shot, "-fill", "black", "+opaque", "rgb(11,14,20)", "-fill", "white", "-opaque",
                                       "rgb(11,14,20)", "-trim", "-format", "%wx%h%O", "info:"},
                  "", {}, scratch / "out");
    convert.wait(std::chrono::seconds(30));
    return readFile(scratch / "out");
}

class WindowsWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(XServerEnvironment::display().empty()) << "no X server";
        ASSERT_TRUE(install.prefix.ok()) << "the Wine prefix could not be made";
    }
    bool start(WineProcess& process) { return install.start(process, {}, XServerEnvironment::display()); }

    // Answers the missing-runtime message box and returns the launcher window.
    LauncherWindow dismissMessageBoxAndFindMain() {
        size_t answered = 0;
        return waitForMainWindow(XServerEnvironment::display(), std::chrono::seconds(90),
                                 [&] { return answered > 0; }, &answered, isLauncherWindow);
    }

    void closeWindow(const LauncherWindow& w) {
        xdotool({"windowfocus", "--sync", w.id});
        xdotool({"key", "alt+F4"});
    }

    TempDir release, docRoot, shots;
    WindowsInstall install;
};

TEST_F(WindowsWindowTest, WithoutAPageTheTimerPatchesAndStartsTheGame) {
    writeFile(release / "kelmarn.exe", standInGameBytes());
    writeFile(release / "data/world.pak", patternBytes(100000, 3));
    publishRelease(release.path(), docRoot.path(), {"--entry", "kelmarn.exe"});
    NginxServer server(docRoot.path());
    ASSERT_TRUE(server.start(buildPatchPort()));

    WineProcess launcher;
    ASSERT_TRUE(start(launcher));
    const LauncherWindow main = dismissMessageBoxAndFindMain();
    ASSERT_FALSE(main.id.empty()) << install.log();
    // Wine's X window is the client area: 1000x620, in the background colour. The frame
    // is centred, so the client area sits half a caption below the middle.
    EXPECT_EQ(main.width, 1000);
    EXPECT_EQ(main.height, 620);
    EXPECT_EQ(main.x, (kScreenWidth - 1000) / 2);
    EXPECT_GT(main.y, (kScreenHeight - 620) / 2);
    EXPECT_LT(main.y, (kScreenHeight - 620) / 2 + 30);
    EXPECT_EQ(xdotool({"getwindowname", main.id}), "Kelmarn Online\n");
    const std::string box = backgroundBox(shots / "window.png");
    EXPECT_EQ(box.substr(0, box.find('+')), "1000x620") << box;

    const std::string log = install.log();
    EXPECT_EQ(countOf(log, "[Launcher] WebView2 Runtime kurulamadi \xe2\x80\x94 UI'siz devam (patch + otomatik oyun)"), 1u)
        << log;
    EXPECT_EQ(countOf(log, "pencere yaratilamadi"), 0u) << log;
    // The 100 ms timer notices the end of the cycle and starts the game by itself.
    ASSERT_TRUE(waitUntil([&] { return install.gameRuns().size() == 1; }, std::chrono::seconds(90))) << install.log();
    EXPECT_EQ(readFile(install.file("data/world.pak")), patternBytes(100000, 3));

    closeWindow(main);
    EXPECT_EQ(launcher.wait(std::chrono::seconds(30)), 0) << install.log();
    EXPECT_EQ(countOf(install.log(), "[Launcher] kapandi (selfUpdated=0)"), 1u) << install.log();
    EXPECT_EQ(install.gameRuns().size(), 1u);
}

TEST_F(WindowsWindowTest, TheWindowClosesAtOnceWhileACycleRuns) {
    // Takes connections and never answers: the first cycle keeps waiting for the manifest.
    SilentListener silent(buildPatchPort());
    ASSERT_TRUE(silent.ok());
    WineProcess launcher;
    ASSERT_TRUE(start(launcher));
    const LauncherWindow main = dismissMessageBoxAndFindMain();
    ASSERT_FALSE(main.id.empty()) << install.log();

    closeWindow(main);
    EXPECT_EQ(launcher.wait(std::chrono::seconds(30)), 0) << install.log();
    const std::string log = install.log();
    EXPECT_EQ(countOf(log, "[Launcher] kapandi (selfUpdated=0)"), 1u) << log;
    EXPECT_EQ(countOf(log, "manifest2"), 0u) << log;
    EXPECT_TRUE(install.gameRuns().empty());
}

}  // namespace
