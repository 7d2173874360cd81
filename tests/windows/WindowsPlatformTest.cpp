// The Windows backend's files and processes, built for Windows and run under Wine:
// names outside ASCII, sizes and offsets past 4 GiB, replacement in one step, the whole
// module path, and a child process with the game's command line.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <thread>

#include "Platform/FileSystem.h"
#include "Platform/Process.h"
#include "support/TestSupport.h"

using namespace kelmarn::test;
namespace platform = kelmarn::platform;

namespace {

constexpr int64_t kGiB = 1024LL * 1024 * 1024;

TEST(WindowsPlatformTest, NamesOutsideAsciiArriveAsWritten) {
    TempDir dir;
    const std::string name = "\xc5\x9f\x61rk\xc4\xb1 \xe2\x80\x94 m\xc3\xbczik.txt";  // "şarkı — müzik.txt"
    ASSERT_TRUE(platform::createDirectories(dir / "Data Files/\xc3\xa7" "ok"));
    const std::string path = dir / ("Data Files/\xc3\xa7" "ok/" + name);
    platform::BinaryFile file;
    ASSERT_TRUE(file.open(path, platform::BinaryFile::Mode::CreateFresh)) << platform::lastErrorText();
    ASSERT_EQ(file.write("song", 4), 4u);
    ASSERT_TRUE(file.close());

    std::vector<std::string> names;
    ASSERT_TRUE(platform::listDirectory(dir / "Data Files/\xc3\xa7" "ok", &names));
    EXPECT_EQ(names, std::vector<std::string>{name});
    EXPECT_EQ(platform::statPath(path).size, 4);
    EXPECT_TRUE(platform::fileExists(path));
    ASSERT_TRUE(platform::renameFile(path, path + ".moved"));
    EXPECT_FALSE(platform::fileExists(path));
    EXPECT_TRUE(platform::removeFile(path + ".moved"));
    EXPECT_FALSE(platform::removeFile(path + ".moved"));
    EXPECT_FALSE(platform::lastErrorText().empty());
}

TEST(WindowsPlatformTest, SizesAndOffsetsPastFourGibibytes) {
    TempDir dir;
    const std::string path = dir / "big.pak";
    const int64_t size = 5 * kGiB + 123;
    const int64_t at = 4 * kGiB + 7;  // past what 32 bits hold
    {
        platform::BinaryFile file;
        ASSERT_TRUE(file.open(path, platform::BinaryFile::Mode::CreateFresh));
        ASSERT_TRUE(file.resize(size)) << platform::lastErrorText();
        ASSERT_TRUE(file.seek(at));
        ASSERT_EQ(file.write("far", 3), 3u);
        ASSERT_TRUE(file.close());
    }
    const platform::FileInfo info = platform::statPath(path);
    EXPECT_EQ(info.size, size);
    // The last write time in nanoseconds since 1970, not cut to 32 bits.
    const int64_t now = static_cast<int64_t>(std::time(nullptr)) * 1000000000LL;
    EXPECT_LT(std::llabs(info.mtimeNs - now), 3600LL * 1000000000LL) << info.mtimeNs;

    platform::BinaryFile file;
    ASSERT_TRUE(file.open(path, platform::BinaryFile::Mode::Read));
    ASSERT_TRUE(file.seek(at));
    char back[3] = {};
    EXPECT_EQ(file.read(back, 3), 3u);
    EXPECT_EQ(std::string(back, 3), "far");
    EXPECT_TRUE(file.sync()) << platform::lastErrorText();  // a read handle flushes too
    EXPECT_TRUE(file.close());
    EXPECT_TRUE(platform::removeFile(path));
}

TEST(WindowsPlatformTest, ReplacementIsWholeAndLeavesNoSibling) {
    TempDir dir;
    const std::string path = dir / "patch_state.txt";
    ASSERT_TRUE(writeFile(path, "old"));
    // Windows cannot replace a file that another handle holds open: the old file stays
    // whole, the sibling goes, and the reason is kept.
    {
        platform::BinaryFile reader;
        ASSERT_TRUE(reader.open(path, platform::BinaryFile::Mode::Read));
        EXPECT_FALSE(platform::replaceFileContents(path, "while open"));
        EXPECT_EQ(platform::lastErrorCode(), 5u);  // ERROR_ACCESS_DENIED
    }
    EXPECT_EQ(readFile(path), "old");
    EXPECT_FALSE(pathExists(path + ".new"));
    ASSERT_TRUE(platform::replaceFileContents(path, "new contents")) << platform::lastErrorText();
    EXPECT_EQ(readFile(path), "new contents");
    EXPECT_FALSE(pathExists(path + ".new"));
    EXPECT_TRUE(platform::syncFileSystem(dir.path()));
    // A folder in the way of the sibling: the old file stays as it was.
    ASSERT_TRUE(platform::createDirectories(path + ".new/inside"));
    EXPECT_FALSE(platform::replaceFileContents(path, "lost"));
    EXPECT_EQ(readFile(path), "new contents");
}

TEST(WindowsPlatformTest, TheModulePathIsWholeAndTheWorkingFolderFollows) {
    const std::string self = platform::modulePath();
    ASSERT_FALSE(self.empty());
    EXPECT_EQ(self.substr(self.size() - 4), ".exe") << self;
    EXPECT_TRUE(platform::fileExists(self));
    TempDir dir;
    const std::string before = platform::currentDirectory();
    ASSERT_TRUE(platform::setCurrentDirectory(dir.path()));
    ASSERT_TRUE(writeFile("here.txt", "x"));
    EXPECT_TRUE(pathExists(dir / "here.txt"));
    ASSERT_TRUE(platform::setCurrentDirectory(before));
    EXPECT_FALSE(platform::setCurrentDirectory(dir / "missing"));
}

TEST(WindowsPlatformTest, AChildStartsWithTheQuotedNameAndIsReapedOnce) {
    TempDir dir;
    const std::string game = dir / "kelmarn.exe";
    ASSERT_TRUE(writeFile(game, readFile(std::string(KELMARN_BIN_DIR) + "/StandInGame.exe")));
    const platform::SpawnResult started = platform::spawnProcess(game, {"kelmarn.exe", "--game"}, true);
    ASSERT_TRUE(started.ok) << started.error;
    ASSERT_TRUE(waitUntil([&] { return !readFile(dir / "game-runs.txt").empty(); }));
    EXPECT_EQ(readFile(dir / "game-cmdlines.txt"), "\"kelmarn.exe\" --game\n");
    EXPECT_EQ(platform::pollProcess(started.pid), platform::ProcessPoll::Running);
    ASSERT_TRUE(writeFile(dir / "release-all", ""));
    EXPECT_TRUE(waitUntil([&] { return platform::pollProcess(started.pid) == platform::ProcessPoll::Ended; }));
    EXPECT_EQ(platform::pollProcess(started.pid), platform::ProcessPoll::Failed);  // reaped: no longer known

    const platform::SpawnResult missing = platform::spawnProcess(dir / "absent.exe", {"absent.exe", "--game"}, true);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, 2u);  // ERROR_FILE_NOT_FOUND
}

}  // namespace
