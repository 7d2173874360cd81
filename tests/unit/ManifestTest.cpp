// The manifest scanner: which documents it accepts and what it reads from them.
#include <gtest/gtest.h>

#include <cstring>
#include <sstream>

#include "PatchCore/Manifest.h"
#include "PatchCore/PatchRun.h"
#include "support/TestSupport.h"

using namespace kelmarn::patchcore;
using kelmarn::test::logLines;
using kelmarn::test::StderrCapture;

namespace {

// Everything the reader fills, as one line, so a case states its whole outcome.
std::string describe(const Manifest& m) {
    // The ok flag is streamed as a bool, so it prints 1 or 0. Fields the reader never touched
    // print as empty text or 0. This is how a case tells a field that was not read apart from one
    // read as empty.
    std::ostringstream s;
    s << "ok=" << m.ok << " v=" << m.version << " build=" << m.build << " cdn=" << m.cdn << " entry=" << m.entry
      << " launcher=" << m.launcherVersion << "/" << m.launcherSha256 << "/" << m.launcherSize << " files=[";
    // Files print in vector order, so each expected string also fixes the order that merging
    // leaves them in.
    for (const ManifestFile& f : m.files) s << f.path << ":" << f.sha256 << ":" << f.size << ";";
    s << "] removes=[";
    // Each removal is followed by a semicolon, so an empty list prints as [] and a list of one as
    // [x;].
    for (const std::string& r : m.removes) s << r << ";";
    s << "]";
    return s.str();
}

// Builds a "platforms" object from a "common" fragment and a "windows" fragment; an empty fragment
// gives an empty object. For example, plat("\"a\":1", "") gives "platforms": {"common": {"a":1},
// "windows": {}}. There are no enclosing braces, so callers add "{" and "}" themselves.
std::string plat(const std::string& common, const std::string& windows) {
    return R"("platforms": {"common": {)" + common + R"(}, "windows": {)" + windows + "}}";
}

// name is only streamed on failure, to tell apart cases that share one EXPECT line.
struct ScanCase {
    const char* name;
    std::string text;
    std::string expected;
};

}  // namespace

