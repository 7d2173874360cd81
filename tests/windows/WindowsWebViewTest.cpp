// The Windows launcher's page under Wine + Xvfb, against the stand-in WebView2 runtime
// of tests/windows/webview2 (no real runtime runs here): how the runtime is found or
// installed, which page is shown and what its failures fall back to, the page bridge
// both ways, bounds, creation failures, the user-data folder, shutdown, and a PLAY from
// the page to the game. What the stand-in saw is in its own log (standin.log).
#include "windows/WindowsInstall.h"

#include <cstdio>
#include <fstream>

#include "support/LauncherWindows.h"
#include "support/NginxServer.h"
#include "support/ReleasePublisher.h"
#include "support/XServer.h"

using namespace kelmarn::test;

namespace {

const auto* const g_xserver = ::testing::AddGlobalTestEnvironment(new XServerEnvironment(false, 1280, 800));

const char* const kGameRunning = "PostWebMessageAsString gamestate\\trunning\\t1";
const char* const kBootReplay = "PostWebMessageAsString boot\\t";
const char* const kClosed = "[Launcher] kapandi (selfUpdated=0)";
const char* const kNoRuntime = "[Launcher] WebView2 Runtime kurulamadi \xe2\x80\x94 UI'siz devam (patch + otomatik oyun)";

template <class Case>
std::string caseName(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

std::string standInDir() { return windowsBinDir() + "/webview2-standin"; }

// A Linux path as Wine's Z: drive shows it.
std::string winePath(const std::string& path) {
    std::string out = "Z:" + path;
    for (char& c : out)
        if (c == '/') c = '\\';
    return out;
}

// The same hash the stand-in logs for a page it was given as text.
std::string fnv1a(const std::string& bytes) {
    uint32_t h = 2166136261u;
    for (unsigned char c : bytes) h = (h ^ c) * 16777619u;
    char text[16];
    std::snprintf(text, sizeof text, "%08x", h);
    return text;
}

std::string xdotool(const std::vector<std::string>& args) { return runXdotool(XServerEnvironment::display(), args); }

// One launcher run with the stand-in runtime: a game folder, a Wine prefix, a release
// on nginx, the stand-in's log and the file of commands its page takes.
class WebViewRun {
public:
    explicit WebViewRun(const std::string& folder = "game")
        : install(folder), server(docRoot.path()), bootstrapperServer(bootstrapperRoot.path()) {
        env["KELMARN_STANDIN_LOG"] = winePath(install.root / "standin.log");
        env["KELMARN_STANDIN_COMMANDS"] = winePath(install.root / "commands.txt");
        // A link the launcher hands to the user's browser stays unopened here.
        env["WINEDLLOVERRIDES"] = "mscoree,mshtml,winebrowser.exe=";
    }
    ~WebViewRun() { launcher.killGroup(); }

    bool serveRelease() {
        writeFile(release / "kelmarn.exe", standInGameBytes());
        writeFile(release / "data/world.pak", patternBytes(50000, 5));
        publishRelease(release.path(), docRoot.path(), {"--entry", "kelmarn.exe"});
        return server.start(buildPatchPort());
    }
    // The test build downloads the bootstrapper from the port after the patch port.
    bool serveBootstrapper(bool withFile = true, const std::string& rule = "") {
        if (withFile)
            writeFile(bootstrapperRoot / "webview2/MicrosoftEdgeWebView2Setup.exe",
                      readFile(standInDir() + "/StandInWebView2Setup.exe"));
        bootstrapperServer.addServerConfig(rule);
        return bootstrapperServer.start(buildPatchPort() + 1);
    }
    // Runs the stand-in bootstrapper in the prefix before the launcher starts (on the
    // display: the prefix's first program decides whether its windows have one).
    ::testing::AssertionResult installRuntime(const std::string& scope) {
        WineProcess setup;
        std::map<std::string, std::string> setupEnv = env;
        setupEnv["KELMARN_STANDIN_SETUP"] = scope;
        if (!setup.start(install.prefix.path(), standInDir() + "/StandInWebView2Setup.exe", {"/silent", "/install"},
                         install.root.path(), install.root / "setup-output.txt", XServerEnvironment::display(),
                         setupEnv))
            return ::testing::AssertionFailure() << "wine did not start";
        const int code = setup.wait(std::chrono::seconds(60));
        if (code != 0) return ::testing::AssertionFailure() << "setup exit code " << code << "\n" << runtimeLog();
        return ::testing::AssertionSuccess();
    }
    bool start() {
        return launcher.start(install.prefix.path(), install.launcher, {}, install.root.path(), install.output(),
                              XServerEnvironment::display(), env);
    }

    std::string runtimeLog() const { return readFile(install.root / "standin.log"); }
    std::string log() const { return install.log(); }
    size_t seen(const std::string& text) const { return countOf(runtimeLog(), text); }
    bool waitFor(const std::string& text, size_t count = 1, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        return waitUntil([&] { return seen(text) >= count; }, timeout);
    }
    bool waitForLog(const std::string& text, std::chrono::seconds timeout = std::chrono::seconds(60)) {
        return waitUntil([&] { return countOf(log(), text) >= 1; }, timeout);
    }
    // What the page does next: a line for the stand-in's page (see StandInRuntime.c).
    void page(const std::string& command) {
        std::ofstream out(install.root / "commands.txt", std::ios::app | std::ios::binary);
        out << command << "\n";
    }
    // The page's exit button; true when the launcher then ended by itself with 0.
    bool quitThroughPage() {
        page("string\tquit");
        return launcher.wait(std::chrono::seconds(30)) == 0;
    }
    LauncherWindow mainWindow() {
        LauncherWindow main;
        waitUntil([&] {
            for (const LauncherWindow& w : findLauncherWindows(XServerEnvironment::display()))
                if (isLauncherWindow(w)) main = w;
            return !main.id.empty();
        }, std::chrono::seconds(60));
        return main;
    }
    bool closeWindow() {
        const LauncherWindow main = mainWindow();
        if (main.id.empty()) return false;
        xdotool({"windowfocus", "--sync", main.id});
        xdotool({"key", "alt+F4"});
        return launcher.wait(std::chrono::seconds(30)) == 0;
    }

    // After the launcher ended: every handler the launcher gave the runtime came back to
    // a count of zero, every adapter answered QueryInterface as COM wants, every call came
    // on the window thread and none after Close, and no runtime object outlived the run.
    void expectRuntimeLeftClean() const {
        const std::string text = runtimeLog();
        EXPECT_EQ(countOf(text, "FAILED"), 0u) << text;
        EXPECT_EQ(countOf(text, "wrong-thread"), 0u) << text;
        EXPECT_EQ(countOf(text, "call-after-close"), 0u) << text;
        std::map<std::string, std::string> lastRelease;
        std::istringstream lines(text);
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("release ", 0) != 0) continue;
            const size_t arrow = line.find(" -> ");
            lastRelease[line.substr(8, arrow - 8)] = line.substr(arrow + 4);
        }
        for (const auto& [handler, count] : lastRelease) EXPECT_EQ(count, "0") << handler << "\n" << text;
        if (countOf(text, "create-environment via") > 0 && countOf(text, "refused") == 0) {
            EXPECT_EQ(countOf(text, "unloaded environments=0 controllers=0 webviews=0"), 1u) << text;
        }
        if (countOf(text, "controller-completed 0x00000000") > 0) {
            EXPECT_EQ(countOf(text, "\nClose\n"), 1u) << text;
            EXPECT_LT(text.find("\nClose\n"), text.find("destroyed controller")) << text;
        }
    }

