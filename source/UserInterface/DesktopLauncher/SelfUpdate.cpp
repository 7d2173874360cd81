#include "DesktopLauncher/SelfUpdate.h"

#include <atomic>
#include <string>
#include <vector>

#include "DesktopLauncher/LauncherState.h"
#include "DesktopLauncher/PatchCycle.h"
#include "Log/LauncherLog.h"
#include "PatchCore/ContentObjects.h"
#include "Platform/FileSystem.h"
#include "Platform/Process.h"

namespace kelmarn::desktop {

namespace {

std::atomic<SelfUpdateStepHook> g_stepHook{nullptr};

void reachedStep(const char* step) {
    if (SelfUpdateStepHook hook = g_stepHook.load()) hook(step);
}

}  // namespace

void setSelfUpdateStepHook(SelfUpdateStepHook hook) { g_stepHook.store(hook); }

bool selfUpdate(const patchcore::Manifest& manifest) {
    if (manifest.launcherSha256.empty()) return false;
    // The path the launcher started from: it still names the running build here.
    const std::string path = runningLauncherPath();
    const std::string current = patchcore::sha256File(path);
    if (current.empty() || current == manifest.launcherSha256) return false;

    KLOG_DEV("[Launcher] self-update: %.12s -> %.12s", current.c_str(), manifest.launcherSha256.c_str());
    const std::string newPath = path + ".new";
    const std::string oldPath = path + ".old";
    if (!patchcore::downloadObject(manifest.cdn, manifest.launcherSha256, newPath, onPatchProgress,
                                   "Launcher guncelleniyor", 0.02f, 0.7f, manifest.launcherSize)) {
        KLOG_ERR("[Launcher] self-update indirme fail — mevcut launcher ile devam");
        return false;
    }
    reachedStep("downloaded");

    // The new build can be started, by everyone who could start the old one, before
    // it ever carries the launcher's name.
    if (!platform::copyPermissions(path, newPath)) {
        KLOG_ERR("[Launcher] yeni launcher izinleri verilemedi (%s) — mevcut launcher ile devam",
                 platform::lastErrorText().c_str());
        platform::removeFile(newPath);
        return false;
    }
    reachedStep("mode");

    // The running build is kept under the ".old" name (where the system allows, as a
    // second name of the same file, so that a launcher stands under the name at every
    // moment), and the new build then takes the launcher's name in one step.
    platform::removeFile(oldPath);
    if (!platform::keepRunningExecutable(path, oldPath)) {
        KLOG_ERR("[Launcher] self rename fail (%lu)", platform::lastErrorCode());
        platform::removeFile(newPath);
        return false;
    }
    reachedStep("kept");
    if (!platform::renameFile(newPath, path)) {
        KLOG_ERR("[Launcher] yeni launcher yerine konamadi (%lu) — geri aliniyor", platform::lastErrorCode());
        platform::restoreRunningExecutable(path, oldPath);
        return false;
    }
    reachedStep("replaced");

    // The new build waits for our single-instance lock.
    platform::spawnProcess(path, std::vector<std::string>{path, "--updated"}, true);
    return true;
}

}  // namespace kelmarn::desktop
