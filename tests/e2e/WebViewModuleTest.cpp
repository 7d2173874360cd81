// The web view module in a real window on a real X server: pages loaded from a file,
// from an HTML string and over HTTPS, messages both ways, and the rules that keep the
// view on the launcher's own page.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "Platform/WebViewRuntime.h"
#include "Platform/Window.h"
#include "support/NginxServer.h"
#include "support/TestSupport.h"
#include "support/XServer.h"

// Under AddressSanitizer: full stacks, so that the engine's allocations are known by
// its frames; its own leaks and the runtime's dynamic-TLS problem are handled as
// tests/e2e/webkit.supp explains.
extern "C" const char* __asan_default_options() { return "intercept_tls_get_addr=0:fast_unwind_on_malloc=0"; }
extern "C" const char* __lsan_default_options() {
    return "suppressions=" KELMARN_SOURCE_DIR "/tests/e2e/webkit.supp";
}
// Under ThreadSanitizer: see tests/e2e/webkit-tsan.supp.
extern "C" const char* __tsan_default_options() {
    return "suppressions=" KELMARN_SOURCE_DIR "/tests/e2e/webkit-tsan.supp";
}

namespace kelmarn {
namespace {

using namespace std::chrono_literals;
using test::TempDir;

// The X server for the whole run: the one in DISPLAY, else an Xvfb of our own.
const auto* const g_display = ::testing::AddGlobalTestEnvironment(new test::XServerEnvironment(true));

// Web engine processes whose parent is this process (from /proc/<pid>/stat:
// "pid (comm) state ppid ...").
int engineChildren() {
    std::string self;
    std::ifstream("/proc/self/stat") >> self;
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string stat = test::readFile(entry.path().string() + "/stat");
        const size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state, parent;
        rest >> state >> parent;
        if (parent == self && stat.compare(open + 1, 6, "WebKit") == 0) ++count;
    }
    return count;
}

// A left click in the middle of the named window, as the user would make it.
bool clickWindow(const std::string& title) {
    test::ChildProcess xdotool;
    return xdotool.start("/usr/bin/xdotool", {"search", "--sync", "--name", "^" + title + "$", "mousemove", "--window",
                                              "%1", "500", "310", "click", "1"}) &&
           xdotool.wait(30s) == 0;
}

// One launcher-like window with a web view in it, recording every event.
struct Harness {
    platform::WindowHandle window = nullptr;
    platform::WebView view;
    std::vector<std::string> messages;
    std::vector<std::pair<bool, int>> navigations;
    std::vector<std::string> externalLinks;
    std::vector<std::string> logLines;

