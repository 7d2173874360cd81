// The page bridge driven through the same sink the web view uses: exact messages out,
// requests in, and the play rule on an injected tick counter.
#include "unit/LauncherHostFixture.h"

using namespace kelmarn;
using namespace kelmarn::test;
using Messages = std::vector<std::string>;

namespace {

// Adds a display-mode source with a duplicate mode and a helper that carries a cycle through to
// its reported end.
class PageBridgeTest : public LauncherHostTest {
protected:
    // 1920x1080 appears twice. The ready test expects one res line per mode, ordered 1024x768 then
    // 1920x1080, with 800x600 not reported.
    static std::vector<platform::DisplayMode> twoDisplayModes() {
        return {{1920, 1080, 32}, {1024, 768, 32}, {1920, 1080, 32}, {800, 600, 32}};
    }

    // Runs a whole cycle from "play" or start-up to the tick that reports its end.
    void runCycleAndTick() {
        // finishCycle joins the worker. The timer tick that follows posts the end of the cycle,
        // "patch 1.000 ready" and "patchdone".
        finishCycle();
        desktop::pollTimerStep();
    }
};

// Splitting on every tab means n tabs give n + 1 fields, empty ones included; an empty text gives
// one empty field.
TEST(SplitFieldsTest, EmptyFieldsCount) {
    const std::pair<std::string, Messages> cases[] = {
        {"", {""}},
        {"play", {"play"}},
        {"setcfg\tWIDTH\t1920", {"setcfg", "WIDTH", "1920"}},
        {"a\t\tb\t", {"a", "", "b", ""}},
        {"\t", {"", ""}},
    };
    for (const auto& [text, fields] : cases) EXPECT_EQ(desktop::splitFields(text), fields) << text;
}

TEST_F(PageBridgeTest, ReadyReplaysTheWholeStateEveryTime) {
    writeFile("language.cvt", "de\n");
    // Relative paths resolve inside the temporary folder because SetUp changed the working
    // directory. The replay shows WIDTH twice in file order and the tab-separated MUSIC_VOLUME
    // line, but neither the line without a value nor NAME.
    writeFile("config/config.cfg", "WIDTH 1920\r\nnot-a-setting\r\nNAME Zoë\r\nWIDTH 1280\r\nMUSIC_VOLUME\t0.800\r\n");
    desktop::setDisplayModeSource(&twoDisplayModes);

    desktop::handlePageMessage("ready");
    const Messages firstBoot = {
        "boot\tde\tv1.0.1", "cfg\tWIDTH\t1920", "cfg\tWIDTH\t1280", "cfg\tMUSIC_VOLUME\t0.800",
        "res\t1024x768",    "res\t1920x1080",   "gamestate\tidle\t0", "patch\t0.000\tcheck",
    };
    EXPECT_EQ(takePosted(), firstBoot);

    // A finished cycle whose "patchdone" has not gone out yet is reported by the replay
    // itself and then once more.
    desktop::startPatchCycle(false);
    EXPECT_EQ(takePosted(), Messages{"patchstart"});
    finishCycle();
    desktop::handlePageMessage("ready");
    // head drops the last boot line, "patch 0.000 check", because after a cycle the replay's
    // progress line changes.
    const Messages head(firstBoot.begin(), firstBoot.end() - 1);
    Messages expected = head;
    expected.insert(expected.end(), {"patch\t1.000\tready", "patchdone", "patchdone"});
    EXPECT_EQ(takePosted(), expected);

    // Later replays end with "patchdone" alone, while the poll timer stays silent.
    desktop::pollTimerStep();
    EXPECT_TRUE(takePosted().empty());
    desktop::handlePageMessage("ready");
    expected = head;
    expected.push_back("patchdone");
    EXPECT_EQ(takePosted(), expected);
}

// The printed fraction is the largest seen so far: 0.3 after 0.5 still prints 0.500. The phase
// follows the latest report instead: 0.1 and 0.12 give check, 0.1201 gives down. 0.7236 rounds to
// 0.724, and 1.0 gives ready.
TEST_F(PageBridgeTest, ProgressIsTheKeptMaximumWithThePhaseOfTheLastReport) {
    desktop::LauncherState& s = desktop::launcherState();
    const std::pair<float, const char*> reports[] = {
        {0.5f, "patch\t0.500\tdown"},   {0.3f, "patch\t0.500\tdown"},   {0.1f, "patch\t0.500\tcheck"},
        {0.12f, "patch\t0.500\tcheck"}, {0.1201f, "patch\t0.500\tdown"}, {0.7236f, "patch\t0.724\tdown"},
        {1.0f, "patch\t1.000\tready"},
    };
    for (const auto& [fraction, message] : reports) {
        desktop::onPatchProgress("", fraction);
        desktop::sendPatchProgress();
        EXPECT_EQ(takePosted(), Messages{message}) << fraction;
    }
    // Posting 1.000 through sendPatchProgress does not mark patchdone as sent.
    EXPECT_FALSE(s.patchDoneSent);
}

// Whether or not the manifest loads, three timer ticks after the worker ends give exactly one
// patchdone. The failure adds the logged line checked below.
TEST_F(PageBridgeTest, EachCycleEndsWithOnePatchdone) {
    // The second cycle's manifest cannot be had: it still ends at 1.000 and "ready".
    for (bool manifestOk : {true, false}) {
        FakeCycle::manifest.ok = manifestOk;
        StderrCapture log;
        desktop::startPatchCycle(false);
        finishCycle();
        for (int tick = 0; tick < 3; ++tick) desktop::pollTimerStep();
        EXPECT_EQ(takePosted(), (Messages{"patchstart", "patch\t1.000\tready", "patchdone"}));
        EXPECT_EQ(log.text().find("manifest2 alinamadi (offline?)") != std::string::npos, !manifestOk);
    }
}

// The rule compares the tick difference: a difference below 30000 starts the game at once, and
// 30000 starts a cycle first. 0xFFFFF000 is 4294963200, and adding 30000 wraps to 25904. Unsigned
// subtraction still gives 30000, so the rule holds across the wrap.
TEST_F(PageBridgeTest, PlayStartsTheGameAtOnceOnlyWithinThirtySecondsOfTheLastCheck) {
    installGame();
    const struct {
        uint32_t checkTick;
        uint32_t wait;
        bool checksFirst;
    } cases[] = {
        {1000000u, 29999, false},
        {1000000u, 30000, true},
        {0xFFFFF000u, 29999, false},  // the tick counter wraps around in between
        {0xFFFFF000u, 30000, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.checkTick) + " + " + std::to_string(c.wait));
        const int loads = FakeCycle::loads.load();
        const size_t runs = gameRuns().size();
        fakeTick.store(c.checkTick);
        desktop::startPatchCycle(false);
        runCycleAndTick();
        takePosted();

        // uint32_t addition wraps here, which is what puts the wrap cases past zero.
        fakeTick.store(c.checkTick + c.wait);
        desktop::handlePageMessage("play");
        if (c.checksFirst) {
            EXPECT_EQ(takePosted(), Messages{"patchstart"});
            EXPECT_EQ(gameRuns().size(), runs);
            finishCycle();
            desktop::pollTimerStep();
            EXPECT_EQ(takePosted(), (Messages{"patch\t1.000\tready", "patchdone", "gamestate\trunning\t1"}));
        } else {
            EXPECT_EQ(takePosted(), Messages{"gamestate\trunning\t1"});
        }
        // A fresh check loads the manifest once, from the start-up cycle. A stale one loads it
        // twice, because play started its own cycle.
        EXPECT_EQ(FakeCycle::loads.load(), loads + (c.checksFirst ? 2 : 1));
        EXPECT_TRUE(waitUntil([&] { return gameRuns().size() == runs + 1; }));
        releaseAllGames();
    }
}

