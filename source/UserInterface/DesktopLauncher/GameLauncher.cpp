#include "DesktopLauncher/GameLauncher.h"

#include <string>
#include <vector>

#include "DesktopLauncher/LauncherState.h"
#include "DesktopLauncher/PageBridge.h"
#include "DesktopLauncher/PatchCycle.h"
#include "Log/LauncherLog.h"
#include "Platform/FileSystem.h"
#include "Platform/Process.h"

namespace kelmarn::desktop {

namespace {

std::string gameExecutablePath(const std::string& name) {
    std::string path = launcherFolder() + "/" + name;
    for (char& c : path) {
        if (c == '\\') c = '/';
    }
    return path;
}

}  // namespace

bool lastCheckIsFresh() {
    return static_cast<uint32_t>(currentTick() - launcherState().lastCheckTick) < kFreshnessWindowMs;
}

void launchGame() {
    LauncherState& s = launcherState();
    const std::string name = s.gameExeName;
    // Downloaded files carry no run bit, so the game is made executable before its start.
    const platform::SpawnResult started =
        platform::spawnProcess(gameExecutablePath(name), std::vector<std::string>{name, "--game"}, true);
    if (!started.ok) {
        KLOG_ERR("[Launcher] oyun baslatilamadi (%lu): %s", started.error, name.c_str());
    } else {
        s.gameProcesses.push_back(started.pid);
        KLOG_DEV("[Launcher] oyun basladi: %s (pid %lu, instance %d)", name.c_str(),
                 static_cast<unsigned long>(started.pid), static_cast<int>(s.gameProcesses.size()));
    }
    sendGameState();
}

void reapGameProcesses() {
    std::vector<int>& games = launcherState().gameProcesses;
    if (games.empty()) return;
    bool changed = false;
    for (size_t i = 0; i < games.size();) {
        const platform::ProcessPoll poll = platform::pollProcess(games[i]);
        if (poll == platform::ProcessPoll::Gone) {
            // Its status can never be read again: waiting for it would hold back every
            // later cycle of this session.
            KLOG_ERR("[Launcher] oyun durumu okunamiyor (pid %d): %s — kapanmis sayildi", games[i],
                     platform::lastErrorText().c_str());
        }
        if (poll == platform::ProcessPoll::Ended || poll == platform::ProcessPoll::Gone) {
            games.erase(games.begin() + static_cast<std::ptrdiff_t>(i));
            changed = true;
        } else {
            ++i;  // still running, or the test failed: look again next tick
        }
    }
    if (!changed) return;
    sendGameState();
    if (games.empty()) {
        KLOG_DEV("[Launcher] tum oyun instance'lari kapandi — taze kontrol");
        startPatchCycle(false);
    }
}

void autoPlayStep() {
    LauncherState& s = launcherState();
    if (s.playAfterPatch.load() && s.patchDone.load() && !s.patchRunning.load()) {
        if (s.playAfterPatch.exchange(false)) launchGame();
    }
}

void applyPlayRule() {
    LauncherState& s = launcherState();
    if (s.gameProcesses.empty()) {
        // The flags are read before lastCheckTick: once patchRunning reads clear, the
        // worker's plain store of the tick is visible.
        if (s.patchDone.load() && !s.patchRunning.load() && lastCheckIsFresh()) {
            launchGame();
        } else {
            s.playAfterPatch.store(true);
            startPatchCycle(false);
        }
    } else if (s.patchDone.load()) {
        launchGame();
    }
}

void applyRepairRule() {
    LauncherState& s = launcherState();
    if (s.gameProcesses.empty() && !s.patchRunning.load()) startPatchCycle(true);
}

void forgetGameProcesses() { launcherState().gameProcesses.clear(); }

}  // namespace kelmarn::desktop