    bool open(const std::string& dataFolder, const std::string& caFile = "") {
        platform::WindowDescription description;
        description.title = "web view test";
        window = platform::createWindow(description, {});
        if (!window) return false;
        platform::showWindow(window);
        platform::WebViewEvents events;
        events.messageReceived = [this](const std::string& text) {
            messages.push_back(text);
            // As the launcher does on the page's "quit": the window goes from inside the event.
            if (text == "quit") platform::destroyWindow(window);
        };
        events.navigationCompleted = [this](bool ok, int status) { navigations.push_back({ok, status}); };
        events.externalLink = [this](const std::string& uri) { externalLinks.push_back(uri); };
        events.log = [this](bool, const std::string& text) { logLines.push_back(text); };
        if (!view.create(platform::nativeWindowObject(window), dataFolder, caFile, events)) return false;
        view.setSize(1000, 620);
        return true;
    }
    bool received(const std::string& text) const {
        return std::find(messages.begin(), messages.end(), text) != messages.end();
    }
    std::string logText() const {
        std::string all = "messages:";
        for (const auto& m : messages) all += " [" + m + "]";
        all += "\n";
        for (const auto& line : logLines) all += line + "\n";
        return all;
    }
};

struct Step {
    std::string what;
    std::function<bool()> done;  // polled until true; actions simply return true
};

// Runs the message loop while the steps are polled in order every 20 ms; the window
// goes after the last step or at the deadline, then the web view is closed, as the
// launcher does after its loop. Returns the first step that never finished, or "".
std::string runSteps(Harness& harness, const std::vector<Step>& steps, std::chrono::seconds limit = 60s) {
    struct State {
        Harness& harness;
        const std::vector<Step>& steps;
        std::chrono::steady_clock::time_point deadline;
        size_t at = 0;
        bool over = false;
        void advance() {
            while (at < steps.size() && steps[at].done()) ++at;
        }
    } state{harness, steps, std::chrono::steady_clock::now() + limit};
    const platform::TimerId timer = platform::startTimer(
        20,
        [](void* context) {
            State& s = *static_cast<State*>(context);
            if (s.over) return;
            s.advance();
            if (s.at == s.steps.size() || std::chrono::steady_clock::now() > s.deadline) {
                s.over = true;
                platform::destroyWindow(s.harness.window);
            }
        },
        &state);
    platform::runMessageLoop();
    platform::stopTimer(timer);
    harness.view.close();
    state.advance();  // a step may have been met by the event that closed the window
    return state.at < steps.size() ? steps[state.at].what : "";
}

// The page under test: echoes every host message back with "echo:" and obeys a few
// commands that try what a page should not be able to do.
const char* const kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>page</title></head>
<body style="background:#0b0e14">
<a id="out" href="@ELSEWHERE@/elsewhere">out</a>
<a id="outNew" href="@ELSEWHERE@/new-window" target="_blank">new</a>
<script>
var w = window.chrome.webview;
var commands = {
  'cmd:objects': function () {
    w.postMessage({ kind: 'object' });
    w.postMessage(42);
    w.postMessage(null);
    w.postMessage(['array']);
    window.webkit.messageHandlers.kelmarnPageBridge.postMessage(['forged-token', 'forged']);
    window.webkit.messageHandlers.kelmarnPageBridge.postMessage('bare');
    w.postMessage('after-objects');
  },
  'cmd:links': function () {
    document.getElementById('out').click();
    document.getElementById('outNew').click();
    w.postMessage('after-links');
  },
  'cmd:arm': function () {
    // A real click (the user's gesture) on a button over the whole page opens a window.
    var b = document.createElement('button');
    b.style.cssText = 'position:fixed;left:0;top:0;width:100%;height:100%';
    b.onclick = function () { window.open('@ELSEWHERE@/opened'); w.postMessage('after-open'); };
    document.body.appendChild(b);
    requestAnimationFrame(function () { requestAnimationFrame(function () { w.postMessage('armed'); }); });
  },
  'cmd:leave': function () {
    location.href = 'other.html';
    setTimeout(function () { w.postMessage('still-here'); }, 1000);
  },
  'cmd:frame': function () {
    var f = document.createElement('iframe');
    f.src = document.body.dataset.frame || 'other.html';
    document.body.appendChild(f);
    setTimeout(function () { w.postMessage('after-frame'); }, 1500);
  },
  'cmd:quit': function () { w.postMessage('quit'); }
};
function onMessage(e) {
  if (commands[e.data]) commands[e.data](); else w.postMessage('echo:' + e.data);
}
w.addEventListener('message', onMessage);
w.addEventListener('message', onMessage);  // a listener is registered once
w.postMessage('ready');
</script>
</body></html>
)HTML";

// Another page, for everything that must not reach the host.
const char* const kOtherPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"></head><body><script>
try { window.chrome.webview.postMessage('evil-top'); } catch (e) {}
try { window.parent.chrome.webview.postMessage('evil-parent'); } catch (e) {}
try { window.webkit.messageHandlers.kelmarnPageBridge.postMessage(['guess', 'evil-channel']); } catch (e) {}
</script></body></html>
)HTML";

class WebViewModuleTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "no X server";
        ASSERT_TRUE(platform::loadWebViewRuntime(KELMARN_BIN_DIR)) << platform::webViewRuntimeError();
        page_ = kPage;
        for (size_t at; (at = page_.find("@ELSEWHERE@")) != std::string::npos;) page_.replace(at, 11, elsewhere_);
        ASSERT_TRUE(test::writeFile(dir_ / "launcher/index.html", page_));
        ASSERT_TRUE(test::writeFile(dir_ / "launcher/other.html", kOtherPage));
    }
    void TearDown() override {
        // The engine's processes end with the web view, once the loop runs again (or the
        // process ends), not only with the launcher.
        EXPECT_TRUE(engineProcessesEnded()) << engineChildren() << " web engine processes left";
    }
    // Runs the loop until the processes of earlier web views have ended: a web view made
    // while they still shut down may see its first load cancelled.
    static bool engineProcessesEnded() {
        Harness idle;
        idle.window = platform::createWindow({}, {});
        return runSteps(idle, {{"engine processes ended", [] { return engineChildren() == 0; }}}) == "";
    }
    std::string pageUrl() const { return "file://" + dir_ / "launcher/index.html"; }
    std::string dataFolder() const { return dir_ / "data/Kelmarn/WebView2"; }

    TempDir dir_;
    // An address outside the page where nothing listens.
    const std::string elsewhere_ = "https://127.0.0.1:" + std::to_string(test::freeTcpPort());
    std::string page_;
};

