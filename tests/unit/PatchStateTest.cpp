// patch_state.txt: what loads from a given text and the exact bytes a save writes.
#include <gtest/gtest.h>

#include <sstream>

#include "PatchCore/PatchState.h"
#include "support/TestSupport.h"

using namespace kelmarn::patchcore;
using kelmarn::test::folderInTheWayReason;
using kelmarn::test::logLines;
using kelmarn::test::readFile;
using kelmarn::test::StderrCapture;
using kelmarn::test::TempDir;
using kelmarn::test::writeFile;

namespace {

std::string describe(const PatchState& state) {
    std::ostringstream s;
    for (const auto& [path, e] : state) s << "[" << path << "]=" << e.sha256 << "," << e.size << "," << e.lastWriteTime << ";";
    return s.str();
}

}  // namespace

TEST(PatchStateFile, LoadsLinesByTheirTabs) {
    const struct {
        const char* name;
        std::string text;
        std::string expected;
    } cases[] = {
        {"missing file", "", ""},
        {"LF and CR LF lines, last line without end", "h1\t1\t2\ta\r\nh2\t3\t4\tb\nh3\t5\t6\tc",
         "[a]=h1,1,2;[b]=h2,3,4;[c]=h3,5,6;"},
        {"a path keeps its tabs and spaces", "h\t1\t2\tdir/with\ttab and space\n", "[dir/with\ttab and space]=h,1,2;"},
        {"the last line for a path wins", "old\t1\t1\tp\nnew\t2\t2\tp\n", "[p]=new,2,2;"},
        {"numbers: sign, white space, junk, nothing",
         "h\t-1\t+5\ta\nh\t 7x\tz\tb\nh\t\t\tc\n",
         "[a]=h,-1,5;[b]=h,7,0;[c]=h,0,0;"},
        {"numbers past 64 bits saturate", "h\t99999999999999999999\t-99999999999999999999\tp\n",
         "[p]=h,9223372036854775807,-9223372036854775808;"},
        {"malformed lines are skipped",
         "\n\r\nh\t1\t2\n\t1\t2\tno-digest\nh\t1\t2\t\nh\t1\t2\t\r\nok\t1\t2\tp\n",
         "[p]=ok,1,2;"},
    };
    for (const auto& c : cases) {
        TempDir root;
        if (!c.text.empty()) {
            ASSERT_TRUE(writeFile(root / kPatchStateFileName, c.text));
        }
        EXPECT_EQ(describe(loadPatchState(root.path())), c.expected) << c.name;
    }
}

TEST(PatchStateFile, SavesSortedByBytesAndReadsBack) {
    TempDir root;
    PatchState state;
    state["z.txt"] = {"h3", -1, 0};
    state["B/x"] = {"h1", 10, -5};
    state["\xC3\xA4.txt"] = {"h4", 1, 1700000000123456789};  // UTF-8 sorts after ASCII
    state["a b\tc"] = {"h2", 0, 2};
    savePatchState(root.path(), state);
    EXPECT_EQ(readFile(root / kPatchStateFileName),
              "h1\t10\t-5\tB/x\n"
              "h2\t0\t2\ta b\tc\n"
              "h3\t-1\t0\tz.txt\n"
              "h4\t1\t1700000000123456789\t\xC3\xA4.txt\n");
    EXPECT_EQ(describe(loadPatchState(root.path())), describe(state));

    savePatchState(root.path(), PatchState());
    EXPECT_EQ(readFile(root / kPatchStateFileName), "");
}

TEST(PatchStateFile, UnwritableFileIsLoggedAndKeepsNothingHalfDone) {
    TempDir root;
    StderrCapture log;
    savePatchState(root / "missing-folder", PatchState{{"p", {"h", 1, 2}}});
    EXPECT_EQ(logLines(log.text(), "ERR", "[PatchCore] state yazilamadi: " + root.path() + "/missing-folder/patch_state.txt\n"),
              1u)
        << log.text();
}

TEST(PatchStateFile, AFailedSaveKeepsTheOldCacheWholeAndSaysWhy) {
    TempDir root;
    const PatchState old{{"a.txt", {"h1", 1, 2}}, {"b.txt", {"h2", 3, 4}}};
    savePatchState(root.path(), old);
    const std::string before = readFile(root / kPatchStateFileName);
    // The new cache cannot be written beside the old one.
    ASSERT_TRUE(writeFile(root / "patch_state.txt.new/blocker", "x"));
    StderrCapture log;
    savePatchState(root.path(), PatchState{{"c.txt", {"h3", 5, 6}}});
    EXPECT_EQ(readFile(root / kPatchStateFileName), before);
    EXPECT_NE(log.text().find("] [PatchCore] state yazilamadi: " + root.path() + "/patch_state.txt\n"),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("] [PatchCore] neden: " + folderInTheWayReason() + "\n"), std::string::npos) << log.text();
}