    TempDir release, docRoot, bootstrapperRoot;
    WindowsInstall install;
    NginxServer server, bootstrapperServer;
    std::map<std::string, std::string> env;
    WineProcess launcher;
};

std::string remotePage() { return "https://127.0.0.1:" + std::to_string(buildPatchPort()) + "/launcher/index.html"; }

class WindowsWebViewTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_FALSE(XServerEnvironment::display().empty()) << "no X server"; }
};

// --- How the runtime is found ------------------------------------------------------

struct RuntimeCase {
    const char* name;
    const char* scope;  // installed by the bootstrapper before the start, or "" for none
    bool loaderBeside;  // WebView2Loader.dll beside the launcher
    const char* via;    // which library made the environment
};
void PrintTo(const RuntimeCase& c, std::ostream* os) { *os << c.name; }

class RuntimeIsFound : public WindowsWebViewTest, public ::testing::WithParamInterface<RuntimeCase> {};

TEST_P(RuntimeIsFound, ThePageIsShownWithoutInstalling) {
    const RuntimeCase& c = GetParam();
    WebViewRun run;
    ASSERT_TRUE(run.serveRelease());
    if (*c.scope) {
        ASSERT_TRUE(run.installRuntime(c.scope));
    }
    if (c.loaderBeside) {
        writeFile(run.install.file("WebView2Loader.dll"), readFile(standInDir() + "/WebView2Loader.dll"));
    }
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.waitFor(kBootReplay)) << run.log() << run.runtimeLog();
    EXPECT_EQ(run.seen(std::string("create-environment via=") + c.via), 1u) << run.runtimeLog();
    EXPECT_EQ(countOf(run.log(), "bootstrapper"), 0u) << run.log();
    EXPECT_EQ(run.seen("setup-run"), *c.scope ? 1u : 0u);
    ASSERT_TRUE(run.quitThroughPage()) << run.log();
    run.expectRuntimeLeftClean();
}

