// The game's settings and language files, and the resolution list.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "DesktopLauncher/GameSettings.h"
#include "Platform/Process.h"
#include "support/ScopedOverrides.h"
#include "support/TestSupport.h"

using namespace kelmarn;
using namespace kelmarn::test;

namespace {

class GameSettingsTest : public ::testing::Test {
protected:
    // Each test runs with its own temporary folder as the current directory, because the settings
    // paths are relative. TearDown goes back to the saved one.
    void SetUp() override {
        savedCwd = platform::currentDirectory();
        ASSERT_TRUE(platform::setCurrentDirectory(dir.path()));
    }
    void TearDown() override { platform::setCurrentDirectory(savedCwd); }

    TempDir dir;
    std::string savedCwd;
};

// The key ends at the first blank. Blanks before the key and after the value are dropped, but
// inner ones are kept; for example " \t KEY \t a b\tc \t" gives KEY and "a b\tc". A line with no
// value after the key is refused.
TEST(ConfigLineTest, SplitsKeyAndValueByTheFileSyntax) {
    struct Case {
        const char* line;
        bool ok;
        const char* key;
        const char* value;
    } cases[] = {
        {"WIDTH 1280", true, "WIDTH", "1280"},
        {"# note", true, "#", "note"},
        {"HEIGHT\t720  ", true, "HEIGHT", "720"},
        {" \t KEY \t a b\tc \t", true, "KEY", "a b\tc"},
        {"WIDTH", false, "", ""},
        {"WIDTH  \t ", false, "", ""},
        {"", false, "", ""},
        {" \t ", false, "", ""},
    };
    for (const Case& c : cases) {
        // The outputs are checked only when parsing succeeds.
        std::string key = "unchanged", value = "unchanged";
        EXPECT_EQ(desktop::parseConfigLine(c.line, key, value), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(key, c.key) << c.line;
            EXPECT_EQ(value, c.value) << c.line;
        }
    }
}

TEST_F(GameSettingsTest, RewritesOnlyTheFirstLineOfTheKeyAndEndsEveryLineWithCrLf) {
    // Mixed line ends, a second WIDTH, a blank line and a lower-case width check that only the
    // first exact-case match is rewritten.
    writeFile("config/config.cfg", "WIDTH 1280\n# note\r\nHEIGHT\t720  \nWIDTH 800\n\nwidth 640");
    // Reading strips \n and \r\n but keeps other trailing blanks.
    EXPECT_EQ(desktop::readConfigLines(),
              (std::vector<std::string>{"WIDTH 1280", "# note", "HEIGHT\t720  ", "WIDTH 800", "", "width 640"}));

    ASSERT_TRUE(desktop::setConfigValue("WIDTH", "1920"));
    // The rewritten line becomes the key, four tabs and the value. Every other line keeps its text
    // and gains CRLF, including the last line, which had no line end.
    EXPECT_EQ(readFile("config/config.cfg"),
              "WIDTH\t\t\t\t1920\r\n# note\r\nHEIGHT\t720  \r\nWIDTH 800\r\n\r\nwidth 640\r\n");
}

TEST_F(GameSettingsTest, AppendsWhenNoSettingsLineHoldsTheKeyAndCreatesTheFolder) {
    // With no file, reading gives no lines, and setting a value creates config/ and the file.
    EXPECT_TRUE(desktop::readConfigLines().empty());
    ASSERT_TRUE(desktop::setConfigValue("GAMMA", "3"));
    EXPECT_EQ(readFile("config/config.cfg"), "GAMMA\t\t\t\t3\r\n");

    // A key alone on its line is no settings line, so the value goes to a new one.
    writeFile("config/config.cfg", "WIDTH\nMAX_FPS 60");
    ASSERT_TRUE(desktop::setConfigValue("WIDTH", "1024"));
    EXPECT_EQ(readFile("config/config.cfg"), "WIDTH\r\nMAX_FPS 60\r\nWIDTH\t\t\t\t1024\r\n");
}

TEST_F(GameSettingsTest, RefusesKeysAndValuesTheFileCannotHold) {
    const std::string original = "WIDTH 1280\r\n";
    writeFile("config/config.cfg", original);
    // Refused: a line break or NUL in the key or value, a key that is empty or has a blank inside,
    // and a value that is empty or all blanks. Each of the nine is logged once, and the file stays
    // untouched.
    const std::pair<std::string, std::string> refused[] = {
        {"WIDTH\nHEIGHT", "1"}, {"WIDTH", "1\r\nHEIGHT 2"}, {"WIDTH", std::string("1\0" "2", 3)},
        {std::string("W\0", 2), "1"}, {"MY KEY", "1"}, {"MY\tKEY", "1"}, {"", "1"},
        // A key without a value is no settings line: it would read back as nothing (or as
        // an older line of the same key) while the log said it was set.
        {"WIDTH", ""}, {"WIDTH", " \t "},
    };
    StderrCapture log;
    for (const auto& [key, value] : refused) EXPECT_FALSE(desktop::setConfigValue(key, value)) << key;
    EXPECT_EQ(readFile("config/config.cfg"), original);
    const std::string text = log.text();
    // Nine line feeds means one log line per refusal and nothing more.
    EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 9) << text;
    EXPECT_EQ(logLines(text, "ERR", "[Launcher] config set reddedildi (dosyaya yazilamaz): "), 9u) << text;
    // No refusal may log a successful set.
    EXPECT_EQ(text.find("config set WIDTH="), std::string::npos) << text;
}

