// The release archive that cpack makes, unpacked into a fresh folder as a player would:
// the launcher in it runs and patches that folder against the real server.
#include "e2e/LauncherInstall.h"

#include <filesystem>

#include "support/NginxServer.h"
#include "support/ReleasePublisher.h"

using namespace kelmarn::test;
namespace fs = std::filesystem;

namespace {

// Starts `program` in `workDir` with its output sent to the file `output`, and returns -1 when it
// cannot be started, otherwise what `wait` reports within 300 seconds.
int run(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
        const std::string& output) {
    ChildProcess process;
    if (!process.start(program, args, workDir, {}, output)) return -1;
    return process.wait(std::chrono::seconds(300));
}

}  // namespace

TEST(LauncherPackage, TheArchiveUnpacksIntoAFolderThatPatchesItself) {
    ASSERT_GT(buildPatchPort(), 0) << "configure with scripts/configure-test-build";
    const std::string buildDir = fs::path(KELMARN_BIN_DIR).parent_path().string();
    TempDir scratch, player;
    PatchServer patches;
    // cpack reads the build's own CPackConfig.cmake, one folder above KELMARN_BIN_DIR, and writes
    // its archives into scratch.
    ASSERT_EQ(run("/usr/bin/cpack", {"--config", buildDir + "/CPackConfig.cmake", "-B", scratch.path()},
                  scratch.path(), scratch / "cpack.txt"),
              0)
        << readFile(scratch / "cpack.txt");
    std::string archive;
    for (const auto& e : fs::directory_iterator(scratch.path())) {
        // The length guard stops `size() - 7` from wrapping on short names; for "a.tar.gz" (8
        // characters) the suffix starts at index 1 = 8 - 7. If several archives match, the last
        // one listed wins.
        if (e.path().string().size() > 7 && e.path().string().rfind(".tar.gz") == e.path().string().size() - 7)
            archive = e.path().string();
    }
    ASSERT_NE(archive, "") << readFile(scratch / "cpack.txt");
    EXPECT_NE(fs::path(archive).filename().string().find("KelmarnLauncher-" KELMARN_TEST_VERSION "-"), std::string::npos)
        << archive;
    ASSERT_EQ(run("/bin/tar", {"-xzf", archive, "-C", player.path()}, player.path(), scratch / "tar.txt"), 0)
        << readFile(scratch / "tar.txt");

    std::string folder;
    // The archive is expected to unpack into one top folder, which is taken as the last entry
    // listed.
    for (const auto& e : fs::directory_iterator(player.path())) folder = e.path().string();
    ASSERT_TRUE(fs::is_regular_file(folder + "/KelmarnLauncher")) << folder;
    EXPECT_TRUE(fs::is_regular_file(folder + "/libKelmarnWebView.so"));
    EXPECT_TRUE(fs::is_regular_file(folder + "/kelmarn-launcher.png"));
    EXPECT_NE(readFile(folder + "/kelmarn-launcher.desktop").find("Exec="), std::string::npos);
    EXPECT_FALSE(fs::exists(folder + "/launcher/index.html"));  // a local page would pin every player to it

    writeFile(patches.release / "kelmarn.exe", kStandInGame);
    writeFile(patches.release / "data/world.pak", patternBytes(200000, 3));
    ASSERT_TRUE(patches.publishAndServe());
    ChildProcess launcher;
    fs::create_directories(scratch / "runtime");
    // Started from scratch rather than from the unpacked folder, with empty display variables and
    // a private runtime folder.
    ASSERT_TRUE(launcher.start(folder + "/KelmarnLauncher", {}, scratch.path(),
                               {{"XDG_RUNTIME_DIR", scratch / "runtime"}, {"DISPLAY", ""}, {"WAYLAND_DISPLAY", ""}},
                               scratch / "launcher.txt"));
    EXPECT_EQ(launcher.wait(std::chrono::seconds(120)), 0) << readFile(scratch / "launcher.txt");
    EXPECT_EQ(readFile(folder + "/data/world.pak"), readFile(patches.release / "data/world.pak"));
    EXPECT_TRUE(waitUntil([&] { return pathExists(folder + "/game-runs.txt"); })) << readFile(scratch / "launcher.txt");
    writeFile(folder + "/release-all", "");
}
