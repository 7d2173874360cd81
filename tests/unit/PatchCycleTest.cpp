// The patch cycle and its worker, with the cycle's steps replaced.
#include "unit/LauncherHostFixture.h"

using namespace kelmarn;
using namespace kelmarn::test;
using Messages = std::vector<std::string>;

namespace {

class PatchCycleTest : public LauncherHostTest {};

// Setting hold keeps the fake cycle from finishing, so the second start call finds one still
// running.
TEST_F(PatchCycleTest, NoCycleStartsWhileOneRunsOrAGameRuns) {
    desktop::LauncherState& s = desktop::launcherState();
    FakeCycle::hold.store(true);
    desktop::startPatchCycle(false);
    desktop::startPatchCycle(true);
    EXPECT_EQ(takePosted(), Messages{"patchstart"});
    FakeCycle::hold.store(false);
    finishCycle();
    EXPECT_FALSE(FakeCycle::lastOptions.repair);

    s.gameProcesses.push_back(1);  // not our child: it counts as running
    desktop::startPatchCycle(false);
    EXPECT_TRUE(takePosted().empty());
    // The count of loads stays at 1, so the start refused because of the game never got as far as
    // loading a manifest.
    EXPECT_EQ(FakeCycle::loads.load(), 1);
    // patchDone is left as the finished first cycle set it.
    EXPECT_TRUE(s.patchDone.load());
}

TEST_F(PatchCycleTest, TheNopatchMarkerEndsTheCycleAtOnce) {
    desktop::LauncherState& s = desktop::launcherState();
    writeFile("nopatch", "");
    s.patchDoneSent = true;
    StderrCapture log;
    desktop::startPatchCycle(false);
    EXPECT_FALSE(s.workerThread.joinable());
    EXPECT_TRUE(s.patchDone.load());
    EXPECT_FALSE(s.patchRunning.load());
    EXPECT_EQ(s.progressFraction.load(), 1.0f);
    EXPECT_EQ(s.progressPhase.load(), desktop::PhaseReady);
    // lastCheckTick takes the current tick even though nothing was checked.
    EXPECT_EQ(s.lastCheckTick, fakeTick.load());
    EXPECT_TRUE(s.patchDoneSent);
    EXPECT_TRUE(takePosted().empty());
    EXPECT_EQ(FakeCycle::loads.load(), 0);
    EXPECT_NE(log.text().find("[Launcher] dev marker — patch atlandi"), std::string::npos);
}

TEST_F(PatchCycleTest, TheWorkerHandsThePatchRunItsOptionsAndTheGameName) {
    desktop::LauncherState& s = desktop::launcherState();
    struct Case {
        const char* entry;
        bool repair;
        int32_t failed;
        const char* gameExeName;
    } cases[] = {{"", false, 0, "kelmarn.exe"},
                 {"client.bin", true, 3, "client.bin"},
                 {"", false, 0, "client.bin"},
                 // A name leading out of the game folder is refused; the previous one stays.
                 {"../../usr/bin/xterm", false, 0, "client.bin"},
                 {"/bin/sh", false, 0, "client.bin"},
                 {"bin\\client.bin", false, 0, "bin\\client.bin"}};
    // Each row builds on the one before. An empty entry keeps the previous name, starting from
    // "kelmarn.exe". Row 2 sets "client.bin" with repair and 3 failed files, which logs the
    // failure count. "../../usr/bin/xterm" and "/bin/sh" are refused and logged, so the name stays
    // "client.bin". "bin\\client.bin" is accepted.
    for (const Case& c : cases) {
        FakeCycle::manifest.entry = c.entry;
        FakeCycle::failedFiles = c.failed;
        // Each row advances the tick by 1000, so lastCheckTick must match this row's tick and
        // cannot be left over from the previous one.
        fakeTick.store(fakeTick.load() + 1000);
        StderrCapture log;
        desktop::startPatchCycle(c.repair);
        finishCycle();
        const patchcore::PatchOptions& options = FakeCycle::lastOptions;
        EXPECT_EQ(options.rootDir, ".");
        EXPECT_EQ(options.repair, c.repair);
        EXPECT_EQ(options.skipPaths, std::vector<std::string>{"KelmarnLauncher"});
        EXPECT_EQ(options.progressCallback, &desktop::onPatchProgress);
        // The name is checked as the patch run saw it, so it must be settled before the run
        // starts, not only afterwards.
        EXPECT_EQ(FakeCycle::gameExeNameDuringPatch, c.gameExeName);
        EXPECT_EQ(s.gameExeName, c.gameExeName);
        EXPECT_EQ(s.lastCheckTick, fakeTick.load());
        EXPECT_EQ(log.text().find("[Launcher] 3 dosya guncellenemedi — eldekiyle devam") != std::string::npos,
                  c.failed == 3);
        EXPECT_EQ(log.text().find("[Launcher] GUVENSIZ oyun adi reddedildi: " + std::string(c.entry)) != std::string::npos,
                  std::string(c.entry) != c.gameExeName && *c.entry != '\0');
    }
}

TEST_F(PatchCycleTest, AReplacedLauncherEndsItsCycleWithoutDoneAndStartsNoOther) {
    desktop::LauncherState& s = desktop::launcherState();
    // The self-update step reports that the launcher was replaced, so the cycle stops before the
    // patch run (patchRuns stays 0).
    FakeCycle::selfUpdateResult = true;
    desktop::startPatchCycle(false);
    finishCycle();
    EXPECT_TRUE(s.selfUpdated.load());
    EXPECT_FALSE(s.patchDone.load());
    EXPECT_LT(s.progressFraction.load(), 1.0f);
    EXPECT_EQ(FakeCycle::patchRuns.load(), 0);

    takePosted();
    desktop::handlePageMessage("repair");
    desktop::handlePageMessage("play");
    EXPECT_TRUE(takePosted().empty());
    // Neither "repair" nor "play" loaded a manifest again, so no new cycle began after the
    // self-update.
    EXPECT_EQ(FakeCycle::loads.load(), 1);
}

// Run under ThreadSanitizer: the window thread polls and answers the page while
// workers report progress and end their cycles.
TEST_F(PatchCycleTest, ManyCyclesWhileTheWindowThreadPolls) {
    constexpr int kCycles = 300;
    // The reports include a step back from 0.5 to 0.3.
    FakeCycle::reports = {0.01f, 0.04f, 0.12f, 0.13f, 0.5f, 0.3f, 0.99f};
    for (int cycle = 0; cycle < kCycles; ++cycle) {
        FakeCycle::manifest.entry = cycle % 2 ? "client.bin" : "";
        // Two cycles in three are started by a "repair" page message. Every third one gets a
        // "ready" replay first and is then started by a direct call.
        desktop::handlePageMessage(cycle % 3 ? "repair" : "ready");
        if (cycle % 3 == 0) desktop::startPatchCycle(false);
        // The window thread polls and answers "ready" until the worker clears patchRunning, so
        // replays race against progress reports.
        while (desktop::launcherState().patchRunning.load()) {
            desktop::pollTimerStep();
            desktop::handlePageMessage("ready");
        }
        // One more poll after the cycle ends passes on its last queued messages.
        desktop::pollTimerStep();
    }
    // Per cycle: the first "patchdone" follows the finished progress message, and no
    // progress follows it (replays may repeat "patchdone" alone).
    const Messages sent = takePosted();
    int cycles = 0;
    bool doneSeen = false;  // the replay before the first cycle shows progress 0
    for (size_t i = 0; i < sent.size(); ++i) {
        if (sent[i] == "patchstart") {
            // The first "patchstart" has no earlier cycle whose "patchdone" must be checked.
            if (cycles > 0) {
                EXPECT_TRUE(doneSeen) << "cycle " << cycles;
            }
            ++cycles;
            doneSeen = false;
        } else if (sent[i] == "patchdone" && !doneSeen) {
            EXPECT_EQ(sent[i - 1], "patch\t1.000\tready") << "cycle " << cycles;
            doneSeen = true;
        } else if (sent[i].rfind("patch\t", 0) == 0) {
            EXPECT_FALSE(doneSeen) << "cycle " << cycles << ": " << sent[i];
        }
    }
    EXPECT_EQ(cycles, kCycles);
    EXPECT_TRUE(doneSeen);
    // Each cycle ran the patch exactly once, however it was started.
    EXPECT_EQ(FakeCycle::patchRuns.load(), kCycles);
}

}  // namespace