TEST_F(WebViewModuleTest, TextCrossesBothWaysUnchangedAndOnlyStringsReachTheHost) {
    const std::vector<std::string> texts = {
        "patch\t0.500\tdown",
        "\t",
        "",
        "double \" single ' back ` quotes",
        "back\\slash \\n \\u0041 \\",
        "line\nfeed, carriage\rreturn, both\r\n",
        "separators \u2028 and \u2029",
        "Türkçe: ğüşıöç İĞÜŞÖÇ",
        "emoji 🎮🚀",
        "</script><script>throw 1</script>",
        "${1+1} ' + \"",
    };
    // The same page from a file (the local copy) and from a string (the embedded copy).
    for (const bool fromString : {false, true}) {
        SCOPED_TRACE(fromString ? "page from a string" : "page from a file");
        ASSERT_TRUE(engineProcessesEnded());
        Harness h;
        ASSERT_TRUE(h.open(dataFolder()));
        ASSERT_TRUE(fromString ? h.view.loadHtml(page_, "")
                               : h.view.navigate(pageUrl()));
        std::vector<std::string> expected = {"ready"};
        for (const auto& text : texts) expected.push_back("echo:" + text);
        expected.insert(expected.end(), {"after-objects", "quit"});

        const std::string stuck = runSteps(
            h, {
                   {"page ready", [&] { return h.received("ready"); }},
                   {"post texts",
                    [&] {
                        for (const auto& text : texts) EXPECT_TRUE(h.view.postMessage(text));
                        return true;
                    }},
                   {"echoes", [&] { return h.messages.size() == 1 + texts.size(); }},
                   {"post objects", [&] { return h.view.postMessage("cmd:objects"); }},
                   {"after objects", [&] { return h.received("after-objects"); }},
                   {"quit", [&] { return h.view.postMessage("cmd:quit"); }},
                   {"closed by the page", [&] { return h.received("quit"); }},
               });
        EXPECT_EQ(stuck, "") << h.logText();
        EXPECT_EQ(h.messages, expected);
        ASSERT_FALSE(h.navigations.empty());
        EXPECT_EQ(h.navigations.front(), std::make_pair(true, 0));
        EXPECT_FALSE(h.view.postMessage("after close"));
    }
    EXPECT_TRUE(test::pathExists(dataFolder()));
}

TEST_F(WebViewModuleTest, ViewStaysOnItsOwnPage) {
    Harness h;
    ASSERT_TRUE(h.open(dataFolder()));
    ASSERT_TRUE(h.view.navigate(pageUrl()));
    const std::string stuck = runSteps(
        h, {
               {"page ready", [&] { return h.received("ready"); }},
               {"click links", [&] { return h.view.postMessage("cmd:links"); }},
               {"links handed to the host",
                [&] { return h.received("after-links") && h.externalLinks.size() == 2; }},
               {"arm a button", [&] { return h.view.postMessage("cmd:arm"); }},
               {"click it", [&] { return h.received("armed") && clickWindow("web view test"); }},
               {"window handed to the host",
                [&] { return h.received("after-open") && h.externalLinks.size() == 3; }},
               {"try to leave", [&] { return h.view.postMessage("cmd:leave"); }},
               {"still on the page", [&] { return h.received("still-here"); }},
               {"load another file in a frame", [&] { return h.view.postMessage("cmd:frame"); }},
               {"frame tried", [&] { return h.received("after-frame"); }},
               {"ping", [&] { return h.view.postMessage("ping"); }},
               {"pong", [&] { return h.received("echo:ping"); }},
           });
    EXPECT_EQ(stuck, "") << h.logText();
    EXPECT_EQ(h.externalLinks,
              (std::vector<std::string>{elsewhere_ + "/elsewhere", elsewhere_ + "/new-window", elsewhere_ + "/opened"}));
    for (const auto& message : h.messages) EXPECT_EQ(message.find("evil"), std::string::npos) << message;
    EXPECT_EQ(h.navigations.size(), 1u);
}