INSTANTIATE_TEST_SUITE_P(Sources, RuntimeIsFound,
                         ::testing::Values(RuntimeCase{"PerMachine", "machine", false, "client"},
                                           RuntimeCase{"PerUser", "user", false, "client"},
                                           RuntimeCase{"LoaderBesideTheLauncher", "", true, "loader"}),
                         caseName<RuntimeCase>);

// --- Which page, and what a failure falls back to -----------------------------------

struct PageCase {
    const char* name;
    bool localFile;            // launcher/index.html beside the launcher (in "My Game")
    const char* pages;         // the stand-in's outcomes (KELMARN_STANDIN_PAGES)
    const char* logLevel;      // the launcher's line about the page
    const char* logLine;
    size_t embeddedLoads;      // NavigateToString calls
    size_t failedLoads;        // navigations that completed unsuccessfully
    bool pageSaysReady;        // a page loaded in the end
};
void PrintTo(const PageCase& c, std::ostream* os) { *os << c.name; }

class PageChoice : public WindowsWebViewTest, public ::testing::WithParamInterface<PageCase> {};

TEST_P(PageChoice, EachSourceWithItsLogLineAndNoLoop) {
    const PageCase& c = GetParam();
    WebViewRun run("My Game");
    ASSERT_TRUE(run.serveRelease());
    ASSERT_TRUE(run.installRuntime("machine"));
    const std::string page = readFile(std::string(KELMARN_SOURCE_DIR) + "/launcher/index.html");
    if (c.localFile) writeFile(run.install.file("launcher/index.html"), page);
    run.env["KELMARN_STANDIN_PAGES"] = c.pages;
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.waitForLog(c.logLine)) << run.log() << run.runtimeLog();
    if (c.pageSaysReady) {
        ASSERT_TRUE(run.waitFor(kBootReplay)) << run.log() << run.runtimeLog();
    } else {
        ASSERT_TRUE(run.waitFor(" success=0 ", c.failedLoads)) << run.runtimeLog();
        std::this_thread::sleep_for(std::chrono::seconds(3));  // room for a wrong further attempt
    }
    const std::string seen = run.runtimeLog();
    EXPECT_EQ(logLines(run.log(), c.logLevel, c.logLine), 1u) << run.log();
    EXPECT_EQ(countOf(seen, "NavigateToString "), c.embeddedLoads) << seen;
    EXPECT_EQ(countOf(seen, " success=0 "), c.failedLoads) << seen;
    if (c.embeddedLoads) {
        EXPECT_EQ(countOf(seen, "NavigateToString utf8-bytes=" + std::to_string(page.size()) + " fnv1a=" + fnv1a(page) +
                                    " title=Kelmarn Online"),
                  1u)
            << seen;
    }
    if (c.localFile) {
        // The folder's absolute path with forward slashes, the space as it is.
        std::string url = "file:///" + winePath(run.install.game() + "/launcher/index.html");
        for (char& ch : url)
            if (ch == '\\') ch = '/';
        EXPECT_EQ(countOf(seen, "Navigate " + url + "\n"), 1u) << seen;
        EXPECT_EQ(countOf(seen, "Navigate https:"), 0u) << seen;
    } else {
        EXPECT_EQ(countOf(seen, "Navigate " + remotePage() + "\n"), 1u) << seen;
    }
    if (c.pageSaysReady) {
        ASSERT_TRUE(run.quitThroughPage()) << run.log();
    } else {
        ASSERT_TRUE(run.closeWindow()) << run.log();
    }
    EXPECT_EQ(countOf(run.log(), kClosed), 1u) << run.log();
    run.expectRuntimeLeftClean();
}

