// A launcher whose main only records that it ran, for tests of the process entry and
// the log with real processes.
//   PROBE_HOLD_MS     how long the main keeps running (holding the single-instance lock)
//   PROBE_LOG_THREADS threads that each write PROBE_LOG_LINES lines at the same time
// Or, with PROBE_FULL_LAUNCHER set, the whole launcher, which with PROBE_STOP_AT=<step>
// stops for good at that step of its self-update (see SelfUpdate.h) after writing
// "stopped-<step>" beside itself, so that a test can kill it there.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DesktopLauncher/LauncherEntry.h"
#include "DesktopLauncher/LauncherMain.h"
#include "DesktopLauncher/SelfUpdate.h"
#include "Log/LauncherLog.h"
#include "Platform/Process.h"

namespace {

int envInt(const char* name, int fallback) {
    const char* v = std::getenv(name);
    return v ? std::atoi(v) : fallback;
}

void probeMain() {
    {
        std::ofstream runs("probe_runs.txt", std::ios::app | std::ios::binary);
        runs << "ran " << kelmarn::platform::currentDirectory() << "\n";
    }
    const int threads = envInt("PROBE_LOG_THREADS", 0);
    const int lines = envInt("PROBE_LOG_LINES", 0);
    if (threads > 0) {
        std::vector<std::thread> pool;
        for (int t = 0; t < threads; ++t) {
            pool.emplace_back([t, lines] {
                for (int i = 0; i < lines; ++i) KLOG_DEV("[Launcher] probe thread %d line %d", t, i);
            });
        }
        for (std::thread& th : pool) th.join();
        KLOG_ERR("[Launcher] %s", std::string(3000, 'x').c_str());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(envInt("PROBE_HOLD_MS", 0)));
}

void stopAtStep(const char* step) {
    const char* wanted = std::getenv("PROBE_STOP_AT");
    if (!wanted || std::string(wanted) != step) return;
    std::ofstream("stopped-" + std::string(step)) << "stopped\n";
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
}

}  // namespace

int main(int argc, char** argv) {
    if (std::getenv("PROBE_FULL_LAUNCHER")) {
        kelmarn::desktop::setSelfUpdateStepHook(&stopAtStep);
        return kelmarn::desktop::runLauncherEntry(kelmarn::platform::joinCommandLine(argc, argv),
                                                  &kelmarn::desktop::runLauncher);
    }
    return kelmarn::desktop::runLauncherEntry(kelmarn::platform::joinCommandLine(argc, argv), &probeMain);
}
