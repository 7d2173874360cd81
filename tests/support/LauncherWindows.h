// The launcher's windows on an X display, seen and driven from outside with xdotool, as
// a player would: for the Linux launcher and for the Windows one under Wine.
#pragma once

#include <chrono>
#include <cstdio>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace kelmarn::test {

// A mapped top-level window of the launcher on an X display.
struct LauncherWindow {
    std::string id;
    int x = 0, y = 0, width = 0, height = 0;
};

// Runs `program` on `display` to its end and returns what it printed.
inline std::string runOnDisplay(const std::string& display, const std::string& program,
                                const std::vector<std::string>& args) {
    TempDir scratch;
    ChildProcess process;
    if (!process.start(program, args, "", {{"DISPLAY", display}}, scratch / "out")) return "";
    process.wait(std::chrono::seconds(30));
    return readFile(scratch / "out");
}

inline std::string runXdotool(const std::string& display, const std::vector<std::string>& args) {
    return runOnDisplay(display, "/usr/bin/xdotool", args);
}

// Every mapped window titled exactly "Kelmarn Online": the launcher and its dialog.
inline std::vector<LauncherWindow> findLauncherWindows(const std::string& display) {
    std::vector<LauncherWindow> windows;
    std::istringstream ids(runXdotool(display, {"search", "--onlyvisible", "--name", "^Kelmarn Online$"}));
    for (std::string id; ids >> id;) {
        LauncherWindow w;
        w.id = id;
        const std::string geometry = runXdotool(display, {"getwindowgeometry", id});
        const size_t position = geometry.find("Position:"), size = geometry.find("Geometry:");
        if (position != std::string::npos && size != std::string::npos &&
            std::sscanf(geometry.c_str() + position, "Position: %d,%d", &w.x, &w.y) == 2 &&
            std::sscanf(geometry.c_str() + size, "Geometry: %dx%d", &w.width, &w.height) == 2)
            windows.push_back(w);
    }
    return windows;
}

// The main window is 1000x620; a dialog is smaller.
inline bool isMainWindow(const LauncherWindow& window) { return window.width == 1000 && window.height == 620; }
// The main window at whatever size a test gave it, told from a dialog by its width alone.
inline bool isLauncherWindow(const LauncherWindow& window) { return window.width >= 600; }

// Answers a launcher window that is not the main one (a dialog) with Return.
inline void answerDialog(const std::string& display, const LauncherWindow& dialog) {
    runXdotool(display, {"windowfocus", "--sync", dialog.id});
    runXdotool(display, {"key", "Return"});
}

// The launcher's main window, once it is the only launcher window on `display` and
// `also` holds; dialogs are answered meanwhile (and counted in `answered` when given).
// `isMain` tells the main window from a dialog. An empty id when the time runs out.
inline LauncherWindow waitForMainWindow(const std::string& display, std::chrono::seconds timeout,
                                        const std::function<bool()>& also = {}, size_t* answered = nullptr,
                                        const std::function<bool(const LauncherWindow&)>& isMain = isMainWindow) {
    LauncherWindow main;
    const bool found = waitUntil([&] {
        main = LauncherWindow();
        bool dialogs = false;
        for (const LauncherWindow& w : findLauncherWindows(display)) {
            if (isMain(w)) {
                main = w;
            } else {
                answerDialog(display, w);
                dialogs = true;
                if (answered) ++*answered;
            }
        }
        return !dialogs && !main.id.empty() && (!also || also());
    }, timeout);
    return found ? main : LauncherWindow();
}

}  // namespace kelmarn::test
