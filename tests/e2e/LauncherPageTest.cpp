// The launcher with its page in the real web engine, in a real window on Xvfb: where
// the page comes from, what it shows, the road from PLAY to the game and back, what a
// page may not do through the bridge, and the launcher without a usable web view.
#include "e2e/LauncherInstall.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <sstream>

#include "support/NginxServer.h"
#include "support/ReleasePublisher.h"
#include "support/XServer.h"

using namespace kelmarn::test;
using namespace std::chrono_literals;

namespace {

// Generous for a loaded machine and for sanitizer builds.
constexpr auto kLong = 120s;

// One Xvfb of our own for the whole file, so screenshots see nothing but the launcher.
const auto* const g_display = ::testing::AddGlobalTestEnvironment(new XServerEnvironment(false));

std::string testPage(const std::string& name) {
    return readFile(std::string(KELMARN_SOURCE_DIR) + "/tests/e2e/pages/" + name);
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A binary PPM picture of the launcher window.
struct Picture {
    int width = 0, height = 0;
    std::string rgb;

    using Test = std::function<bool(int r, int g, int b)>;
    // Share of the pixels in [x0,x1) x [y0,y1) that pass `test`.
    double share(int x0, int y0, int x1, int y1, const Test& test) const {
        int hits = 0, all = 0;
        for (int y = y0; y < y1 && y < height; ++y) {
            for (int x = x0; x < x1 && x < width; ++x, ++all) {
                const auto* p = reinterpret_cast<const unsigned char*>(rgb.data()) + (size_t(y) * width + x) * 3;
                hits += test(p[0], p[1], p[2]) ? 1 : 0;
            }
        }
        return all ? double(hits) / all : 0.0;
    }
};

// The page's own colours: its dark night sky (as dark as the bare window) and the gold
// of the enabled PLAY button and of the full progress bar, which only the page draws.
bool gold(int r, int g, int b) { return r > 120 && g > 90 && r - b > 50; }
bool darkBlue(int r, int g, int b) { return r < 60 && g < 60 && b < 70 && b > r; }

using Window = LauncherWindow;

class LauncherPageTest : public ::testing::Test, protected PatchServer {
protected:
    void SetUp() override {
        ASSERT_FALSE(display().empty()) << "no Xvfb";
        // The stand-in game and a data file, for the tests that publish a release.
        writeFile(release / "kelmarn.exe", kStandInGame);
        writeFile(release / "data/world.pak", patternBytes(200000, 5));
        std::filesystem::copy_file(std::string(KELMARN_BIN_DIR) + "/libKelmarnWebView.so",
                                   install.file("libKelmarnWebView.so"));
        // The user's browser: a script that records each address it is asked to open.
        const std::string browser = install.root / "browser";
        writeFile(browser, "#!/bin/sh\necho \"$1\" >> \"" + (install.root / "browser-urls.txt") + "\"\n");
        std::filesystem::permissions(browser, std::filesystem::perms::owner_all);
        writeFile(install.root / "data/applications/test-browser.desktop",
                  "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + browser +
                      " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
        writeFile(install.root / "config/mimeapps.list",
                  "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
                  "x-scheme-handler/https=test-browser.desktop\n");
    }

    void TearDown() override {
        // Whatever happened, no web engine process of this launcher outlives it.
        EXPECT_TRUE(waitUntil([&] { return webEngineProcesses() == 0; }, kLong))
            << webEngineProcesses() << " web engine processes left\n" << install.log();
    }

    // Sanitizer builds: full stacks so the engine's allocations are known by their
    // frames, and only the engine's and toolkit's own leaks suppressed (see webkit.supp).
    bool start(ChildProcess& process) {
        const std::string folder = std::string(KELMARN_SOURCE_DIR) + "/tests/e2e/";
        return install.start(process, {{"DISPLAY", display()},
                                       {"XDG_DATA_HOME", install.root / "data"},
                                       {"XDG_CONFIG_HOME", install.root / "config"},
                                       {"ASAN_OPTIONS", "intercept_tls_get_addr=0:fast_unwind_on_malloc=0"},
                                       {"LSAN_OPTIONS", "suppressions=" + folder + "webkit.supp"},
                                       {"TSAN_OPTIONS", "halt_on_error=1:suppressions=" + folder + "webkit-tsan.supp"}});
    }

    std::string xdotool(const std::vector<std::string>& args) { return runXdotool(display(), args); }

    static const std::string& display() { return XServerEnvironment::display(); }

    std::vector<Window> launcherWindows() { return findLauncherWindows(display()); }

    Window mainWindow() { return waitForMainWindow(display(), kLong); }

    Picture screenshot(const Window& window) {
        TempDir scratch;
        ChildProcess import;
        const std::string crop = std::to_string(window.width) + "x" + std::to_string(window.height) + "+" +
                                 std::to_string(window.x) + "+" + std::to_string(window.y);
        Picture picture;
        if (!import.start("/usr/bin/import", {"-silent", "-window", "root", "-crop", crop, "+repage", "-depth", "8",
                                              "ppm:" + (scratch / "shot.ppm")},
                          "", {{"DISPLAY", display()}}) ||
            import.wait(60s) != 0)
            return picture;
        const std::string data = readFile(scratch / "shot.ppm");
        std::istringstream header(data);
        std::string magic;
        int maxValue = 0;
        header >> magic >> picture.width >> picture.height >> maxValue;
        const size_t pixels = size_t(picture.width) * picture.height * 3;
        const size_t start = size_t(header.tellg()) + 1;
        if (magic != "P6" || maxValue != 255 || data.size() < start + pixels) return {};
        picture.rgb = data.substr(start, pixels);
        return picture;
    }

    // The page is showing, finished with its cycle: the sky of the page is dark blue
    // and the PLAY button and the full progress bar are gold. Coordinates are those of
    // the page at the window's 1000x620.
    bool showsReadyPage(const Window& window) {
        const Picture p = screenshot(window);
        return p.width == 1000 && p.share(40, 80, 360, 300, darkBlue) > 0.9 &&
               p.share(735, 530, 760, 572, gold) > 0.9 && p.share(60, 563, 680, 566, gold) > 0.9;
    }

    void click(const Window& window, int x, int y) {
        xdotool({"mousemove", "--window", window.id, std::to_string(x), std::to_string(y), "click", "1"});
        xdotool({"mousemove", "0", "0"});  // no hover effect left on the page
    }
    void clickPlay(const Window& window) { click(window, 840, 551); }
    void clickExit(const Window& window) { click(window, 952, 39); }

    // Web engine processes started for this launcher (they carry its private runtime folder).
    int webEngineProcesses() const {
        const std::string mark = "XDG_RUNTIME_DIR=" + (install.root / "runtime") + std::string(1, '\0');
        int count = 0;
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            if (readFile(entry.path().string() + "/comm").rfind("WebKit", 0) != 0) continue;
            if (readFile(entry.path().string() + "/environ").find(mark) != std::string::npos) ++count;
        }
        return count;
    }

    // The values the page wrote with "setcfg" in the order they arrived, for one key.
    std::vector<std::string> settingsWrites(const std::string& key) const {
        std::vector<std::string> values;
        std::istringstream lines(install.log());
        const std::string mark = "[Launcher] config set " + key + "=";
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find(mark);
            if (at != std::string::npos) values.push_back(line.substr(at + mark.size()));
        }
        return values;
    }

    std::vector<std::string> browserUrls() const {
        std::vector<std::string> urls;
        std::istringstream lines(readFile(install.root / "browser-urls.txt"));
        for (std::string line; std::getline(lines, line);) urls.push_back(line);
        return urls;
    }

    void expectQuitByThePage(ChildProcess& launcher) {
        EXPECT_EQ(launcher.wait(kLong), 0) << install.log();
        EXPECT_EQ(countOf(install.log(), "[Launcher] kapandi (selfUpdated=0)"), 1u) << install.log();
    }

    // Starts the launcher, waits for the ready page in its window and quits through the
    // page's Exit link.
    void showReadyPageThenQuit() {
        ChildProcess launcher;
        ASSERT_TRUE(start(launcher));
        const Window window = mainWindow();
        ASSERT_FALSE(window.id.empty()) << install.log();
        EXPECT_TRUE(waitUntil([&] { return showsReadyPage(window); }, kLong)) << install.log();
        clickExit(window);
        expectQuitByThePage(launcher);
    }

    // A game folder whose name needs care in a file address.
    LauncherInstall install{"Kelmarn Online #1"};
};

// Subsequence test: `wanted` appears in `values` in this order, with anything between.
bool inOrder(const std::vector<std::string>& values, const std::vector<std::string>& wanted) {
    size_t next = 0;
    for (const auto& value : values)
        if (next < wanted.size() && value == wanted[next]) ++next;
    return next == wanted.size();
}

TEST_F(LauncherPageTest, RemotePageShowsProgressStartsTheGameAndQuits) {
    std::string page = readFile(std::string(KELMARN_SOURCE_DIR) + "/launcher/index.html");
    page.replace(page.rfind("</body>"), 0, testPage("state-probe.html"));
    writeFile(docRoot / "launcher/index.html", page);
    for (const char* picture : {"background.png", "LOGO.png"})
        writeFile(docRoot / ("launcher/" + std::string(picture)), readFile(std::string(KELMARN_SOURCE_DIR) + "/launcher/" + picture));
    ASSERT_TRUE(publishAndServe());

    ChildProcess launcher;
    ASSERT_TRUE(start(launcher));
    const Window window = mainWindow();
    ASSERT_FALSE(window.id.empty()) << install.log();

    // The boot replay and the end of the first cycle reach the page.
    const std::string ready = "PLAY|on|Version v1.0.1|Game up to date — ready";
    ASSERT_TRUE(waitUntil([&] { return inOrder(settingsWrites("PROBE"), {ready}); }, kLong)) << install.log();
    EXPECT_TRUE(waitUntil([&] { return showsReadyPage(window); }, kLong)) << "the page is not on the screen";

    clickPlay(window);
    ASSERT_TRUE(waitUntil([&] { return install.gameRuns().size() == 1; }, kLong)) << install.log();
    EXPECT_EQ(install.gameRuns(), std::vector<std::string>{"--game"});
    EXPECT_EQ(readFile(install.file("data/world.pak")), readFile(release / "data/world.pak"));
    const std::string running = "PLAY (1)|on|Version v1.0.1|Game up to date — ready";
    EXPECT_TRUE(waitUntil([&] { return inOrder(settingsWrites("PROBE"), {ready, running}); }, kLong))
        << install.log();

    // The game ends: the files are checked afresh and PLAY comes back after the cycle.
    writeFile(install.file("release-all"), "");
    EXPECT_TRUE(waitUntil([&] { return countOf(install.log(), "tum oyun instance'lari kapandi — taze kontrol") == 1; },
                          kLong))
        << install.log();
    EXPECT_TRUE(waitUntil([&] {
        return inOrder(settingsWrites("PROBE"),
                       {ready, running, "PLAY|off|Version v1.0.1|Checking for updates…", ready});
    }, kLong)) << install.log();

    clickExit(window);
    expectQuitByThePage(launcher);
    const std::string log = install.log();
    EXPECT_EQ(countOf(log, "[Launcher] sayfa: remote (127.0.0.1/launcher)"), 1u) << log;
    EXPECT_EQ(countOf(log, "[Launcher] sayfa: "), 1u) << log;
    bool pageServed = false;
    for (const AccessLogEntry& entry : server.accessLog())
        pageServed = pageServed || (entry.uri == "/launcher/index.html" && entry.status == 200);
    EXPECT_TRUE(pageServed);
    EXPECT_EQ(install.gameRuns().size(), 1u);
    // The web view keeps its data, and the build's CA it trusts, in the user's data folder.
    EXPECT_TRUE(pathExists(install.root / "data/Kelmarn/WebView2/launcher-ca.pem"));
}

// The remote page cannot be had: the copy built into the launcher shows, once, and
// works (its PLAY turns gold after the cycle, its Exit link closes the launcher).
TEST_F(LauncherPageTest, UnreachableRemotePageFallsBackToTheEmbeddedCopyOnce) {
    showReadyPageThenQuit();
    const std::string log = install.log();
    const size_t remote = log.find("[Launcher] sayfa: remote (127.0.0.1/launcher)");
    const size_t failed = log.find("[Launcher] remote sayfa yuklenemedi (err=");
    const size_t embedded = log.find("[Launcher] sayfa: gomulu kopya");
    EXPECT_LT(remote, failed) << log;
    EXPECT_LT(failed, embedded) << log;
    EXPECT_NE(embedded, std::string::npos) << log;
    EXPECT_EQ(countOf(log, "[Launcher] remote sayfa yuklenemedi"), 1u) << log;
    EXPECT_EQ(countOf(log, "[Launcher] sayfa: "), 2u) << log;
    EXPECT_TRUE(install.gameRuns().empty());
}

// The remote page fails while its server still answers for everything else: the
// embedded copy that stands in asks that server for nothing (no pictures, no font) and
// still works.
TEST_F(LauncherPageTest, TheEmbeddedCopyFetchesNothingFromTheServerThatFailed) {
    for (const char* picture : {"background.png", "LOGO.png"})
        writeFile(docRoot / ("launcher/" + std::string(picture)),
                  readFile(std::string(KELMARN_SOURCE_DIR) + "/launcher/" + picture));
    ASSERT_TRUE(publishAndServe());  // no launcher/index.html: the page answers 404
    showReadyPageThenQuit();

    const std::string log = install.log();
    EXPECT_EQ(countOf(log, "[Launcher] sayfa: gomulu kopya"), 1u) << log;
    std::vector<std::string> pageRequests;
    for (const AccessLogEntry& entry : server.accessLog())
        if (entry.uri.rfind("/launcher/", 0) == 0) pageRequests.push_back(entry.uri);
    EXPECT_EQ(pageRequests, std::vector<std::string>{"/launcher/index.html"});
}

// A local page beside the launcher (in a folder whose name needs care in a file
// address) is shown instead of the remote page. Of everything it and another origin
// try, only its own strings reach the bridge, and the view never leaves it.
TEST_F(LauncherPageTest, LocalPageIsPreferredAndOnlyItsOwnStringsReachTheBridge) {
    const std::string web = "https://127.0.0.1:" + std::to_string(buildPatchPort());
    const std::string other = "https://localhost:" + std::to_string(buildPatchPort()) + "/launcher/other-origin.html";
    std::string page = testPage("hostile.html");
    replaceAll(page, "@WEB@", web);
    replaceAll(page, "@OTHER@", other);
    writeFile(install.file("launcher/index.html"), page);
    writeFile(docRoot / "launcher/other-origin.html", testPage("other-origin.html"));
    writeFile(docRoot / "launcher/index.html", "<!doctype html><title>remote</title>");
    ASSERT_TRUE(serve());

    ChildProcess launcher;
    ASSERT_TRUE(start(launcher));
    expectQuitByThePage(launcher);
    const std::string log = install.log();
    EXPECT_EQ(countOf(log, "[Launcher] sayfa: launcher/index.html (yerel dosya)"), 1u) << log;
    EXPECT_EQ(countOf(log, "[Launcher] sayfa: "), 1u) << log;

    // Only the page's own strings became settings.
    std::vector<std::string> keys;
    std::istringstream lines(readFile(install.file("config/config.cfg")));
    for (std::string line; std::getline(lines, line);) keys.push_back(line.substr(0, line.find('\t')));
    EXPECT_EQ(keys, (std::vector<std::string>{"STRING", "STAYED"})) << log;

    // Links went to the browser; nothing asked the server for a page.
    EXPECT_TRUE(waitUntil([&] { return browserUrls().size() == 2; }, kLong));
    std::vector<std::string> urls = browserUrls();
    std::sort(urls.begin(), urls.end());
    EXPECT_EQ(urls, (std::vector<std::string>{web + "/launcher/from-bridge.html", web + "/launcher/link-target.html"}));
    for (const AccessLogEntry& entry : server.accessLog())
        EXPECT_EQ(entry.uri.find("/launcher/"), std::string::npos) << entry.uri;
}

// A module that is there but cannot be loaded: the player is told once, the launcher
// patches and starts the game by itself.
TEST_F(LauncherPageTest, UnloadableModuleShowsTheDialogAndStartsTheGameAfterTheCycle) {
    ASSERT_TRUE(publishAndServe());
    writeFile(install.file("libKelmarnWebView.so"), "not a shared object\n");

    ChildProcess launcher;
    ASSERT_TRUE(start(launcher));
    bool dialogAnswered = false;
    ASSERT_TRUE(waitUntil([&] {
        for (const Window& w : launcherWindows()) {
            if (isMainWindow(w)) continue;
            answerDialog(display(), w);
            dialogAnswered = true;
        }
        return dialogAnswered && launcherWindows().size() == 1;
    }, kLong)) << install.log();
    ASSERT_TRUE(waitUntil([&] { return install.gameRuns().size() == 1; }, kLong)) << install.log();
    EXPECT_EQ(install.gameRuns(), std::vector<std::string>{"--game"});

    const Window window = mainWindow();
    xdotool({"windowclose", window.id});
    EXPECT_EQ(launcher.wait(kLong), 0) << install.log();
    const std::string log = install.log();
    const size_t why = log.find("[Launcher] web view modulu yuklenemedi: ");
    EXPECT_NE(log.find("libKelmarnWebView.so", why), std::string::npos) << log;
    EXPECT_LT(why, log.find("[Launcher] WebView2 Runtime kurulamadi — UI'siz devam (patch + otomatik oyun)")) << log;
    // What the player reads names this system's remedy, not another system's runtime.
    const size_t told = log.find("[Launcher] oyuncuya gosterilen mesaj: ");
    ASSERT_NE(told, std::string::npos) << log;
    const std::string dialog = log.substr(told, log.find('\n', told) - told);
    EXPECT_NE(dialog.find("WebKitGTK 4.1"), std::string::npos) << dialog;
    EXPECT_NE(dialog.find("libKelmarnWebView.so"), std::string::npos) << dialog;
    EXPECT_EQ(dialog.find("Microsoft Edge"), std::string::npos) << dialog;
    EXPECT_EQ(countOf(log, "[Launcher] sayfa: "), 0u) << log;
}

}  // namespace