// Each case runs one document through parseManifestText and compares its whole describe() line.
// The numbers case works as follows. 4294967298 is 2^32 + 2, so keeping the low 32 bits gives
// build=2. A quoted "12" and a negative -5 both read as 0. 7.9e3 reads its leading digits only,
// giving 7. In the next case, 2147483648 is 2^31, which as a signed 32-bit value is -2147483648.
// 18446744073709551617 is 2^64 + 1, so it wraps to 1.
TEST(ManifestScanner, ReadsDocumentsByItsOwnRules) {
    // A minimal valid file list, reused by cases about top-level fields so that ok depends only on
    // whether the platforms block is found.
    const std::string oneFile = R"("files": [{"path": "a", "sha256": "h1", "size": 1}])";
    const ScanCase cases[] = {
        {"plain document",
         R"({"version": "1.2", "cdn": "https://cdn/x/", "build": 42,
             "launcher": {"windows": {"version": "1.0.2", "sha256": "L", "size": 77}},)" +
             plat(oneFile, R"("entry": "game.exe")") + "}",
         "ok=1 v=1.2 build=42 cdn=https://cdn/x/ entry=game.exe launcher=1.0.2/L/77 files=[a:h1:1;] removes=[]"},
        {"top-level values after launcher are not read",
         R"({"launcher": {"windows": {"version": "L1"}}, "version": "9", "build": 3, )" + plat(oneFile, "") + "}",
         "ok=1 v= build=0 cdn= entry= launcher=L1//0 files=[a:h1:1;] removes=[]"},
        {"top-level values after platforms are not read", "{" + plat(oneFile, "") + R"(, "version": "9"})",
         "ok=1 v= build=0 cdn= entry= launcher=//0 files=[a:h1:1;] removes=[]"},
        {"a non-string value yields the next quoted text", "{\"version\": 3, \"cdn\": \"x\", " + plat(oneFile, "") + "}",
         "ok=1 v=cdn build=0 cdn=x entry= launcher=//0 files=[a:h1:1;] removes=[]"},
        {"an object needs no colon after its key",
         R"({"launcher" {"windows" {"sha256": "L"}}, )" + plat(oneFile, "") + "}",
         "ok=1 v= build=0 cdn= entry= launcher=/L/0 files=[a:h1:1;] removes=[]"},
        {"an array needs a colon after its key", "{" + plat(R"("files" [{"path": "a", "sha256": "h1"}])", "") + "}",
         "ok=0 v= build=0 cdn= entry= launcher=//0 files=[] removes=[]"},
        {"numbers: quoted, negative, white space, build's low 32 bits",
         R"({"build": 4294967298, )" +
             plat(R"("files": [{"path": "q", "sha256": "h", "size": "12"}, {"path": "n", "sha256": "h", "size": -5},
                             {"path": "w", "sha256": "h", "size":
                               	 42}, {"path": "f", "sha256": "h", "size": 7.9e3}])",
                  "") +
             "}",
         "ok=1 v= build=2 cdn= entry= launcher=//0 files=[q:h:0;n:h:0;w:h:42;f:h:7;] removes=[]"},
        {"numbers past 64 bits wrap instead of overflowing",
         R"({"build": 2147483648, )" +
             plat(R"("files": [{"path": "big", "sha256": "h", "size": 18446744073709551617},
                             {"path": "huge", "sha256": "h", "size": 99999999999999999999999999}])",
                  "") +
             "}",
         // (10^26 - 1) mod 2^64, read as two's complement
         "ok=1 v= build=-2147483648 cdn= entry= launcher=//0 files=[big:h:1;huge:h:-2537764290115403777;] removes=[]"},
        {"strings are raw: a backslash stays, an escaped quote ends the value",
         "{" + plat(R"("files": [{"path": "dir\\file.dat", "sha256": "h"}, {"path": "say\"hi\".txt", "sha256": "h2"}])",
                    "") +
             "}",
         R"(ok=1 v= build=0 cdn= entry= launcher=//0 files=[dir\\file.dat:h:0;say\:h2:0;] removes=[])"},
        {"a key inside a string value shadows the real key",
         "{" + plat(R"("files": [{"path": "size", "sha256": "h", "size": 7}])", "") + "}",
         "ok=1 v= build=0 cdn= entry= launcher=//0 files=[size:h:0;] removes=[]"},
        {"entries without path or digest are dropped",
         "{" + plat(R"("files": [{"path": "a"}, {"sha256": "h"}, {"path": "", "sha256": "h"}, {"path": "b", "sha256": "h"}])",
                    "") +
             "}",
         "ok=1 v= build=0 cdn= entry= launcher=//0 files=[b:h:0;] removes=[]"},
        {"exclude: our platform drops the entry, other platforms do not",
         "{" + plat(R"("files": [{"path": "a", "sha256": "h1", "exclude": ["linux", "windows"]},
                               {"path": "b", "sha256": "h2", "exclude": ["linux", "windows-arm"]}])",
                    "") +
             "}",
         "ok=1 v= build=0 cdn= entry= launcher=//0 files=[b:h2:0;] removes=[]"},
        {"common and platform merge by exact path; later entries replace earlier ones in place",
         "{" + plat(R"("files": [{"path": "a", "sha256": "h1"}, {"path": "b", "sha256": "h2"}, {"path": "b", "sha256": "h2b"}],
                       "remove": ["x", "y", "x", ""])",
                    R"("files": [{"path": "c", "sha256": "h4"}, {"path": "a", "sha256": "h3", "size": 3},
                                 {"path": "A", "sha256": "h5"}, {"path": "c\\", "sha256": "h6"}],
                       "remove": ["y", "z"])") +
             "}",
         R"(ok=1 v= build=0 cdn= entry= launcher=//0 files=[a:h3:3;b:h2b:0;c:h4:0;A:h5:0;c\\:h6:0;] removes=[x;y;z;])"},
        {"a quoted platform name inside common is taken for the platform block",
         R"({"platforms": {"common": {"files": [{"path": "a", "sha256": "h1", "exclude": ["windows"]},
                                               {"path": "b", "sha256": "h2", "entry": "inner"}]},
                          "windows": {"entry": "game.exe", "files": [{"path": "c", "sha256": "h3"}]}}})",
         "ok=1 v= build=0 cdn= entry=inner launcher=//0 files=[b:h2:0;] removes=[]"},
        {"platforms without file entries is not valid", "{" + plat(R"("files": [])", R"("entry": "game.exe")") + "}",
         "ok=0 v= build=0 cdn= entry=game.exe launcher=//0 files=[] removes=[]"},
        {"an unbalanced platforms block is not found",
         R"({"version": "7", "platforms": {"common": {"files": [{"path": "a", "sha256": "h1"}]})",
         "ok=0 v=7 build=0 cdn= entry= launcher=//0 files=[] removes=[]"},
    };
    // All cases share this one check, so the case name is appended to its failure message.
    for (const ScanCase& c : cases) {
        EXPECT_EQ(describe(parseManifestText(c.text)), c.expected) << c.name;
    }
}