const char* const kRemoteFailed = "[Launcher] remote sayfa yuklenemedi (err=";
INSTANTIATE_TEST_SUITE_P(
    Sources, PageChoice,
    ::testing::Values(
        PageCase{"LocalFileInAFolderWithASpace", true, "", "DEV", "[Launcher] sayfa: launcher/index.html (yerel dosya)", 0, 0, true},
        PageCase{"LocalFileThatFailsHasNoFallback", true, "file:=error:6", "DEV",
                 "[Launcher] sayfa: launcher/index.html (yerel dosya)", 0, 1, false},
        PageCase{"Remote", false, "", "DEV", "[Launcher] sayfa: remote (127.0.0.1/launcher)", 0, 0, true},
        PageCase{"RemoteRefusedByNavigate", false, "/launcher/index.html=navigate:0x80004005", "DEV",
                 "[Launcher] sayfa: gomulu kopya", 1, 0, true},
        PageCase{"RemoteFailsToLoad", false, "/launcher/index.html=error:12", "ERR",
                 "[Launcher] remote sayfa yuklenemedi (err=12) \xe2\x80\x94 gomulu kopya", 1, 1, true},
        PageCase{"RemoteAnswersWithAnHttpError", false, "/launcher/index.html=http:404", "ERR", kRemoteFailed, 1, 1, true},
        PageCase{"RemoteErrorPageLoads", false, "/launcher/index.html=http-page:503", "ERR", kRemoteFailed, 1, 0, true},
        PageCase{"EmbeddedCopyFailsToo", false, "/launcher/index.html=error:12;about:blank=error:6", "ERR", kRemoteFailed,
                 1, 2, false}),
    caseName<PageCase>);

// --- The bridge both ways -------------------------------------------------------------

TEST_F(WindowsWebViewTest, MessagesBothWaysOnlyStringsFromTheLaunchersOwnPage) {
    WebViewRun run;
    ASSERT_TRUE(run.serveRelease());
    ASSERT_TRUE(run.installRuntime("machine"));
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.waitFor(kBootReplay)) << run.log() << run.runtimeLog();
    // Not strings, or not from the page the launcher loaded: no replay.
    run.page("json\t{\"ready\":1}");
    run.page("json\t\"ready\"");
    run.page("from\thttps://elsewhere.example/launcher/index.html\tready");
    run.page("from\tabout:blank\tready");
    run.page("string\tready");
    ASSERT_TRUE(run.waitFor("page-posts string ready from " + remotePage(), 2)) << run.runtimeLog();
    ASSERT_TRUE(run.waitFor(kBootReplay, 2)) << run.runtimeLog();
    std::this_thread::sleep_for(std::chrono::seconds(1));
    EXPECT_EQ(run.seen(kBootReplay), 2u) << run.runtimeLog();
    EXPECT_EQ(run.seen("PostWebMessageAsJson"), 0u);

    // The page stays the launcher's: a followed link is stopped, a new window not opened.
    run.page("click\thttps://example.org/news");
    run.page("popup\thttps://example.org/forum");
    ASSERT_TRUE(run.waitFor("popup-")) << run.runtimeLog();
    EXPECT_EQ(run.seen("navigation-cancelled https://example.org/news"), 1u) << run.runtimeLog();
    EXPECT_EQ(run.seen("followed "), 0u) << run.runtimeLog();
    EXPECT_EQ(run.seen("popup-handled https://example.org/forum"), 1u) << run.runtimeLog();

    ASSERT_TRUE(run.quitThroughPage()) << run.log();
    run.expectRuntimeLeftClean();
}

// --- Bounds ---------------------------------------------------------------------------