// hold keeps the worker inside runPatch, so every press arrives while the cycle runs. None of them
// starts a second cycle or a game before the cycle ends.
TEST_F(PageBridgeTest, PlayPressedOftenDuringACycleStartsOneGame) {
    installGame();
    FakeCycle::hold.store(true);
    desktop::startPatchCycle(false);
    for (int i = 0; i < 5; ++i) {
        desktop::handlePageMessage("play");
        desktop::pollTimerStep();
    }
    FakeCycle::hold.store(false);
    finishCycle();
    for (int tick = 0; tick < 5; ++tick) desktop::pollTimerStep();

    Messages sent = takePosted();
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "patchstart"), 1);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "gamestate\trunning\t1"), 1);
    EXPECT_EQ(sent.back(), "gamestate\trunning\t1");
    EXPECT_EQ(FakeCycle::loads.load(), 1);
    EXPECT_TRUE(waitUntil([&] { return gameRuns().size() == 1; }));
    // Everything after the first space on a run line is the argument text; here it is only
    // "--game".
    EXPECT_EQ(gameRuns()[0].substr(gameRuns()[0].find(' ') + 1), "--game");
}

TEST_F(PageBridgeTest, PlayWhileAGameRunsStartsAnotherOnlyAfterACheck) {
    installGame();
    desktop::LauncherState& s = desktop::launcherState();
    desktop::startPatchCycle(false);
    runCycleAndTick();
    desktop::handlePageMessage("play");
    // An hour of ticks goes by, yet the second instance starts without a new check.
    fakeTick.store(fakeTick.load() + 3600000);  // no freshness rule for further instances
    desktop::handlePageMessage("play");
    EXPECT_EQ(s.gameProcesses.size(), 2u);
    EXPECT_EQ(takePosted().back(), "gamestate\trunning\t2");

    // While games run no cycle starts, so repair does nothing; play needs patchDone.
    desktop::handlePageMessage("repair");
    EXPECT_FALSE(s.patchRunning.load());
    // With patchDone cleared, play neither starts a game nor posts anything.
    s.patchDone.store(false);
    desktop::handlePageMessage("play");
    EXPECT_EQ(s.gameProcesses.size(), 2u);
    EXPECT_TRUE(takePosted().empty());
}

// The held worker keeps the first repair cycle running, so the second request is dropped. The one
// cycle ran with the repair option set.
TEST_F(PageBridgeTest, RepairStartsARepairCycleOnlyWhenNothingRuns) {
    FakeCycle::hold.store(true);
    desktop::handlePageMessage("repair");
    EXPECT_EQ(takePosted(), Messages{"patchstart"});
    desktop::handlePageMessage("repair");
    EXPECT_TRUE(takePosted().empty());
    FakeCycle::hold.store(false);
    finishCycle();
    EXPECT_TRUE(FakeCycle::lastOptions.repair);
    EXPECT_EQ(FakeCycle::loads.load(), 1);
}

TEST_F(PageBridgeTest, SettingsLanguageAndLinksFollowTheRequests) {
    StderrCapture log;
    // The extra fourth field is ignored. The setting is written as the key, four tabs and the
    // value, ending in CRLF.
    desktop::handlePageMessage("setcfg\tWIDTH\t1920\tignored");
    desktop::handlePageMessage("setlang\tfr");
    // An URL containing a space is passed to the opener unchanged.
    desktop::handlePageMessage("openurl\thttp://example.test/a b");
    desktop::handlePageMessage("openurl\thttps://example.test/");
    EXPECT_EQ(readFile("config/config.cfg"), "WIDTH\t\t\t\t1920\r\n");
    EXPECT_EQ(readFile("language.cvt"), "fr\n");
    EXPECT_EQ(opened, (std::vector<std::string>{"http://example.test/a b", "https://example.test/"}));
    EXPECT_NE(log.text().find("[Launcher] config set WIDTH=1920\n"), std::string::npos);
    EXPECT_NE(log.text().find("[Launcher] dil = fr\n"), std::string::npos);
    EXPECT_TRUE(takePosted().empty());  // no request is acknowledged
}

// Each request here is case-sensitive, padded, short of fields or has a scheme that is not
// accepted, including uppercase HTTPS and a bare "https:". None of them posts, opens, writes,
// starts a cycle or logs.
TEST_F(PageBridgeTest, MalformedRequestsAreIgnoredSilently) {
    StderrCapture log;
    for (const char* request : {"", "PLAY", "ready ", " play", "setcfg\tWIDTH", "setcfg", "setlang", "openurl",
                                "openurl\tHTTPS://example.test/", "openurl\tfile:///etc/passwd",
                                "openurl\tjavascript:alert(1)", "openurl\thttps:", "\tplay"}) {
        desktop::handlePageMessage(request);
    }
    EXPECT_TRUE(takePosted().empty());
    EXPECT_TRUE(opened.empty());
    EXPECT_FALSE(pathExists("config/config.cfg"));
    EXPECT_FALSE(pathExists("language.cvt"));
    EXPECT_FALSE(desktop::launcherState().patchRunning.load());
    EXPECT_EQ(log.text(), "");
}

// Without a sink, messages are dropped, not queued. The timer tick still marks patchdone as sent.
TEST_F(PageBridgeTest, NothingIsQueuedWithoutAWebView) {
    desktop::setPageSink(nullptr);
    desktop::handlePageMessage("ready");
    desktop::startPatchCycle(false);
    finishCycle();
    desktop::pollTimerStep();
    EXPECT_TRUE(desktop::launcherState().patchDoneSent);

    // A view that comes later gets nothing held back: not when it comes, not before the
    // next message, not in the replay of the state.
    desktop::setPageSink([this](const std::string& message) { posted.push_back(message); });
    EXPECT_TRUE(takePosted().empty());
    desktop::pollTimerStep();
    desktop::sendGameState();
    EXPECT_EQ(takePosted(), Messages{"gamestate\tidle\t0"});
    desktop::handlePageMessage("ready");
    Messages replay = takePosted();
    ASSERT_FALSE(replay.empty());
    // rfind with position 0 tests only the prefix, so the language and version in the boot line
    // are not pinned here.
    EXPECT_EQ(replay.front().rfind("boot\t", 0), 0u) << replay.front();
    replay.erase(replay.begin());
    // There is no config, no display mode and no progress line after a cycle, so the replay holds
    // only the game state and patchdone.
    EXPECT_EQ(replay, (Messages{"gamestate\tidle\t0", "patchdone"}));
}

}  // namespace
