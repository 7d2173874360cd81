#include "DesktopLauncher/LauncherMain.h"

#include "DesktopLauncher/LauncherLog.h"

namespace kelmarn::desktop {

// Stand-in until the window, patch cycle and game launching are wired in.
void runLauncher() { KLOG_DEV("[Launcher] basladi"); }

}  // namespace kelmarn::desktop