TEST_F(WebViewModuleTest, FailedLoadIsReported) {
    // A port the engine refuses to use, a port where nothing listens, a missing file.
    for (const std::string& url : {std::string("https://127.0.0.1:1/"), elsewhere_ + "/", pageUrl() + ".missing"}) {
        SCOPED_TRACE(url);
        ASSERT_TRUE(engineProcessesEnded());
        Harness h;
        ASSERT_TRUE(h.open(dataFolder()));
        ASSERT_TRUE(h.view.navigate(url));
        EXPECT_FALSE(h.view.navigate("ftp://127.0.0.1/page.html"));
        EXPECT_EQ(runSteps(h, {{"navigation completed", [&] { return !h.navigations.empty(); }}}), "");
        ASSERT_EQ(h.navigations.size(), 1u);
        EXPECT_FALSE(h.navigations[0].first);
        EXPECT_NE(h.navigations[0].second, 0);
    }
}

// Over HTTPS the page is trusted through the launcher's own CA; a frame of another
// origin (localhost against 127.0.0.1) on that page reaches nothing.
TEST_F(WebViewModuleTest, RemotePageNeedsTheLaunchersCaAndKeepsOtherOriginsOut) {
    const std::string pki = test::testPkiDir();
    if (pki.empty()) GTEST_SKIP() << "this build has no test CA";
    std::string page = page_;
    page.replace(page.find("<body "), 6, "<body data-frame=\"@FRAME@\" ");
    test::NginxServer server(dir_.path() + "/www");
    ASSERT_TRUE(test::writeFile(dir_ / "www/launcher/other.html", kOtherPage));
    ASSERT_TRUE(server.start());
    const std::string otherOrigin = "https://localhost:" + std::to_string(server.port()) + "/launcher/other.html";
    page.replace(page.find("@FRAME@"), 7, otherOrigin);
    ASSERT_TRUE(test::writeFile(dir_ / "www/launcher/index.html", page));
    const std::string url = server.baseUrl() + "launcher/index.html";

    {
        Harness h;
        ASSERT_TRUE(h.open(dataFolder()));
        ASSERT_TRUE(h.view.navigate(url));
        EXPECT_EQ(runSteps(h, {{"navigation completed", [&] { return !h.navigations.empty(); }}}), "");
        ASSERT_EQ(h.navigations.size(), 1u);
        EXPECT_EQ(h.navigations[0], std::make_pair(false, 5)) << "a certificate of an unknown CA";
        EXPECT_TRUE(h.messages.empty());
    }
    ASSERT_TRUE(engineProcessesEnded());
    Harness h;
    ASSERT_TRUE(h.open(dataFolder(), pki + "/ca.pem"));
    ASSERT_TRUE(h.view.navigate(url));
    const std::string stuck = runSteps(
        h, {
               {"page ready", [&] { return h.received("ready"); }},
               {"frame of another origin", [&] { return h.view.postMessage("cmd:frame"); }},
               {"frame tried", [&] { return h.received("after-frame"); }},
               {"ping", [&] { return h.view.postMessage("ping"); }},
               {"pong", [&] { return h.received("echo:ping"); }},
           });
    EXPECT_EQ(stuck, "") << h.logText();
    EXPECT_EQ(h.messages, (std::vector<std::string>{"ready", "after-frame", "echo:ping"}));
    EXPECT_TRUE(h.externalLinks.empty()) << "a frame is not a link";
    ASSERT_FALSE(h.navigations.empty());
    EXPECT_EQ(h.navigations.front(), std::make_pair(true, 0));
}

TEST(WebViewRuntimeTest, MissingModuleMeansNoRuntime) {
    // In a fresh process of its own (this program run again for this test alone), so
    // that no module is loaded yet whatever ran before.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::string noModule = KELMARN_SOURCE_DIR "/tests/e2e";  // a folder without it (and nothing to clean up)
    EXPECT_EXIT(
        {
            const bool noneYet = platform::webViewRuntimeVersion().empty();
            const bool refused = !platform::loadWebViewRuntime(noModule);
            const std::string error = platform::webViewRuntimeError();
            const bool named = error.find("libKelmarnWebView.so") != std::string::npos;
            const bool loaded = platform::loadWebViewRuntime(KELMARN_BIN_DIR);
            const bool version = !platform::webViewRuntimeVersion().empty();
            std::fprintf(stderr, "none yet %d, refused %d, named %d (%s), loaded %d, version %d\n", noneYet, refused,
                         named, error.c_str(), loaded, version);
            std::exit(noneYet && refused && named && loaded && version ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelmarn
