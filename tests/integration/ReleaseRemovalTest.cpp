// Files that leave a release leave the players' folders too: the publisher remembers
// every path it published into an output folder and lists the ones a new release no
// longer has for removal, so that a player who skipped releases is cleaned up as well.
// Three signed releases on nginx; one player follows each, one skips the middle one.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "KelmarnHttpDownload/HttpDownload.h"
#include "PatchCore/ContentObjects.h"
#include "PatchCore/Manifest.h"
#include "PatchCore/PatchRun.h"
#include "PatchCore/ReleaseSignature.h"
#include "support/NginxServer.h"
#include "support/ReleasePublisher.h"
#include "support/TestSupport.h"

using namespace kelmarn::test;
using namespace kelmarn::patchcore;

namespace {

std::set<std::string> asSet(const std::vector<std::string>& v) { return std::set<std::string>(v.begin(), v.end()); }

class ReleaseRemovalTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string output;
        ASSERT_EQ(runPublisher({"keygen", keys / "release.key"}, &output), 0) << output;
        ASSERT_TRUE(overrideReleaseKeys(output.substr(0, output.find('\n'))));
        ASSERT_TRUE(nginx.start());
        overridePatchBaseUrl(nginx.baseUrl());
    }
    void TearDown() override {
        kelmarn::http::joinDownloadThreads();
        overrideReleaseKeys("");
    }

    void publish(const std::map<std::string, std::string>& files, std::vector<std::string> extra = {}) {
        TempDir release;
        for (const auto& [path, content] : files) ASSERT_TRUE(writeFile(release / path, content));
        extra.insert(extra.end(), {"--sign-key", keys / "release.key"});
        publishRelease(release.path(), www.path(), extra);
    }
    Manifest patch(const TempDir& game) {
        const Manifest m = loadManifest(game.path());
        EXPECT_TRUE(m.ok);
        const PatchResult r = runPatch(m, PatchOptions{game.path(), false, {}, nullptr});
        EXPECT_EQ(r.failed, 0);
        return m;
    }

    TempDir keys, www;
    NginxServer nginx{www.path()};
};

}  // namespace

TEST_F(ReleaseRemovalTest, APlayerWhoSkipsAReleaseLosesWhatLeftItToo) {
    TempDir everyRelease, skipper;
    publish({{"a.bin", "a1"},
             {"c.bin", "c"},
             {"gone.bin", "g"},
             {"dir/x.bin", "x"},
             {"dir/y.bin", "y"},
             {"saves/s.bin", "s"},
             {"config/config.cfg", "defaults"}},
            {"--allow-player-defaults"});
    patch(everyRelease);
    patch(skipper);
    // A player's own file in a folder the releases use.
    ASSERT_TRUE(writeFile(skipper / "dir/mine.txt", "player's"));

    // Release 2 drops gone.bin, dir/y.bin and the settings default (never the player's to lose).
    publish({{"a.bin", "a2"}, {"c.bin", "c"}, {"dir/x.bin", "x"}, {"saves/s.bin", "s"}});
    EXPECT_EQ(asSet(patch(everyRelease).removes), (std::set<std::string>{"gone.bin", "dir/y.bin"}));
    EXPECT_FALSE(pathExists(everyRelease / "gone.bin"));
    EXPECT_FALSE(pathExists(everyRelease / "dir/y.bin"));
    EXPECT_EQ(readFile(everyRelease / "config/config.cfg"), "defaults");

    // Release 3 drops c.bin, dir/x.bin and saves/ too, but the operator keeps two of them.
    publish({{"a.bin", "a3"}, {"b.bin", "b"}}, {"--keep", "dir/x.bin", "--keep", "saves/", "--remove", "old.log"});
    const std::set<std::string> expectedRemoves{"old.log", "c.bin", "gone.bin", "dir/y.bin"};
    EXPECT_EQ(asSet(patch(everyRelease).removes), expectedRemoves);
    EXPECT_EQ(asSet(patch(skipper).removes), expectedRemoves);

    for (const TempDir* game : {&everyRelease, &skipper}) {
        EXPECT_EQ(readFile(*game / "a.bin"), "a3");
        EXPECT_EQ(readFile(*game / "b.bin"), "b");
        for (const char* gone : {"c.bin", "gone.bin", "dir/y.bin"}) EXPECT_FALSE(pathExists(*game / gone)) << gone;
        for (const char* kept : {"dir/x.bin", "saves/s.bin", "config/config.cfg"}) {
            EXPECT_TRUE(pathExists(*game / kept)) << kept;
        }
    }
    EXPECT_EQ(readFile(skipper / "dir/mine.txt"), "player's");
}
