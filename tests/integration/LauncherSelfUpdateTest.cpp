// The launcher replacing its own executable from a real HTTPS server. The "launcher"
// here is a stand-in build, so the restart can be observed without a second launcher.
#include <gtest/gtest.h>

#include <filesystem>
#include <sys/stat.h>

#include "DesktopLauncher/LauncherState.h"
#include "DesktopLauncher/SelfUpdate.h"
#include "KelmarnHttpDownload/HttpDownload.h"
#include "Platform/Process.h"
#include "support/NginxServer.h"
#include "support/ScopedOverrides.h"
#include "support/TestSupport.h"

using namespace kelmarn;
using namespace kelmarn::test;

namespace {

// Exercises desktop::selfUpdate end to end. SetUp writes an old build under the launcher's name in
// the game folder, publishes the new build on an HTTPS nginx server under f/ plus its SHA-256, and
// points a manifest at that server. Each test then calls selfUpdate and inspects the folder, the
// server's access log and the captured stderr. A successful swap leaves the new build under the
// launcher's name and the old one under ".old". The started new build is expected to write
// "--updated" into restarted.txt, which the tests poll for.
const std::string kOldBuild = "#!/bin/sh\necho old build\n";
const std::string kNewBuild = restartRecorderBuild();
const std::string kLauncherName = std::string("KelmarnLauncher") + kProgramSuffix;

class LauncherSelfUpdateTest : public ::testing::Test {
protected:
    void SetUp() override {
        savedCwd = platform::currentDirectory();
        ASSERT_TRUE(platform::setCurrentDirectory(game.path()));
        // An empty build would make both the digest and the restart check meaningless, so the
        // suite stops here.
        ASSERT_FALSE(kNewBuild.empty());
        launcher = game / kLauncherName;
        ASSERT_TRUE(writeFile(launcher, kOldBuild));
        // Objects are content-addressed: the file name under f/ is the hex SHA-256 of its bytes,
        // the same value put into launcherSha256 below.
        ASSERT_TRUE(writeFile(docRoot / ("f/" + sha256Hex(kNewBuild)), kNewBuild));
        ASSERT_TRUE(server.start());
        manifest.ok = true;
        manifest.cdn = server.baseUrl();
        manifest.launcherSha256 = sha256Hex(kNewBuild);
    }
    void TearDown() override {
        // Background download threads are joined before the server stops, so none of them is still
        // mid-request when it goes away.
        http::joinDownloadThreads();
        server.stop();
        platform::setCurrentDirectory(savedCwd);
    }

    // The files beside the launcher, as "name=content" (folders as "name/").
    std::vector<std::string> folder() {
        std::vector<std::string> entries;
        for (const auto& e : std::filesystem::directory_iterator(game.path())) {
            const std::string name = e.path().filename().string();
            entries.push_back(e.is_directory() ? name + "/" : name + "=" + readFile(e.path().string()));
        }
        // Sorted so that snapshots taken before and after a call compare equal regardless of
        // directory iteration order.
        std::sort(entries.begin(), entries.end());
        return entries;
    }

