// The launcher main: window, page, patch cycles, games; headless without a display.
#pragma once

namespace kelmarn::desktop {

void runLauncher();

}  // namespace kelmarn::desktop
