// kelmarn-publish: what it writes for a release, and what it refuses to publish.
#include <gtest/gtest.h>

#include "PatchCore/Manifest.h"
#include "support/ReleasePublisher.h"
#include "support/TestSupport.h"

using namespace kelmarn::test;
using namespace kelmarn::patchcore;

// Runs the release publisher over throwaway release folders and checks its output. publishRelease
// and runPublisher drive it with command-line arguments; runPublisher returns the exit code and
// fills in the text it printed. The first test reads the written manifest2.json back with
// parseManifestText and finds every object under f/ by its SHA-256. The second shows that player
// defaults are listed only on request. The last walks a table of inputs that the publisher must
// reject with exit code 2, an error line and no manifest.
TEST(PatchPublish, WritesAManifestTheLauncherReadsBackAndEveryObject) {
    TempDir release, out, side;
    ASSERT_TRUE(writeFile(release / "kelmarn.exe", "game"));
    // A plain file whose name equals a platform key must still be listed as a file.
    ASSERT_TRUE(writeFile(release / "windows", "a file named like the platform block"));
    ASSERT_TRUE(writeFile(release / "mac/only.bin", "not for us"));
    ASSERT_TRUE(writeFile(release / "data/both.bin", "for everyone"));
    // The launcher build lives outside the release folder and reaches the manifest only through
    // --launcher.
    ASSERT_TRUE(writeFile(side / "KelmarnLauncher", "launcher build"));
    publishRelease(release.path(), out.path(),
                   {"--version", "1.4", "--build", "2147483647", "--cdn", "https://cdn.test/k/", "--entry", "kelmarn.exe",
                    "--launcher", side / "KelmarnLauncher", "--launcher-version", "1.0.2", "--version-code", "140",
                    "--minimum-version-code", "120", "--version-name", "1.4 beta", "--remove", "old.pak", "--remove",
                    "Old Folder/x.dat", "--exclude", "mac/=windows,linux", "--exclude", "data/both.bin=linux"});

    const Manifest m = parseManifestText(readFile(out / "manifest2.json"));
    EXPECT_TRUE(m.ok);
    EXPECT_EQ(m.version, "1.4");
    // 2147483647 is the largest 32-bit signed value, and it is read back unchanged.
    EXPECT_EQ(m.build, 2147483647);
    EXPECT_EQ(m.cdn, "https://cdn.test/k/");
    EXPECT_EQ(m.entry, "kelmarn.exe");
    EXPECT_EQ(m.launcherVersion, "1.0.2");
    EXPECT_EQ(m.launcherSha256, sha256Hex("launcher build"));
    // 14 is the length of "launcher build".
    EXPECT_EQ(m.launcherSize, 14);
    EXPECT_EQ(m.versionName, "1.4 beta");
    EXPECT_EQ(m.versionCode, 140);
    EXPECT_EQ(m.minimumVersionCode, 120);
    EXPECT_EQ(m.removes, (std::vector<std::string>{"old.pak", "Old Folder/x.dat"}));
    // The files read back come in path order: data/both.bin, kelmarn.exe, then windows;
    // mac/only.bin is not among them.
    ASSERT_EQ(m.files.size(), 3u);
    EXPECT_EQ(m.files[0].path, "data/both.bin");
    EXPECT_EQ(m.files[1].path, "kelmarn.exe");
    EXPECT_EQ(m.files[2].path, "windows");
    EXPECT_EQ(m.files[2].sha256, sha256Hex("a file named like the platform block"));
    // 36 is the length of the platform-named file's content.
    EXPECT_EQ(m.files[2].size, 36);
    // Every content has its object under f/, including the excluded ones and the launcher build.
    for (const char* content : {"game", "not for us", "for everyone", "launcher build"}) {
        EXPECT_EQ(readFile(out / ("f/" + sha256Hex(content))), content);
    }
    // The manifest is written through a .part file, which must be gone afterwards.
    EXPECT_FALSE(pathExists(out / "manifest2.json.part"));
}

