// The launcher main: window, page, patch cycles, games; headless without a display.
#pragma once

namespace kelmarn::desktop {

// Called once by the process entry on the thread that becomes the window thread.
void runLauncher();

// One tick of the 100 ms poll timer: progress to the page, ended games, a waiting game start.
void pollTimerStep();

// True when the last runLauncher left a patch worker running (the window closed during
// a cycle). The process should then end without tearing down what the worker still uses.
bool workerLeftRunning();

}  // namespace kelmarn::desktop
