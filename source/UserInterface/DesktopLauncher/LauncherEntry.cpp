#include "DesktopLauncher/LauncherEntry.h"

#include "Log/LauncherLog.h"
#include "Platform/FileSystem.h"
#include "Platform/Process.h"
#include "Platform/SingleInstance.h"

namespace kelmarn::desktop {

std::string launcherPath() { return platform::modulePath(); }

int runLauncherEntry(const std::string& commandLine, LauncherMain launcherMain) {
    const std::string path = launcherPath();
    const size_t separator = path.find_last_of("\\/");
    if (separator != std::string::npos) {
        // Every file of the launcher is opened relative to its own folder.
        platform::setCurrentDirectory(separator == 0 ? std::string("/") : path.substr(0, separator));
    }

    // A plain substring test: a launcher restarted by its self-update carries "--updated".
    const bool updated = commandLine.find("--updated") != std::string::npos;

    platform::SingleInstanceLock lock;
    const platform::SingleInstanceLock::CreateResult created = lock.create(kSingleInstanceName);
    if (created == platform::SingleInstanceLock::CreateResult::Unavailable) {
        KLOG_ERR("[Launcher] tek kopya kilidi alinamadi — korumasiz devam: %s", lock.problem().c_str());
    } else if (!lock.problem().empty()) {
        KLOG_ERR("[Launcher] tek kopya kilidi: %s", lock.problem().c_str());
    }
    switch (created) {
        case platform::SingleInstanceLock::CreateResult::Unavailable:
            break;  // run without the guard
        case platform::SingleInstanceLock::CreateResult::AlreadyExists:
            // The predecessor of a self-update still holds the lock while it closes.
            if (!updated || !lock.waitOwned(kUpdatedWaitMs)) return 0;
            break;
        case platform::SingleInstanceLock::CreateResult::Owned:
            break;
    }

    platform::removeFile(path + ".old");

    if (launcherMain) launcherMain();

    lock.release();
    return 0;
}

}  // namespace kelmarn::desktop