TEST(PatchPublish, ShipsPlayerDefaultsOnlyWhenAskedTo) {
    TempDir release, out;
    ASSERT_TRUE(writeFile(release / "config/config.cfg", "resolution 1024x768\n"));
    // config/config.cfg and language.cvt are player defaults, which the last test shows are
    // refused without the flag.
    ASSERT_TRUE(writeFile(release / "language.cvt", "tr"));
    std::string output;
    ASSERT_EQ(runPublisher({"--release", release.path(), "--out", out.path(), "--allow-player-defaults"}, &output), 0)
        << output;
    const std::string manifest = readFile(out / "manifest2.json");
    EXPECT_NE(manifest.find("\"config/config.cfg\""), std::string::npos);
    EXPECT_NE(manifest.find("\"language.cvt\""), std::string::npos);
}

TEST(PatchPublish, RefusesWhatTheLauncherWouldMisreadOrMishandle) {
    // Each case lists release files, extra arguments and a phrase its error message must contain.
    const struct {
        const char* name;
        std::vector<std::string> files;
        std::vector<std::string> args;
        const char* error;
    } cases[] = {
        {"backslash in a file name", {"a\\b.txt"}, {}, "backslash"},
        {"control byte in a file name", {"a\tb.txt"}, {}, "unsafe release file path"},
        {"quote in a file name", {"say\"hi\".txt"}, {}, "quote"},
        {"two names that differ in case", {"Data.pak", "data.pak"}, {}, "letter case"},
        {"a file that another one's download would overwrite", {"a.pak", "a.pak.tmp"}, {}, "would be overwritten"},
        {"the launcher's own manifest name", {"Manifest2.json"}, {}, "keeps its own"},
        {"the no-patch marker", {"a", "nopatch"}, {}, "keeps its own nopatch"},
        {"the log marker", {"launcher_debug.txt"}, {}, "keeps its own launcher_debug.txt"},
        {"the launcher's log", {"launcher_log.txt"}, {}, "keeps its own launcher_log.txt"},
        {"the player's settings", {"a", "config/config.cfg"}, {}, "config/config.cfg, which the launcher installs only "
                                                                 "for players who have none; pass --allow-player-defaults"},
        {"the player's language", {"language.cvt"}, {}, "--allow-player-defaults"},
        {"a remove entry naming the state cache", {"a"}, {"--remove", "./patch_state.txt"}, "never deletes"},
        {"a remove entry naming the player's settings", {"a"}, {"--remove", "config/config.cfg"}, "never deletes"},
        {"a remove entry naming a release file in another spelling", {"data/a.pak"}, {"--remove", "./data//a.pak"},
         "names a file of the release"},
        {"a remove entry outside the folder", {"a"}, {"--remove", "../x"}, "unsafe --remove path"},
        {"a remove entry with a drive letter", {"a"}, {"--remove", "C:/x"}, "unsafe --remove path"},
        {"a remove entry naming a release file", {"Data/A.pak"}, {"--remove", "data/a.PAK"}, "names a file of the release"},
        {"an exclusion that matches nothing", {"a"}, {"--exclude", "b=linux"}, "matches no file"},
        {"a plain-http object store", {"a"}, {"--cdn", "http://cdn.test/"}, "https://"},
        {"a value the scanner would cut", {"a"}, {"--version", "1\"2"}, "quote"},
        {"a value that repeats a block key", {"a"}, {"--version", "launcher"}, "misread"},
        {"a build number with a sign", {"a"}, {"--build", "-1"}, "whole number"},
        {"an unsafe entry", {"a"}, {"--entry", "/bin/sh"}, "unsafe --entry path"},
    };
    for (const auto& c : cases) {
        TempDir release, out;
        for (const std::string& f : c.files) ASSERT_TRUE(writeFile(release / f, "x")) << f;
        // Release and output folders come first, then the case's extra arguments.
        std::vector<std::string> args = {"--release", release.path(), "--out", out.path()};
        args.insert(args.end(), c.args.begin(), c.args.end());
        std::string output;
        // Exit code 2 marks a refusal; each case must also print the error prefix and its own
        // phrase.
        EXPECT_EQ(runPublisher(args, &output), 2) << c.name << "\n" << output;
        EXPECT_NE(output.find("kelmarn-publish: error: "), std::string::npos) << c.name << "\n" << output;
        EXPECT_NE(output.find(c.error), std::string::npos) << c.name << "\n" << output;
        // A refused release writes no manifest.
        EXPECT_FALSE(pathExists(out / "manifest2.json")) << c.name;
    }
}