TEST_F(GameSettingsTest, LanguageIsTheFirstWordOrEnglish) {
    // A missing or empty language.cvt gives "en"; otherwise the first blank-separated word is
    // used.
    EXPECT_EQ(desktop::readLanguage(), "en");
    writeFile("language.cvt", "");
    EXPECT_EQ(desktop::readLanguage(), "en");
    writeFile("language.cvt", "  de  fr");
    EXPECT_EQ(desktop::readLanguage(), "de");
    desktop::writeLanguage("tr");
    // The code is written followed by a single \n.
    EXPECT_EQ(readFile("language.cvt"), "tr\n");
    EXPECT_EQ(desktop::readLanguage(), "tr");
}

TEST_F(GameSettingsTest, AFullDiskLeavesThePreviousFilesWholeAndTheWriteFails) {
    FullDisk disk(dir / "disk");
    ASSERT_TRUE(disk.mounted()) << disk.error();
    // Locals are destroyed in reverse order, so this leaves the small disk before FullDisk
    // unmounts it.
    WorkingDirectory inDisk(dir / "disk");  // left before the disk goes
    ASSERT_TRUE(inDisk.ok());
    // Settings that fill a block of the disk, so that the new file needs one more.
    std::string config = "WIDTH 1280\r\nHEIGHT 720\r\n";
    // The lines are about 50 bytes each and grow the settings past 4000 bytes, so a rewritten copy
    // with a 200-byte value needs more room than the full disk has.
    for (int i = 0; config.size() < 4000; ++i) config += "KEY" + std::to_string(i) + " " + std::string(40, 'v') + "\r\n";
    writeFile("config/config.cfg", config);
    writeFile("language.cvt", "de\n");
    // The disk is filled after both files are written, so they stay intact and no free block is
    // left for a new copy.
    ASSERT_TRUE(disk.fill());

    StderrCapture log;
    EXPECT_FALSE(desktop::setConfigValue("TITLE", std::string(200, 't')));
    EXPECT_FALSE(desktop::writeLanguage("tr"));
    // Both writes must fail without touching the old files or leaving .new files behind. Each logs
    // the disk-full wording with its key or value.
    EXPECT_EQ(readFile("config/config.cfg"), config);
    EXPECT_EQ(readFile("language.cvt"), "de\n");
    EXPECT_FALSE(pathExists("config/config.cfg.new"));
    EXPECT_FALSE(pathExists("language.cvt.new"));
    const std::string text = log.text();
    EXPECT_NE(text.find("[Launcher] config yazilamadi (" + diskFullReason() + "): TITLE=ttt"), std::string::npos) << text;
    EXPECT_NE(text.find("[Launcher] dil dosyasi yazilamadi (" + diskFullReason() + "): tr"), std::string::npos) << text;
    // Neither success message may appear.
    EXPECT_EQ(text.find("config set"), std::string::npos) << text;
    EXPECT_EQ(text.find("dil = "), std::string::npos) << text;
}

TEST(ResolutionTest, KeepsLargeTrueColourModesOncePerSizeInOrder) {
    // Only 32-bit modes of at least 1024 wide and 720 high are kept, each size once, sorted by
    // width and then height. 16-bit 1280×1024, 800×600, 1280×719 and 1023×768 are dropped.
    const std::vector<platform::DisplayMode> modes = {
        {1920, 1080, 32}, {1280, 1024, 16}, {1280, 1024, 32}, {1920, 1080, 32},  // 60 Hz and 144 Hz
        {1280, 720, 32},  {1024, 768, 32},  {800, 600, 32},   {1280, 719, 32},  {1023, 768, 32},
    };
    const std::vector<desktop::Resolution> expected = {{1024, 768}, {1280, 720}, {1280, 1024}, {1920, 1080}};
    EXPECT_EQ(desktop::filterResolutions(modes), expected);
    // A 24-bit mode is dropped even when its size is large enough.
    EXPECT_TRUE(desktop::filterResolutions({{2560, 1440, 24}}).empty());
}

}  // namespace
