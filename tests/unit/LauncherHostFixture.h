// A launcher host in a temporary game folder with the outside world replaced: a page
// that records what it is sent, a tick counter the test sets, patch cycles whose steps
// the test controls, and a stand-in game script.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "DesktopLauncher/GameLauncher.h"
#include "DesktopLauncher/GameSettings.h"
#include "DesktopLauncher/LauncherMain.h"
#include "DesktopLauncher/LauncherState.h"
#include "DesktopLauncher/PageBridge.h"
#include "DesktopLauncher/PatchCycle.h"
#include "Platform/Process.h"
#include "support/TestSupport.h"

namespace kelmarn::test {

// What the fake cycle steps do. Set before a cycle starts; the worker reads it.
struct FakeCycle {
    static inline patchcore::Manifest manifest;
    static inline bool selfUpdateResult = false;
    static inline int32_t failedFiles = 0;
    static inline std::vector<float> reports{0.05f, 0.5f, 0.9f};
    static inline std::atomic<bool> hold{false};  // runPatch waits while this is set
    static inline std::atomic<int> loads{0};
    static inline std::atomic<int> patchRuns{0};
    // What runPatch was given and saw; read by the test once the cycle is done.
    static inline patchcore::PatchOptions lastOptions;
    static inline std::string gameExeNameDuringPatch;

    static patchcore::Manifest loadManifest(const std::string&) {
        ++loads;
        return manifest;
    }
    static bool selfUpdate(const patchcore::Manifest&) { return selfUpdateResult; }
    static patchcore::PatchResult runPatch(const patchcore::Manifest&, const patchcore::PatchOptions& options) {
        lastOptions = options;
        gameExeNameDuringPatch = desktop::launcherState().gameExeName;
        for (float fraction : reports) options.progressCallback("Dosyalar iniyor", fraction);
        while (hold.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        ++patchRuns;
        patchcore::PatchResult result;
        result.ok = true;
        result.failed = failedFiles;
        return result;
    }

    static void reset() {
        manifest = patchcore::Manifest();
        manifest.ok = true;
        manifest.files.push_back(patchcore::ManifestFile{"data/a.pak", std::string(64, 'a'), 1});
        selfUpdateResult = false;
        failedFiles = 0;
        reports = {0.05f, 0.5f, 0.9f};
        hold.store(false);
        loads.store(0);
        patchRuns.store(0);
        lastOptions = patchcore::PatchOptions();
        gameExeNameDuringPatch.clear();
    }
};

class LauncherHostTest : public ::testing::Test {
protected:
    static inline std::atomic<uint32_t> fakeTick{1000000};
    static inline std::vector<std::string> opened;
    static uint32_t readFakeTick() { return fakeTick.load(); }
    static bool recordUrl(const std::string& url) {
        opened.push_back(url);
        return true;
    }
    static std::vector<platform::DisplayMode> noDisplayModes() { return {}; }

    void SetUp() override {
        savedCwd = platform::currentDirectory();
        ASSERT_TRUE(platform::setCurrentDirectory(dir.path()));
        desktop::resetLauncherState();
        desktop::setRunningLauncherPath(dir / "KelmarnLauncher");
        fakeTick.store(1000000);
        desktop::setTickSource(&readFakeTick);
        posted.clear();
        opened.clear();
        desktop::setPageSink([this](const std::string& message) { posted.push_back(message); });
        desktop::setDisplayModeSource(&noDisplayModes);
        desktop::setUrlOpener(&recordUrl);
        FakeCycle::reset();
        desktop::PatchCycleSteps steps;
        steps.loadManifest = &FakeCycle::loadManifest;
        steps.selfUpdate = &FakeCycle::selfUpdate;
        steps.runPatch = &FakeCycle::runPatch;
        desktop::setPatchCycleSteps(steps);
    }

    void TearDown() override {
        FakeCycle::hold.store(false);
        releaseAllGames();
        desktop::resetLauncherState();
        desktop::setPatchCycleSteps(desktop::PatchCycleSteps());
        desktop::setPageSink(nullptr);
        desktop::setTickSource(nullptr);
        desktop::setDisplayModeSource(nullptr);
        desktop::setUrlOpener(nullptr);
        platform::setCurrentDirectory(savedCwd);
    }

    // Waits for the running cycle's worker to finish and joins it, as the next cycle would.
    void finishCycle() {
        desktop::LauncherState& s = desktop::launcherState();
        ASSERT_TRUE(waitUntil([&] { return !s.patchRunning.load(); }));
        if (s.workerThread.joinable()) s.workerThread.join();
    }

    // Takes what was posted since the last call.
    std::vector<std::string> takePosted() {
        std::vector<std::string> out;
        out.swap(posted);
        return out;
    }

    // A stand-in game: records its arguments, then runs until "release-<pid>" or
    // "release-all" appears beside it.
    void installGame(const std::string& name = "kelmarn.exe") { ASSERT_TRUE(writeStandInGame(dir / name)); }

    std::vector<std::string> gameRuns() {
        std::vector<std::string> lines;
        std::ifstream in(dir / "game-runs.txt");
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

    // True once the process has ended and waits to be reaped.
    static bool hasEnded(int pid) { return childHasEnded(pid); }

    void releaseAllGames() {
        if (desktop::launcherState().gameProcesses.empty()) return;
        writeFile(dir / "release-all", "");
        for (int pid : desktop::launcherState().gameProcesses) {
            waitUntil([&] { return platform::pollProcess(pid) != platform::ProcessPoll::Running; });
        }
        desktop::launcherState().gameProcesses.clear();
    }

    TempDir dir;
    std::string savedCwd;
    std::vector<std::string> posted;
};

}  // namespace kelmarn::test
