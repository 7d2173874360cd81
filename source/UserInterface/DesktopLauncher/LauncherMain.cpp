#include "DesktopLauncher/LauncherMain.h"

#include <chrono>
#include <cstdio>
#include <thread>

#include "DesktopLauncher/EmbeddedPage.h"
#include "DesktopLauncher/GameLauncher.h"
#include "DesktopLauncher/LauncherEntry.h"
#include "DesktopLauncher/LauncherState.h"
#include "DesktopLauncher/PageBridge.h"
#include "DesktopLauncher/PatchCycle.h"
#include "DesktopLauncher/WebViewHost.h"
#include "KelmarnHttpDownload/HttpDownload.h"
#include "Log/LauncherLog.h"
#include "Platform/Console.h"
#include "Platform/Window.h"

namespace kelmarn::desktop {

namespace {

constexpr unsigned kPollPeriodMs = 100;
bool g_workerLeftRunning = false;

// The line is cleared and the cursor left at its start, so log lines written to the
// same terminal in between replace it instead of running on after it.
std::string progressLine(const char* end) {
    const LauncherState& s = launcherState();
    char line[80];
    std::snprintf(line, sizeof line, "\033[KKelmarn Online: %5.1f%% %s%s",
                  static_cast<double>(s.progressFraction.load()) * 100.0, progressPhaseWord(s.progressPhase.load()), end);
    return line;
}

// Waits for the cycle of the headless launcher; an interactive terminal sees its progress.
void waitForWorker() {
    LauncherState& s = launcherState();
    if (!s.workerThread.joinable()) return;
    if (platform::stdoutIsTerminal()) {
        while (s.patchRunning.load()) {
            platform::writeStdout(progressLine("\r"));
            std::this_thread::sleep_for(std::chrono::milliseconds(kPollPeriodMs));
        }
        platform::writeStdout(progressLine("\n"));
    }
    s.workerThread.join();
}

void runHeadless() {
    LauncherState& s = launcherState();
    KLOG_ERR("[Launcher] pencere yaratilamadi — headless patch + oyun");
    startPatchCycle(false);
    waitForWorker();
    http::joinDownloadThreads();
    if (!s.selfUpdated.load()) launchGame();
    forgetGameProcesses();
}

void onWindowResized(void*) { resizeWebView(); }

void onPollTimer(void*) { pollTimerStep(); }

}  // namespace

void pollTimerStep() {
    sendPatchProgress();
    reapGameProcesses();
    autoPlayStep();
}

bool workerLeftRunning() { return g_workerLeftRunning; }

void runLauncher() {
    LauncherState& s = launcherState();
    setRunningLauncherPath(launcherPath());

    platform::WindowDescription description;
    description.clientWidth = 1000;
    description.clientHeight = 620;
    description.title = "Kelmarn Online";
    description.backgroundRed = 11;
    description.backgroundGreen = 14;
    description.backgroundBlue = 20;
    description.iconPng = kEmbeddedIcon;
    description.iconPngSize = kEmbeddedIconSize;
    platform::WindowEvents events;
    events.onResize = onWindowResized;
    const platform::WindowHandle window = platform::createWindow(description, events);
    s.mainWindow.store(window);
    if (!window) {
        runHeadless();
        return;
    }

    platform::showWindow(window);
    if (!ensureWebViewRuntime()) {
        // No page can ask for the game, so it starts by itself after the first cycle.
        s.playAfterPatch.store(true);
        startPatchCycle(false);
    } else {
        startPatchCycle(false);
        startWebView();
    }

    const platform::TimerId timer = platform::startTimer(kPollPeriodMs, onPollTimer, nullptr);
    platform::runMessageLoop();

    platform::stopTimer(timer);
    closeWebView();
    s.mainWindow.store(nullptr);
    if (s.workerThread.joinable()) {
        if (!s.selfUpdated.load() && s.patchRunning.load()) {
            // A running cycle is cut off with the process; its partial download stays a temporary file.
            s.workerThread.detach();
            g_workerLeftRunning = true;
        } else {
            s.workerThread.join();
        }
    }
    // The download layer's last threads must not outlive the process's static objects.
    if (!g_workerLeftRunning) http::joinDownloadThreads();
    forgetGameProcesses();
    KLOG_DEV("[Launcher] kapandi (selfUpdated=%d)", s.selfUpdated.load() ? 1 : 0);
}

}  // namespace kelmarn::desktop