// The apk digest and size, the version name and both version codes are read from the windows block
// here, next to a valid common file list.
TEST(ManifestScanner, ReadsThePlatformVersionFields) {
    const Manifest m = parseManifestText("{" +
                                         plat(R"("files": [{"path": "a", "sha256": "h"}])",
                                              R"("apk": {"sha256": "APK", "size": 9}, "version_name": "2.0",
                                                 "version_code": 200, "minimum_version_code": 150)") +
                                         "}");
    EXPECT_EQ(m.apkSha256, "APK");
    EXPECT_EQ(m.apkSize, 9);
    EXPECT_EQ(m.versionName, "2.0");
    // version_code and minimum_version_code are unquoted numbers and come back as 200 and 150.
    EXPECT_EQ(m.versionCode, 200);
    EXPECT_EQ(m.minimumVersionCode, 150);
}

// Each scope has its own stderr capture, so lines logged by the first parse cannot be counted in
// the second.
TEST(ManifestScanner, LogsItsOutcome) {
    {
        StderrCapture log;
        // There is no platforms block, so ok is false. The version and launcher digest read before
        // the failure are still kept in the record.
        const Manifest m = parseManifestText(R"({"version": "3", "build": 12, "launcher": {"windows": {"sha256": "0123456789abcdef"}}})");
        EXPECT_FALSE(m.ok);
        EXPECT_EQ(m.version, "3");
        EXPECT_EQ(m.launcherSha256, "0123456789abcdef");
        // logLines counts lines with this level and text; expecting exactly 1 means the failure is
        // logged once.
        EXPECT_EQ(logLines(log.text(), "ERR", "[PatchCore] manifest2 'platforms' yok — parse fail\n"), 1u) << log.text();
    }
    {
        StderrCapture log;
        // One file path and one removal are unsafe. Each is dropped with its own ERR line, leaving
        // one file and one removal.
        parseManifestText(R"({"version": "3", "build": 12, "launcher": {"windows": {"sha256": "0123456789abcdef"}},)" +
                          plat(R"("files": [{"path": "a", "sha256": "h"}, {"path": "../up", "sha256": "h"}],
                                  "remove": ["old", "/etc/passwd"])",
                               "") +
                          "}");
        const std::string text = log.text();
        EXPECT_EQ(logLines(text, "ERR", "[PatchCore] GUVENSIZ path reddedildi: ../up\n"), 1u) << text;
        EXPECT_EQ(logLines(text, "ERR", "[PatchCore] GUVENSIZ remove reddedildi: /etc/passwd\n"), 1u) << text;
        // The summary counts only the kept entries (files=1 remove=1). It prints the launcher
        // digest cut to its first 12 characters, so 0123456789abcdef shows as 0123456789ab.
        EXPECT_EQ(logLines(text, "DEV",
                           "[PatchCore] manifest2: v=3 build=12 plat=windows files=1 remove=1 launcher=0123456789ab\n"),
                  1u)
            << text;
    }
}

// The cases show that relative paths are accepted even with "." segments, doubled slashes, a
// trailing slash, bytes above 0x7F, names that merely start or end with two dots, and lengths up
// to 512 bytes. Rejected are the empty path, 513 bytes, any ".." segment with either separator, a
// leading slash or backslash, a drive letter with or without a slash, and control bytes.
TEST(ManifestPaths, OnlyPathsInsideTheGameFolderAreSafe) {
    // path is a std::string rather than const char*, so the NUL case can be built with an explicit
    // length of 3 and keep the byte after the NUL.
    const struct {
        std::string path;
        bool safe;
    } cases[] = {
        {"data/a.pak", true},
        {"./data//a.pak", true},
        {"data/", true},
        {"d\xC3\xBCnya/\xC3\xA7i\xC3\xA7\x65k.txt", true},
        {"..foo/bar..", true},
        {std::string(512, 'a'), true},
        {"", false},
        {std::string(513, 'a'), false},
        {"../a", false},
        {"a/../b", false},
        {"a\\..\\b", false},
        {"a/..", false},
        {"..", false},
        {"/etc/passwd", false},
        {"\\server\\share", false},
        {"C:game.exe", false},
        {"c:/x", false},
        {"a\tb", false},
        {"a\nb", false},
        {std::string("a\0b", 3), false},
        {"a\x1f", false},
    };
    // Streaming c.path names the failing case; paths with control bytes are printed raw.
    for (const auto& c : cases) EXPECT_EQ(isPathSafe(c.path), c.safe) << c.path;
}

