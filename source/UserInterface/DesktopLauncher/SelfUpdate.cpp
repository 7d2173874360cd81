#include "DesktopLauncher/SelfUpdate.h"

#include <string>
#include <vector>

#include "DesktopLauncher/LauncherLog.h"
#include "DesktopLauncher/LauncherState.h"
#include "DesktopLauncher/PatchCycle.h"
#include "PatchCore/ContentObjects.h"
#include "Platform/FileSystem.h"
#include "Platform/Process.h"

namespace kelmarn::desktop {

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

    platform::removeFile(oldPath);
    if (!platform::renameFile(path, oldPath)) {
        KLOG_ERR("[Launcher] self rename fail (%lu)", platform::lastErrorCode());
        platform::removeFile(newPath);
        return false;
    }
    if (!platform::renameFile(newPath, path)) {
        KLOG_ERR("[Launcher] yeni launcher yerine konamadi (%lu) — geri aliniyor", platform::lastErrorCode());
        platform::renameFile(oldPath, path);
        return false;
    }

    // The new build arrives without a run bit; it waits for our single-instance lock.
    platform::spawnProcess(path, std::vector<std::string>{path, "--updated"}, true);
    return true;
}

}  // namespace kelmarn::desktop
