#include "DesktopLauncher/PatchCycle.h"

#include <system_error>
#include <thread>

#include "DesktopLauncher/LauncherState.h"
#include "DesktopLauncher/PageBridge.h"
#include "DesktopLauncher/SelfUpdate.h"
#include "Log/LauncherLog.h"
#include "PatchCore/Manifest.h"
#include "Platform/FileSystem.h"
#include "Platform/Process.h"

namespace kelmarn::desktop {

namespace {

PatchCycleSteps g_steps;

patchcore::Manifest loadManifestStep(const std::string& rootDir) {
    return g_steps.loadManifest ? g_steps.loadManifest(rootDir) : patchcore::loadManifest(rootDir);
}

bool selfUpdateStep(const patchcore::Manifest& manifest) {
    return g_steps.selfUpdate ? g_steps.selfUpdate(manifest) : selfUpdate(manifest);
}

patchcore::PatchResult runPatchStep(const patchcore::Manifest& manifest, const patchcore::PatchOptions& options) {
    return g_steps.runPatch ? g_steps.runPatch(manifest, options) : patchcore::runPatch(manifest, options);
}

// The end of a cycle: the tick is stored before the flags the window thread waits for.
void finishCycle() {
    LauncherState& s = launcherState();
    s.progressFraction.store(1.0f);
    s.progressPhase.store(PhaseReady);
    s.lastCheckTick = currentTick();
    s.patchDone.store(true);
    s.patchRunning.store(false);
}

}  // namespace

void setPatchCycleSteps(const PatchCycleSteps& steps) { g_steps = steps; }

void startPatchCycle(bool repair) {
    LauncherState& s = launcherState();
    // A launcher that has replaced itself is closing; its successor runs the next cycle.
    if (s.patchRunning.load() || !s.gameProcesses.empty() || s.selfUpdated.load()) return;

    if (platform::fileExists(kNoPatchMarker)) {
        KLOG_DEV("[Launcher] dev marker — patch atlandi");
        s.progressFraction.store(1.0f);
        s.progressPhase.store(PhaseReady);
        s.patchDone.store(true);
        s.lastCheckTick = currentTick();
        return;
    }

    if (s.workerThread.joinable()) s.workerThread.join();

    s.progressFraction.store(0.0f);
    s.progressPhase.store(PhaseCheck);
    s.patchDone.store(false);
    s.patchDoneSent = false;
    s.patchRunning.store(true);

    postToPage("patchstart");

    try {
        s.workerThread = std::thread(patchWorker, repair);
    } catch (const std::system_error& error) {
        // Without a worker the cycle ends at once with the files on disk, so the state
        // never stays Running with nobody to finish it.
        KLOG_ERR("[Launcher] patch worker baslatilamadi (%d) — mevcut dosyalarla devam", error.code().value());
        finishCycle();
    }
}

void patchWorker(bool repair) {
    LauncherState& s = launcherState();
    // Beside a window, the cycle's downloads and hashing (on threads started from this
    // one) give way to the page while it starts and while the player uses it.
    if (s.mainWindow.load()) platform::lowerThreadPriority();
    const patchcore::Manifest manifest = loadManifestStep(".");
    if (!manifest.ok) {
        KLOG_ERR("[Launcher] manifest2 alinamadi (offline?) — mevcut dosyalarla devam");
        finishCycle();
        return;
    }

    if (selfUpdateStep(manifest)) {
        s.selfUpdated.store(true);
        s.patchRunning.store(false);
        if (platform::WindowHandle window = s.mainWindow.load()) platform::postWindowClose(window);
        return;
    }

    if (!manifest.entry.empty()) {
        // The game is started from the launcher's folder: a name that leads out of it
        // would start a program the manifest never installed.
        if (patchcore::isPathSafe(manifest.entry)) {
            s.gameExeName = manifest.entry;
        } else {
            KLOG_ERR("[Launcher] GUVENSIZ oyun adi reddedildi: %s", manifest.entry.c_str());
        }
    }

    patchcore::PatchOptions options;
    options.rootDir = ".";
    options.repair = repair;
    options.skipPaths.push_back(launcherFileName());
    options.progressCallback = onPatchProgress;
    const patchcore::PatchResult result = runPatchStep(manifest, options);
    if (result.failed > 0) {
        KLOG_ERR("[Launcher] %d dosya guncellenemedi — eldekiyle devam", static_cast<int>(result.failed));
    }
    finishCycle();
}

void onPatchProgress(const char* /*status*/, float fraction) {
    LauncherState& s = launcherState();
    // Only the worker writes during a cycle, so a load and a store keep the maximum.
    if (fraction > s.progressFraction.load()) s.progressFraction.store(fraction);
    s.progressPhase.store(fraction >= 1.0f ? PhaseReady : (fraction > 0.12f ? PhaseDown : PhaseCheck));
}

}  // namespace kelmarn::desktop
