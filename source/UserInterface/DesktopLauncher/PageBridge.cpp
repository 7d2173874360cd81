/*
 * Turns page messages into launcher actions and launcher state into page messages.
 * handlePageMessage splits the text on TABs and dispatches on the first field; unknown commands,
 * and commands with too few fields, are dropped. Every outgoing message passes through postToPage
 * and the stored sink, and every address through openUrl and the optional opener, so tests can
 * replace both. sendBootState answers the page's "ready" with language and version, config,
 * resolutions, game state and progress, and repeats "patchdone" if it was already sent.
 */
#include "DesktopLauncher/PageBridge.h"

#include <cstdio>

#include "BuildConfig.h"
#include "DesktopLauncher/GameLauncher.h"
#include "DesktopLauncher/GameSettings.h"
#include "DesktopLauncher/LauncherState.h"
#include "Platform/Shell.h"
#include "Platform/Window.h"

namespace kelmarn::desktop {

namespace {

// A function-local static, so the sink exists before any caller, whatever the order of static
// initialisation.
PageSink& pageSink() {
    static PageSink sink;
    return sink;
}

UrlOpener g_urlOpener = nullptr;

// Config values with control characters or non-ASCII bytes are not sent, so a value cannot carry a
// TAB into the message and shift its fields.
bool isPrintableAscii(const std::string& text) {
    for (unsigned char c : text) {
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// rfind from position 0 compares only at the start, so it never searches the rest of the text.
bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

void openUrl(const std::string& url) {
    // Only web addresses reach the browser; file:, javascript: and the like never do.
    if (!startsWith(url, "https://") && !startsWith(url, "http://")) return;
    if (g_urlOpener) {
        g_urlOpener(url);
    } else {
        platform::openUrlInBrowser(url);
    }
}

const char* progressPhaseWord(int32_t phase) {
    static const char* const kWords[3] = {"check", "down", "ready"};
    // The double modulo keeps negative phases in range: -1 % 3 is -1 in C++, and adding 3 gives 2,
    // so -1 maps to "ready".
    return kWords[((phase % 3) + 3) % 3];
}

void setPageSink(PageSink sink) { pageSink() = std::move(sink); }

void postToPage(const std::string& message) {
    if (pageSink()) pageSink()(message);
}

std::vector<std::string> splitFields(const std::string& message) {
    std::vector<std::string> fields;
    size_t start = 0;
    while (true) {
        // Example: "setlang\ten" gives "setlang" and "en"; "a\t" gives "a" and an empty field.
        const size_t tab = message.find('\t', start);
        if (tab == std::string::npos) {
            fields.push_back(message.substr(start));
            return fields;
        }
        fields.push_back(message.substr(start, tab - start));
        start = tab + 1;
    }
}

void handlePageMessage(const std::string& message) {
    const std::vector<std::string> fields = splitFields(message);
    const std::string& command = fields[0];
    if (command == "ready") {
        sendBootState();
    } else if (command == "play") {
        applyPlayRule();
    } else if (command == "repair") {
        applyRepairRule();
    } else if (command == "quit") {
        platform::destroyWindow(launcherState().mainWindow.load());
    } else if (command == "setcfg") {
        if (fields.size() >= 3) setConfigValue(fields[1], fields[2]);
    } else if (command == "setlang") {
        if (fields.size() >= 2) writeLanguage(fields[1]);
    } else if (command == "openurl") {
        if (fields.size() >= 2) openUrl(fields[1]);
    }
}

void sendBootState() {
    postToPage(std::string("boot\t") + readLanguage() + "\tv" + config::kAppVersion);
    sendConfigLines();
    sendResolutions();
    sendGameState();
    sendPatchProgress();
    if (launcherState().patchDoneSent) postToPage("patchdone");
}

void sendPatchProgress() {
    LauncherState& s = launcherState();
    // Once "patchdone" has gone out, later ticks send nothing until startPatchCycle clears the
    // flag for a new cycle.
    if (s.patchDoneSent) return;
    // The worker stores the final fraction and phase before patchDone, so reading the
    // flag first makes the message before "patchdone" always the finished one.
    const bool done = s.patchDone.load();
    char text[64];
    std::snprintf(text, sizeof text, "patch\t%.3f\t%s", static_cast<double>(s.progressFraction.load()),
                  progressPhaseWord(s.progressPhase.load()));
    postToPage(text);
    if (done) {
        postToPage("patchdone");
        s.patchDoneSent = true;
    }
}

void sendGameState() {
    const std::vector<int>& games = launcherState().gameProcesses;
    char text[48];
    // Example: two running games give "gamestate\trunning\t2"; none gives "gamestate\tidle\t0".
    std::snprintf(text, sizeof text, "gamestate\t%s\t%d", games.empty() ? "idle" : "running",
                  static_cast<int>(games.size()));
    postToPage(text);
}

void sendConfigLines() {
    for (const std::string& line : readConfigLines()) {
        std::string key, value;
        if (parseConfigLine(line, key, value) && isPrintableAscii(value)) postToPage("cfg\t" + key + "\t" + value);
    }
}

void sendResolutions() {
    for (const Resolution& r : listResolutions()) {
        postToPage("res\t" + std::to_string(r.width) + "x" + std::to_string(r.height));
    }
}

void setUrlOpener(UrlOpener opener) { g_urlOpener = opener; }

}  // namespace kelmarn::desktop
