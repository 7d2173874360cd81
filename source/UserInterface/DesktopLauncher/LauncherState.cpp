/*
 * Holds the single launcher state and the start path on the heap behind function-local statics, so
 * neither is ever destroyed, and derives the launcher's file name and folder from that path.
 * resetLauncherState joins a finished worker before it rewrites fields the worker also touches.
 * The tick source is an atomic function pointer, so a test can swap it while the worker's
 * finishCycle reads ticks.
 */
#include "DesktopLauncher/LauncherState.h"

#include "BuildConfig.h"
#include "Platform/Process.h"

namespace kelmarn::desktop {

namespace {

std::atomic<TickSource> g_tickSource{nullptr};

// Never destroyed, like the state itself: a detached worker may still read it at exit.
std::string& storedLauncherPath() {
    static std::string* path = new std::string;
    return *path;
}

// Accepts both separators, so Windows and POSIX paths split alike.
size_t lastSeparator(const std::string& path) { return path.find_last_of("\\/"); }

}  // namespace

LauncherState& launcherState() {
    static LauncherState* state = [] {
        LauncherState* s = new LauncherState;
        s->gameExeName = config::kDefaultGameExe;
        return s;
    }();
    return *state;
}

void resetLauncherState() {
    LauncherState& s = launcherState();
    if (s.workerThread.joinable()) s.workerThread.join();
    s.progressFraction.store(0.0f);
    s.progressPhase.store(PhaseCheck);
    s.patchDone.store(false);
    s.patchRunning.store(false);
    s.playAfterPatch.store(false);
    s.selfUpdated.store(false);
    s.patchDoneSent = false;
    s.lastCheckTick = 0;
    s.gameExeName = config::kDefaultGameExe;
    s.gameProcesses.clear();
    s.mainWindow.store(nullptr);
}

std::string runningLauncherPath() {
    const std::string& stored = storedLauncherPath();
    return stored.empty() ? platform::modulePath() : stored;
}

void setRunningLauncherPath(const std::string& path) { storedLauncherPath() = path; }

std::string launcherFileName() {
    const std::string path = runningLauncherPath();
    const size_t separator = lastSeparator(path);
    return separator == std::string::npos ? path : path.substr(separator + 1);
}

std::string launcherFolder() {
    const std::string path = runningLauncherPath();
    const size_t separator = lastSeparator(path);
    if (separator == std::string::npos) return ".";
    // Example: "/launcher" gives separator 0, so the folder is "/" rather than an empty string.
    return separator == 0 ? std::string("/") : path.substr(0, separator);
}

uint32_t currentTick() {
    const TickSource source = g_tickSource.load();
    return source ? source() : platform::tickCount();
}

void setTickSource(TickSource source) { g_tickSource.store(source); }

}  // namespace kelmarn::desktop