TEST_F(WindowsWebViewTest, BoundsFollowTheClientAreaOnceTheControllerExists) {
    WebViewRun run;
    ASSERT_TRUE(run.serveRelease());
    ASSERT_TRUE(run.installRuntime("machine"));
    run.env["KELMARN_STANDIN_CONTROLLER_DELAY_MS"] = "6000";
    ASSERT_TRUE(run.start());
    // Resized while the controller is on its way: nothing to size yet, and the first
    // bounds are the client area at creation.
    ASSERT_TRUE(run.waitFor("CreateCoreWebView2Controller parent-is-window=1")) << run.log() << run.runtimeLog();
    const LauncherWindow main = run.mainWindow();
    ASSERT_FALSE(main.id.empty());
    xdotool({"windowsize", "--sync", main.id, "900", "560"});
    ASSERT_TRUE(run.waitFor("controller-completed")) << run.runtimeLog();
    ASSERT_TRUE(run.waitFor("put_Bounds ")) << run.runtimeLog();
    std::string seen = run.runtimeLog();
    EXPECT_LT(seen.find("controller-completed"), seen.find("put_Bounds ")) << seen;
    EXPECT_EQ(countOf(seen, "put_Bounds 0 0 900 560\n"), 1u) << seen;
    EXPECT_EQ(countOf(seen, "put_IsVisible 1"), 1u) << seen;

    // Resized afterwards: the bounds follow.
    xdotool({"windowsize", "--sync", main.id, "1000", "620"});
    ASSERT_TRUE(run.waitFor("put_Bounds 0 0 1000 620\n")) << run.runtimeLog();
    ASSERT_TRUE(run.waitFor(kBootReplay)) << run.runtimeLog();
    ASSERT_TRUE(run.quitThroughPage()) << run.log();
    run.expectRuntimeLeftClean();
}

// --- Creation failures ------------------------------------------------------------------

struct FailureCase {
    const char* name;
    const char* variable;
    const char* code;
    const char* line;
};
void PrintTo(const FailureCase& c, std::ostream* os) { *os << c.name; }

class CreationFailure : public WindowsWebViewTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(CreationFailure, IsLoggedWithItsCodeOnceAndThePatchGoesOn) {
    const FailureCase& c = GetParam();
    WebViewRun run;
    ASSERT_TRUE(run.serveRelease());
    ASSERT_TRUE(run.installRuntime("machine"));
    run.env[c.variable] = c.code;
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.waitForLog(c.line)) << run.log() << run.runtimeLog();
    ASSERT_TRUE(waitUntil([&] { return readFile(run.install.file("data/world.pak")) == patternBytes(50000, 5); },
                          std::chrono::seconds(90)))
        << run.log();
    EXPECT_EQ(logLines(run.log(), "ERR", c.line), 1u) << run.log();
    EXPECT_EQ(run.seen("create-environment via"), 1u) << run.runtimeLog();  // no retry
    EXPECT_EQ(run.seen("Navigate"), 0u) << run.runtimeLog();
    EXPECT_EQ(countOf(run.log(), "Runtime kurulamadi"), 0u) << run.log();  // no message box: a runtime is there
    ASSERT_TRUE(run.closeWindow()) << run.log();
    EXPECT_EQ(countOf(run.log(), kClosed), 1u) << run.log();
    run.expectRuntimeLeftClean();
}

INSTANTIATE_TEST_SUITE_P(
    Steps, CreationFailure,
    ::testing::Values(
        FailureCase{"EntryPointRefuses", "KELMARN_STANDIN_CREATE_FAIL", "0x80070005",
                    "[Launcher] WebView2 create fail: 0x80070005"},
        FailureCase{"EnvironmentFails", "KELMARN_STANDIN_ENV_FAIL", "0x80004005", "[Launcher] WebView2 env fail: 0x80004005"},
        FailureCase{"ControllerRequestRefused", "KELMARN_STANDIN_CONTROLLER_REFUSE", "0x80070578",
                    "[Launcher] WebView2 controller fail: 0x80070578"},
        FailureCase{"ControllerFails", "KELMARN_STANDIN_CONTROLLER_FAIL", "0x8007000e",
                    "[Launcher] WebView2 controller fail: 0x8007000e"}),
    caseName<FailureCase>);

// --- The installer path ---------------------------------------------------------------

struct InstallCase {
    const char* name;
    const char* scope;
};
void PrintTo(const InstallCase& c, std::ostream* os) { *os << c.name; }

class Installer : public WindowsWebViewTest, public ::testing::WithParamInterface<InstallCase> {};