// canonicalPath turns backslashes into slashes and drops "." segments and doubled separators. It
// keeps letter case, a trailing separator and names starting with "..". For example,
// ".\\data\\.\\a.bin" becomes "data/a.bin" and "c\\" becomes "c/".
TEST(ManifestPaths, OneSpellingPerFile) {
    const struct {
        const char* path;
        const char* canonical;
    } cases[] = {
        {"data/a.bin", "data/a.bin"},      {"./data/a.bin", "data/a.bin"},   {"data//a.bin", "data/a.bin"},
        {"data\\a.bin", "data/a.bin"},     {".\\data\\.\\a.bin", "data/a.bin"}, {"data/./a.bin", "data/a.bin"},
        {"Data/A.bin", "Data/A.bin"},      {"data/", "data/"},               {"c\\", "c/"},
        {"..x/y", "..x/y"},                {"\xC3\x89/x", "\xC3\x89/x"},
    };
    for (const auto& c : cases) EXPECT_EQ(canonicalPath(c.path), c.canonical) << c.path;
    // normalizePathKey does the same and also lowercases letters: "Data\\Sub/FILE.Pak" becomes
    // "data/sub/file.pak".
    EXPECT_EQ(normalizePathKey("Data\\Sub/FILE.Pak"), "data/sub/file.pak");
    EXPECT_EQ(normalizePathKey("./\xC3\x89X\\.//Y"), "\xC3\x89x/y");  // UTF-8 bytes untouched
}

// The windows path is written as four backslashes inside a raw string, which is two in the JSON
// text. The scanner keeps strings raw, so the stored text has a doubled backslash, which
// canonicalizes to data/a.bin.
TEST(ManifestPaths, SpellingsOfOneFileAreOneEntry) {
    // Two spellings of one file would otherwise be two downloads into one temporary
    // file, each judged by its own digest.
    const Manifest m = parseManifestText(R"({"platforms":{"common":{"files":[
        {"path":"data/a.bin","sha256":"aaa","size":1},
        {"path":"other","sha256":"ooo","size":1},
        {"path":"./data/a.bin","sha256":"bbb","size":2}]},
      "windows":{"files":[{"path":"data\\\\a.bin","sha256":"ccc","size":3}]}}})");
    // All three spellings of data/a.bin collapse into one entry, so only it and "other" remain.
    ASSERT_EQ(m.files.size(), 2u);
    // Compared through canonicalPath because the stored text comes from a later spelling, as the
    // merge case of FindsEntryBoundsAndKeysByTheFirstMatch shows. The slot is still the first
    // spelling's, index 0.
    EXPECT_EQ(canonicalPath(m.files[0].path), "data/a.bin");
    // The last spelling, from the windows block, supplies the digest and size: ccc and 3.
    EXPECT_EQ(m.files[0].sha256, "ccc");
    EXPECT_EQ(m.files[0].size, 3);
    EXPECT_EQ(m.files[1].path, "other");
}