    TempDir game, docRoot;
    // docRoot is declared before server, and game before runningFrom, so each initializer reads a
    // member that is already constructed.
    NginxServer server{docRoot.path()};
    std::string savedCwd, launcher;
    RunningLauncherPath runningFrom{game / kLauncherName};
    patchcore::Manifest manifest;
};

TEST_F(LauncherSelfUpdateTest, SwapsTheBuildsAndRestartsTheNewOneWithUpdated) {
    // Permissions of a shared install, which the new build keeps: everyone may start it.
    // (Windows has no such bits: one round there, without them.)
    const std::vector<mode_t> modes = posixModesAndLinks() ? std::vector<mode_t>{0755, 0700} : std::vector<mode_t>{0};
    for (const mode_t mode : modes) {
        SCOPED_TRACE(mode);
        ASSERT_TRUE(writeFile(launcher, kOldBuild));
        if (mode) {
            ASSERT_EQ(chmod(launcher.c_str(), mode), 0);
        }
        // Removed each round so the wait below sees this round's restart and not the previous
        // one's.
        std::filesystem::remove(game / "restarted.txt");
        StderrCapture log;
        ASSERT_TRUE(desktop::selfUpdate(manifest));
        EXPECT_EQ(readFile(launcher), kNewBuild);
        EXPECT_EQ(readFile(launcher + ".old"), kOldBuild);
        EXPECT_FALSE(pathExists(launcher + ".new"));
        if (mode) {
            struct stat st {};
            ASSERT_EQ(stat(launcher.c_str(), &st), 0);
            // 07777 keeps the permission, setuid/setgid and sticky bits and drops the file-type
            // bits, so 0755 must come back exactly as 0755.
            EXPECT_EQ(st.st_mode & 07777, mode);
        }
        ASSERT_TRUE(waitUntil([&] { return readFile(game / "restarted.txt") == "--updated\n"; }));
        // The log names each build by the first 12 hex characters of its digest, the running build
        // first.
        const std::string current = sha256Hex(kOldBuild).substr(0, 12), next = sha256Hex(kNewBuild).substr(0, 12);
        EXPECT_NE(log.text().find("[Launcher] self-update: " + current + " -> " + next + "\n"), std::string::npos);
    }
}

TEST_F(LauncherSelfUpdateTest, ALauncherWithoutItsRunBitStillStartsTheNewBuild) {
    ASSERT_TRUE(desktop::selfUpdate(manifest));
    EXPECT_EQ(readFile(launcher), kNewBuild);
    // The running build had no run bit (written by this test); the launcher gives the
    // new one its owner's run bit before the start.
    ASSERT_TRUE(waitUntil([&] { return readFile(game / "restarted.txt") == "--updated\n"; }));
}

TEST_F(LauncherSelfUpdateTest, NothingHappensWithoutADifferentDigest) {
    const std::vector<std::string> before = folder();
    // noBlock has no launcher digest and same names the build already running. unreadable is left
    // valid, but it runs after the running path points at a file that does not exist, so no
    // current digest can be taken.
    patchcore::Manifest noBlock = manifest, same = manifest, unreadable = manifest;
    noBlock.launcherSha256.clear();
    same.launcherSha256 = sha256Hex(kOldBuild);
    EXPECT_FALSE(desktop::selfUpdate(noBlock));
    EXPECT_FALSE(desktop::selfUpdate(same));
    desktop::setRunningLauncherPath(game / "missing");
    EXPECT_FALSE(desktop::selfUpdate(unreadable));
    EXPECT_EQ(folder(), before);
    // An empty access log shows that none of the three cases sent a request.
    EXPECT_TRUE(server.accessLog().empty());
}

TEST_F(LauncherSelfUpdateTest, AFailedDownloadKeepsTheRunningBuild) {
    // An upper-case copy of the published digest, which differs from the lower-case object name
    // under f/.
    std::string upper = manifest.launcherSha256;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::vector<std::string> before = folder();
    for (const std::string& digest : {upper, sha256Hex("not published")}) {
        patchcore::Manifest m = manifest;
        m.launcherSha256 = digest;
        StderrCapture log;
        EXPECT_FALSE(desktop::selfUpdate(m));
        EXPECT_NE(log.text().find("[Launcher] self-update indirme fail — mevcut launcher ile devam"), std::string::npos);
        EXPECT_EQ(folder(), before);
    }
    // At least one of the two cases reached the server.
    EXPECT_FALSE(server.accessLog().empty());
}

TEST_F(LauncherSelfUpdateTest, ALauncherThatCannotBeMovedStaysAndTheNewBuildGoes) {
    // A folder in the way of the ".old" name makes the first move fail.
    ASSERT_TRUE(writeFile(launcher + ".old/keep", "x"));
    StderrCapture log;
    EXPECT_FALSE(desktop::selfUpdate(manifest));
    EXPECT_NE(log.text().find("[Launcher] self rename fail ("), std::string::npos) << log.text();
    // Only the blocking folder and the untouched old build remain; no ".new" copy is left behind.
    EXPECT_EQ(folder(), (std::vector<std::string>{kLauncherName + ".old/", kLauncherName + "=" + kOldBuild}));
}

}  // namespace