TEST_P(Installer, ServedBootstrapperInstallsAndThePageIsShown) {
    WebViewRun run;
    ASSERT_TRUE(run.serveRelease());
    ASSERT_TRUE(run.serveBootstrapper());
    run.env["KELMARN_STANDIN_SETUP"] = GetParam().scope;
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.waitFor(kBootReplay)) << run.log() << run.runtimeLog();
    const std::string log = run.log();
    EXPECT_EQ(logLines(log, "ERR", "[Launcher] WebView2 Runtime yok \xe2\x80\x94 bootstrapper indiriliyor"), 1u) << log;
    EXPECT_EQ(logLines(log, "DEV", "[Launcher] WebView2 Runtime kuruldu"), 1u) << log;
    EXPECT_EQ(run.seen("MicrosoftEdgeWebView2Setup.exe\" /silent /install\n"), 1u) << run.runtimeLog();
    EXPECT_EQ(run.seen(std::string("setup-installed ") + GetParam().scope), 1u) << run.runtimeLog();
    // The window said what was happening while the bootstrapper ran.
    EXPECT_EQ(run.seen("setup-sees-title Kelmarn Online \xe2\x80\x94 bile\xc5\x9f" "en kuruluyor, l\xc3\xbc" "tfen bekleyin...\n"),
              1u)
        << run.runtimeLog();
    EXPECT_FALSE(run.mainWindow().id.empty());  // the title is back
    ASSERT_TRUE(run.quitThroughPage()) << run.log();
    run.expectRuntimeLeftClean();
}

INSTANTIATE_TEST_SUITE_P(Scopes, Installer,
                         ::testing::Values(InstallCase{"PerMachine", "machine"}, InstallCase{"PerUser", "user"}),
                         caseName<InstallCase>);

struct NoRuntimeCase {
    const char* name;
    bool server;             // a server at the bootstrapper's address
    bool served;             // the bootstrapper is on it
    const char* serverRule;  // how it answers otherwise
    const char* setup;       // what the bootstrapper does
};
void PrintTo(const NoRuntimeCase& c, std::ostream* os) { *os << c.name; }

// The bootstrapper's address closes the connection without an answer.
const char* const kDropBootstrapper = "location = /webview2/MicrosoftEdgeWebView2Setup.exe { return 444; }";

class StillNoRuntime : public WindowsWebViewTest, public ::testing::WithParamInterface<NoRuntimeCase> {};

TEST_P(StillNoRuntime, MessageBoxThenPatchAndGameWithoutAPage) {
    const NoRuntimeCase& c = GetParam();
    WebViewRun run;
    if (c.server) {
        ASSERT_TRUE(run.serveBootstrapper(c.served, c.serverRule));
    }
    ASSERT_TRUE(run.serveRelease());
    run.env["KELMARN_STANDIN_SETUP"] = c.setup;
    ASSERT_TRUE(run.start());
    // The message box: the smaller "Kelmarn Online" window, answered with Return.
    size_t answered = 0;
    ASSERT_FALSE(waitForMainWindow(XServerEnvironment::display(), std::chrono::seconds(90),
                                   [&] { return answered > 0; }, &answered, isLauncherWindow)
                     .id.empty())
        << run.log();
    ASSERT_TRUE(waitUntil([&] { return run.install.gameRuns().size() == 1; }, std::chrono::seconds(90))) << run.log();
    EXPECT_EQ(run.install.gameRuns()[0], "--game");
    const std::string log = run.log();
    EXPECT_EQ(logLines(log, "ERR", kNoRuntime), 1u) << log;
    EXPECT_EQ(logLines(log, "ERR", "[Launcher] bootstrapper indirilemedi"), c.served ? 0u : 1u) << log;
    EXPECT_EQ(run.seen("setup-run"), c.served ? 1u : 0u) << run.runtimeLog();
    EXPECT_EQ(run.seen("create-environment"), 0u) << run.runtimeLog();
    ASSERT_TRUE(run.closeWindow()) << run.log();
    EXPECT_EQ(countOf(run.log(), kClosed), 1u) << run.log();
}

