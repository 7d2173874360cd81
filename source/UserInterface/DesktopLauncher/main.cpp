#include "DesktopLauncher/LauncherEntry.h"
#include "DesktopLauncher/LauncherMain.h"
#include "Platform/Process.h"

int main(int argc, char** argv) {
    return kelmarn::desktop::runLauncherEntry(kelmarn::platform::joinCommandLine(argc, argv),
                                              &kelmarn::desktop::runLauncher);
}
