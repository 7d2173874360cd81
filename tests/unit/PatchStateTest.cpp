// patch_state.txt: what loads from a given text and the exact bytes a save writes.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <sstream>

#include "PatchCore/PatchRun.h"
#include "PatchCore/PatchState.h"
#include "Platform/FileSystem.h"
#include "support/TestSupport.h"

using namespace kelmarn::patchcore;
using kelmarn::test::folderInTheWayReason;
using kelmarn::test::logLines;
using kelmarn::test::pathExists;
using kelmarn::test::readFile;
using kelmarn::test::sha256Hex;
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

// The file is written in blocks of about 64 KiB: a cache of many of them holds every
// line once, whole and in order, across the block boundaries.
TEST(PatchStateFile, ALargeCacheIsWrittenWholeAcrossBlocks) {
    TempDir root;
    PatchState state;
    std::string expected;
    for (int i = 0; i < 3000; ++i) {
        char path[32];
        std::snprintf(path, sizeof(path), "d%02d/file%05d.dat", i / 100, i);
        const std::string digest(64, static_cast<char>('a' + i % 26));
        state[path] = {digest, i * 7, 1700000000000000000 + i};
        expected += digest + "\t" + std::to_string(i * 7) + "\t" + std::to_string(1700000000000000000 + i) + "\t" + path + "\n";
    }
    ASSERT_GT(expected.size(), 4u * 65536u);
    savePatchState(root.path(), state);
    EXPECT_EQ(readFile(root / kPatchStateFileName), expected);
    EXPECT_FALSE(pathExists(root / "patch_state.txt.new"));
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

TEST(PatchStateFile, ReadingInBlocksGivesWhatTheWholeTextGives) {
    // The patch run reads the file in blocks of 256 KiB: a line cut by a block's end, a
    // CR LF split between two blocks and a line longer than a block read as in one piece.
    std::mt19937 rng(15);
    auto lineOf = [&](size_t pathLength, const char* end) {
        std::string path(pathLength, 'p');
        for (char& c : path) c = static_cast<char>('a' + rng() % 26);
        if (rng() % 50 == 0) path[pathLength / 2] = '\t';
        return std::string(64, static_cast<char>('0' + rng() % 10)) + "\t" + std::to_string(rng() % 100000) + "\t" +
               std::to_string(static_cast<int64_t>(rng())) + "\t" + path + end;
    };
    std::string text;
    while (text.size() < 262144 - 300) text += lineOf(10 + rng() % 60, rng() % 3 ? "\n" : "\r\n");
    // A line whose CR ends the first block and whose LF starts the second.
    text += lineOf(262143 - text.size() - 64 - 1 - 5 - 1 - 10 - 1, "\r\n").replace(65, 5, "12345").replace(71, 10, "1234567890");
    ASSERT_EQ(text[262143], '\r');
    ASSERT_EQ(text[262144], '\n');
    text += lineOf(300000, "\n");
    text += "bad line without tabs\n\n\t1\t2\tno-digest\nh\t1\t2\t\n";
    while (text.size() < 900000) text += lineOf(10 + rng() % 60, rng() % 3 ? "\n" : "\r\n");
    text += "h\t1\t2\tthe last line has no line feed";

    TempDir root;
    ASSERT_TRUE(writeFile(root / kPatchStateFileName, text));
    PatchState read;
    ASSERT_TRUE(readPatchStateLines(root.path(), [&](const PatchStateLine& line) {
        read[std::string(line.path)] = {std::string(line.sha256), line.size, line.lastWriteTime};
    }));
    const PatchState whole = parsePatchStateText(text);
    EXPECT_EQ(read.size(), whole.size());
    EXPECT_TRUE(describe(read) == describe(whole));

    // No file: no lines. A folder in its place cannot be read.
    TempDir empty;
    size_t lines = 0;
    EXPECT_TRUE(readPatchStateLines(empty.path(), [&](const PatchStateLine&) { ++lines; }));
    ASSERT_TRUE(writeFile(empty / (std::string(kPatchStateFileName) + "/x"), ""));
    EXPECT_FALSE(readPatchStateLines(empty.path(), [&](const PatchStateLine&) { ++lines; }));
    EXPECT_EQ(lines, 0u);
}

TEST(PatchStateFile, ACheckKeepsEntriesItDidNotVerifyAndDropsUnlistedPaths) {
    // The patch run holds one entry per listed file. What it writes must be what a map
    // of every line, changed where the run verified a file and cut to the listed paths,
    // would give.
    TempDir root;
    ASSERT_TRUE(writeFile(root / "a.txt", "A"));
    ASSERT_TRUE(writeFile(root / "b.txt", "BB"));
    const auto info = [&](const char* name) { return kelmarn::platform::statPath(root / name); };
    const std::string shaA = sha256Hex("A"), shaB = sha256Hex("BB");
    Manifest m;
    m.ok = true;
    m.files = {ManifestFile{"b.txt", shaB, 2}, ManifestFile{"a.txt", shaA, 1}, ManifestFile{"skipped.txt", "m-new", 5},
               ManifestFile{"a.txt", shaA, 1}};
    const std::string aLine = shaA + "\t1\t" + std::to_string(info("a.txt").mtimeNs) + "\ta.txt\n";
    const std::string bLine = shaB + "\t2\t" + std::to_string(info("b.txt").mtimeNs) + "\tb.txt\n";
    const struct {
        const char* name;
        std::string cache;
        std::string saved;  // empty: the file is left as it was
    } cases[] = {
        {"every listed file vouched for: not rewritten", aLine + bLine, ""},
        {"an unlisted path goes, an unverified entry stays with its own digest",
         aLine + bLine + "m-old\t9\t9\tskipped.txt\nh\t1\t1\tunlisted.txt\n", aLine + bLine + "m-old\t9\t9\tskipped.txt\n"},
        {"a stale entry is refreshed in place, the last line for a path counts",
         "x\t1\t1\ta.txt\n" + aLine + "old\t2\t7\tb.txt\n" + "m-old\t9\t9\tskipped.txt\n",
         aLine + bLine + "m-old\t9\t9\tskipped.txt\n"},
        {"no cache: every file present is hashed and written", "", aLine + bLine},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(writeFile(root / kPatchStateFileName, c.cache));
        // The skipped file is neither checked nor fetched: its entry is one the run did not verify.
        const PatchResult r = runPatch(m, PatchOptions{root.path(), false, {"SKIPPED.TXT"}, nullptr});
        EXPECT_EQ(r.updated + r.failed, 0) << c.name;
        EXPECT_EQ(readFile(root / kPatchStateFileName), c.saved.empty() ? c.cache : c.saved) << c.name;
    }
}
