// Game instances as real processes: starting, reaping on the poll tick, and the fresh
// check after the last one has ended.
#include "unit/LauncherHostFixture.h"

using namespace kelmarn;
using namespace kelmarn::test;
using Messages = std::vector<std::string>;

namespace {

class GameInstancesTest : public LauncherHostTest {
protected:
    // A finished, fresh cycle and `count` running games, with the page's inbox emptied.
    void startGames(int count) {
        installGame();
        // The first cycle is started and finished, and one poll tick lets the launcher see it done
        // before play is asked for.
        desktop::startPatchCycle(false);
        finishCycle();
        desktop::pollTimerStep();
        // Each play message starts one game, and its pid is tracked at once. gameRuns fills only
        // as each script writes its line, hence the wait.
        for (int i = 0; i < count; ++i) desktop::handlePageMessage("play");
        ASSERT_EQ(desktop::launcherState().gameProcesses.size(), static_cast<size_t>(count));
        ASSERT_TRUE(waitUntil([&] { return gameRuns().size() == static_cast<size_t>(count); }));
        // Messages posted while starting are discarded, so each test sees only what follows.
        takePosted();
    }

    void endGame(int pid) {
        writeFile(dir / ("release-" + std::to_string(pid)), "");
        ASSERT_TRUE(waitUntil([&] { return hasEnded(pid); }));
    }
};

TEST_F(GameInstancesTest, GamesStartInTheLauncherFolderWithTheGameSwitch) {
    startGames(2);
    // The script was written without a run bit; the launcher gives it one.
    std::vector<int> recordedPids;
    for (const std::string& run : gameRuns()) {
        // Each line is "<pid> <args>". The text after the first space must be exactly the game
        // switch, and stoi reads the leading pid.
        EXPECT_EQ(run.substr(run.find(' ') + 1), "--game");
        recordedPids.push_back(std::stoi(run));
    }
    std::vector<int> tracked = desktop::launcherState().gameProcesses;
    std::sort(recordedPids.begin(), recordedPids.end());
    std::sort(tracked.begin(), tracked.end());
    // Both lists are sorted so that order does not matter: the pids the scripts report must be
    // exactly the ones tracked.
    EXPECT_EQ(recordedPids, tracked);
}

TEST_F(GameInstancesTest, TheLastGameToEndBringsAFreshCheck) {
    startGames(2);
    const std::vector<int> pids = desktop::launcherState().gameProcesses;
    StderrCapture log;

    endGame(pids[0]);
    desktop::pollTimerStep();
    // With one game left, the tick reports one running game and starts no cycle, so loads stays 1.
    EXPECT_EQ(takePosted(), Messages{"gamestate\trunning\t1"});
    EXPECT_EQ(FakeCycle::loads.load(), 1);

    endGame(pids[1]);
    desktop::pollTimerStep();
    // When the last game ends, the tick posts idle with count 0 and starts a fresh cycle;
    // finishing it makes the second load.
    EXPECT_EQ(takePosted(), (Messages{"gamestate\tidle\t0", "patchstart"}));
    EXPECT_NE(log.text().find("[Launcher] tum oyun instance'lari kapandi — taze kontrol"), std::string::npos);
    finishCycle();
    EXPECT_EQ(FakeCycle::loads.load(), 2);
}

TEST_F(GameInstancesTest, GamesEndingWithinOneTickAreReapedTogether) {
    startGames(2);
    const std::vector<int> pids = desktop::launcherState().gameProcesses;
    // release-all ends both games before the next tick, so a single tick reaps both and reports
    // idle once.
    writeFile(dir / "release-all", "");
    for (int pid : pids) ASSERT_TRUE(waitUntil([&] { return hasEnded(pid); }));
    desktop::pollTimerStep();
    EXPECT_EQ(takePosted(), (Messages{"gamestate\tidle\t0", "patchstart"}));
    EXPECT_TRUE(desktop::launcherState().gameProcesses.empty());
}

TEST_F(GameInstancesTest, AGameWhoseStatusIsLostCountsAsEnded) {
    startGames(1);
    const int pid = desktop::launcherState().gameProcesses[0];
    // Someone else in the process collects the game's status first.
    endGame(pid);
    // With the status already collected, the launcher's own read of it fails. It logs that and
    // still treats the game as ended.
    ASSERT_TRUE(collectChildStatus(pid));
    StderrCapture log;
    desktop::pollTimerStep();
    EXPECT_EQ(takePosted(), (Messages{"gamestate\tidle\t0", "patchstart"}));
    EXPECT_TRUE(desktop::launcherState().gameProcesses.empty());
    EXPECT_NE(log.text().find("[Launcher] oyun durumu okunamiyor (pid " + std::to_string(pid) + "): "),
              std::string::npos)
        << log.text();
    finishCycle();
    EXPECT_EQ(FakeCycle::loads.load(), 2);
}

TEST_F(GameInstancesTest, AGameThatCannotStartIsReportedAndNotTracked) {
    // A check is marked done at the current tick without installGame, so play tries to start a
    // game that is not there.
    desktop::launcherState().patchDone.store(true);
    desktop::launcherState().lastCheckTick = fakeTick.load();
    StderrCapture log;
    desktop::handlePageMessage("play");
    EXPECT_EQ(takePosted(), Messages{"gamestate\tidle\t0"});
    EXPECT_TRUE(desktop::launcherState().gameProcesses.empty());
    EXPECT_NE(log.text().find("[Launcher] oyun baslatilamadi (2): kelmarn.exe"), std::string::npos) << log.text();
}

TEST_F(GameInstancesTest, WithoutAPageTheGameStartsByItselfOnlyAfterTheFirstCycle) {
    installGame();
    desktop::launcherState().playAfterPatch.store(true);
    desktop::startPatchCycle(false);
    finishCycle();
    // With playAfterPatch set, two ticks after the finished cycle the game is started and tracked.
    desktop::pollTimerStep();
    desktop::pollTimerStep();
    ASSERT_EQ(desktop::launcherState().gameProcesses.size(), 1u);

    endGame(desktop::launcherState().gameProcesses[0]);
    desktop::pollTimerStep();
    finishCycle();
    // After the game ends and the fresh cycle finishes, further ticks must not start it again: one
    // run, two loads.
    for (int tick = 0; tick < 3; ++tick) desktop::pollTimerStep();
    EXPECT_TRUE(desktop::launcherState().gameProcesses.empty());
    EXPECT_EQ(gameRuns().size(), 1u);
    EXPECT_EQ(FakeCycle::loads.load(), 2);
}

}  // namespace