INSTANTIATE_TEST_SUITE_P(Installs, StillNoRuntime,
                         ::testing::Values(NoRuntimeCase{"NoServer", false, false, "", "machine"},
                                           NoRuntimeCase{"DownloadIsAnErrorPage", true, false, "", "machine"},
                                           NoRuntimeCase{"DownloadIsCutOff", true, false, kDropBootstrapper, "machine"},
                                           NoRuntimeCase{"BootstrapperFails", true, true, "", "fail"},
                                           NoRuntimeCase{"VersionZeroMeansNone", true, true, "", "zero-version"}),
                         caseName<NoRuntimeCase>);

// --- The user-data folder ---------------------------------------------------------------

struct FolderCase {
    const char* name;
    std::string setting;  // LOCALAPPDATA as the launcher sees it ("" removes it)
    std::string expected;
};
void PrintTo(const FolderCase& c, std::ostream* os) { *os << c.name; }

class UserDataFolder : public WindowsWebViewTest, public ::testing::WithParamInterface<FolderCase> {};

TEST_P(UserDataFolder, FollowsLocalAppDataWithinItsLimits) {
    const FolderCase& c = GetParam();
    WebViewRun run;
    ASSERT_TRUE(run.serveRelease());
    ASSERT_TRUE(run.installRuntime("machine"));
    // Wine sets LOCALAPPDATA itself; cmd changes it for the launcher alone.
    ASSERT_TRUE(run.launcher.start(run.install.prefix.path(), "cmd",
                                   {"/c", "set LOCALAPPDATA=" + c.setting + "&& " + winePath(run.install.launcher)},
                                   run.install.root.path(), run.install.output(), XServerEnvironment::display(), run.env));
    ASSERT_TRUE(run.waitFor(kBootReplay)) << run.log() << run.runtimeLog();
    EXPECT_EQ(run.seen("user-data=" + c.expected + "\n"), 1u) << run.runtimeLog();
    ASSERT_TRUE(run.quitThroughPage()) << run.log();
}

const std::string kLongBase = "C:\\" + std::string(256, 'a');  // 259 characters
INSTANTIATE_TEST_SUITE_P(
    Settings, UserDataFolder,
    ::testing::Values(FolderCase{"Set", "C:\\Data Dir", "C:\\Data Dir\\Kelmarn\\WebView2"},
                      FolderCase{"Unset", "", ".\\Kelmarn\\WebView2"},
                      FolderCase{"LongestThatFits", kLongBase, kLongBase + "\\Kelmarn\\WebView2"},
                      FolderCase{"TooLong", kLongBase + "a", ".\\Kelmarn\\WebView2"}),
    caseName<FolderCase>);

// --- From the page to the game and back ---------------------------------------------------

TEST_F(WindowsWebViewTest, ReadyPlayGameCountAndQuitEndToEnd) {
    WebViewRun run;
    ASSERT_TRUE(run.serveRelease());
    ASSERT_TRUE(run.installRuntime("machine"));
    ASSERT_TRUE(run.start());
    ASSERT_TRUE(run.waitFor(kBootReplay)) << run.log() << run.runtimeLog();
    ASSERT_TRUE(run.waitFor("PostWebMessageAsString patchdone")) << run.log() << run.runtimeLog();
    EXPECT_EQ(run.seen("PostWebMessageAsString boot\\ten\\tv1.0.1\n"), 1u) << run.runtimeLog();

    run.page("string\tplay");
    ASSERT_TRUE(waitUntil([&] { return run.install.gameRuns().size() == 1; }, std::chrono::seconds(60))) << run.log();
    EXPECT_EQ(run.install.gameRuns()[0], "--game");
    ASSERT_EQ(run.install.gameCommandLines().size(), 1u);
    EXPECT_EQ(run.install.gameCommandLines()[0], "\"kelmarn.exe\" --game");
    ASSERT_TRUE(run.waitFor(kGameRunning)) << run.runtimeLog();

    ASSERT_TRUE(run.quitThroughPage()) << run.log();
    const std::string log = run.log();
    std::string last = log.substr(0, log.find_last_not_of("\r\n") + 1);
    last = last.substr(last.find_last_of('\n') + 1);
    EXPECT_NE(last.find(kClosed), std::string::npos) << log;
    EXPECT_EQ(run.install.gameRuns().size(), 1u);  // the game outlives the launcher
    run.expectRuntimeLeftClean();
}

}  // namespace
