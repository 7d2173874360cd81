#include "DesktopLauncher/LauncherEntry.h"
#include "DesktopLauncher/LauncherMain.h"
#include "Platform/Process.h"

#include <cstdlib>

int main(int argc, char** argv) {
    const int code = kelmarn::desktop::runLauncherEntry(kelmarn::platform::joinCommandLine(argc, argv),
                                                        &kelmarn::desktop::runLauncher);
    // A patch worker cut off by closing the window still runs and uses the download
    // layer: end the process without tearing down the objects it holds.
    if (kelmarn::desktop::workerLeftRunning()) std::_Exit(code);
    return code;
}