// In the brace case, "a{" raises the depth, so the first entry's closing brace never brings it
// back to zero. Entries b and c then fall inside entry a, and since each key is taken from its
// first match, their paths are never read.
TEST(ManifestScanner, FindsEntryBoundsAndKeysByTheFirstMatch) {
    // Entry bounds come from counting braces over every byte, and each key of an entry is
    // its first quoted occurrence from the entry's start, wherever that stands.
    const ScanCase cases[] = {
        {"a nested object inside an entry is part of it",
         "{" + plat(R"("files": [{"path": "a", "meta": {"k": {"x": 1}}, "sha256": "h1", "size": 4}])", "") + "}",
         "ok=1 v= build=0 cdn= entry= launcher=//0 files=[a:h1:4;] removes=[]"},
        {"a brace inside a string value swallows the entries after it",
         "{" + plat(R"("files": [{"path": "a{", "sha256": "h1"}, {"path": "b", "sha256": "h2"}, {"path": "c", "sha256": "h3"}])",
                    "") +
             "}",
         "ok=1 v= build=0 cdn= entry= launcher=//0 files=[a{:h1:0;] removes=[]"},
        {"an entry without its closing brace runs to the end of the array",
         "{" + plat(R"("files": [{"path": "a", "sha256": "h1"}, {"sha256": "h2", "path": "b"])", "") + "}",
         "ok=1 v= build=0 cdn= entry= launcher=//0 files=[a:h1:0;b:h2:0;] removes=[]"},
        {"the first of two keys counts; a longer key is another key",
         "{" + plat(R"("files": [{"sha256x": "no", "path": "a", "sha256": "h1", "path": "b", "size": 2, "size": 3}])", "") +
             "}",
         "ok=1 v= build=0 cdn= entry= launcher=//0 files=[a:h1:2;] removes=[]"},
        {"a key's text as the value of an earlier key is the match",
         "{" + plat(R"("files": [{"note": "sha256", "path": "a", "sha256": "h1"}])", "") + "}",
         "ok=1 v= build=0 cdn= entry= launcher=//0 files=[a:a:0;] removes=[]"},
        {"an entry's key is not looked for in the next entry",
         "{" + plat(R"("files": [{"path": "a"}, {"sha256": "h2", "path": "b"}])", "") + "}",
         "ok=1 v= build=0 cdn= entry= launcher=//0 files=[b:h2:0;] removes=[]"},
        {"the quoted platform name must stand whole in the exclude array",
         "{" + plat(R"("files": [{"path": "a", "sha256": "h1", "exclude": ["xwindows", "windows-arm"]},
                               {"path": "b", "sha256": "h2", "exclude": "windows"},
                               {"path": "c", "sha256": "h3", "exclude": [], "x": ["windows"]}])",
                    "") +
             "}",
         "ok=1 v= build=0 cdn= entry= launcher=//0 files=[a:h1:0;b:h2:0;c:h3:0;] removes=[]"},
        {"spellings of one file merge into the first one's place, each later one replacing it",
         "{" + plat(R"("files": [{"path": "d\\x", "sha256": "h1"}, {"path": "e", "sha256": "h2"},
                               {"path": "./d//x", "sha256": "h3", "size": 3}])",
                    R"("files": [{"path": "d/x", "sha256": "h4", "size": 4}, {"path": ".\\d\\x", "sha256": "h5"}])") +
             "}",
         R"(ok=1 v= build=0 cdn= entry= launcher=//0 files=[.\\d\\x:h5:0;e:h2:0;] removes=[])"},
    };
    // Same shape as the first table: one parse per case, the whole describe() line compared, the
    // case name on failure.
    for (const ScanCase& c : cases) {
        EXPECT_EQ(describe(parseManifestText(c.text)), c.expected) << c.name;
    }
}

TEST(ManifestScanner, EntriesKeepTheirTextsWhenTheRecordIsGone) {
    // The entries of a read document share its text: a copy of one must stay whole after
    // the record and every other entry are gone, and each text ends where it should.
    ManifestFile kept;
    {
        // The record lives in this scope, so it and its copy are both destroyed before kept is
        // checked below.
        Manifest m = parseManifestText("{" +
                                       plat(R"("files": [{"path": "data/a.bin", "sha256": "h1", "size": 1},
                                                         {"path": "b", "sha256": "h2"}])",
                                            "") +
                                       "}");
        ASSERT_EQ(m.files.size(), 2u);
        for (const ManifestFile& f : m.files) {
            // strlen equal to size means each text ends exactly at its field, with no embedded NUL
            // and nothing from the next field running on.
            EXPECT_EQ(std::strlen(f.path.c_str()), f.path.size()) << f.path;
            EXPECT_EQ(std::strlen(f.sha256.c_str()), f.sha256.size()) << f.sha256;
        }
        kept = m.files[0];
        // The whole record is copied, then the original is cleared. The copy's second entry must
        // still read "b".
        Manifest copy = m;
        m = Manifest();
        EXPECT_EQ(copy.files[1].path, "b");
    }
    // Outside the scope both records are gone, yet the single entry copied out must still hold
    // both of its texts.
    EXPECT_EQ(kept.path, "data/a.bin");
    EXPECT_STREQ(kept.sha256.c_str(), "h1");
    // Entries made by hand hold their own copies.
    std::string path = "made/by/hand";
    // made is built from a named string that is changed right after; the entry must keep the text
    // it was given.
    ManifestFile made{path, std::string(64, 'a'), 2};
    path.assign("changed");
    EXPECT_EQ(made.path, "made/by/hand");
    EXPECT_EQ(made.sha256, std::string(64, 'a'));
}
