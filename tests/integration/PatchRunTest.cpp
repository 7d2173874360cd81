// Whole patch runs against a release published with kelmarn-publish and served by nginx.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include "KelmarnHttpDownload/HttpDownload.h"
#include "PatchCore/ContentObjects.h"
#include "PatchCore/Manifest.h"
#include "PatchCore/PatchRun.h"
#include "PatchCore/PatchState.h"
#include "Platform/FileSystem.h"
#include "support/NginxServer.h"
#include "support/ReleasePublisher.h"
#include "support/ScopedOverrides.h"
#include "support/StaticSite.h"
#include "support/TestSupport.h"

using namespace kelmarn::test;
using namespace kelmarn::patchcore;
namespace fs = std::filesystem;

namespace {

// Runs whole patch runs. A release folder is published into the shared site's nginx document root,
// loadManifest fetches its manifest into the game folder, and runPatch brings the game folder in
// line with it. The fixture keeps a map from path to content that mirrors the release, so
// expectGameMatchesRelease can compare every file. Before each test it clears the document root,
// the access log and the progress reports. Tests check PatchResult counts, object requests in the
// access log, progress reports, log lines and the patch state cache; some edit the manifest by
// hand to list careless or hostile entries.
constexpr size_t kMiB = 1024 * 1024;

// One progress callback: the status text and the fraction it reported.
struct Report {
    std::string status;
    float fraction;
};
std::vector<Report> g_reports;  // the callback runs on the test's own thread
// Appends each report; the vector is cleared in SetUp and again by patch().
void recordProgress(const char* status, float fraction) { g_reports.push_back({status, fraction}); }

// What the launcher's phase display relies on: check below 0.12, download and verify
// within 0.14..0.97 (download never above 0.90), and 1.0 only as the last report.
void expectProgressShape(const std::vector<Report>& reports) {
    ASSERT_FALSE(reports.empty());
    // A run opens with the checking status at 0.04 and closes with ready at exactly 1.0; the loop
    // below leaves out the last report.
    EXPECT_EQ(reports.front().status, kStatusChecking);
    EXPECT_FLOAT_EQ(reports.front().fraction, 0.04f);
    EXPECT_EQ(reports.back().status, kStatusReady);
    EXPECT_EQ(reports.back().fraction, 1.0f);
    for (size_t i = 0; i + 1 < reports.size(); ++i) {
        const Report& r = reports[i];
        if (r.status == kStatusChecking) {
            EXPECT_TRUE(r.fraction >= 0.04f && r.fraction < 0.12f) << r.fraction;
        } else if (r.status == kStatusDownloading) {
            EXPECT_TRUE(r.fraction >= 0.14f && r.fraction <= 0.90f) << r.fraction;
        } else {
            // Any other status must be verifying, which covers 0.90 up to, but not including,
            // 0.97.
            EXPECT_EQ(r.status, kStatusVerifying);
            EXPECT_TRUE(r.fraction >= 0.90f && r.fraction < 0.97f) << r.fraction;
        }
    }
}

std::vector<std::string> leftoverTmpFiles(const std::string& dir) {
    std::vector<std::string> found;
    // Walks subfolders too, so a .tmp left anywhere in the game folder counts.
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
        if (e.path().extension() == ".tmp") found.push_back(e.path().string());
    }
    return found;
}

class PatchRunTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site = std::make_unique<StaticSite>();
        ASSERT_TRUE(site->start(true));
    }
    static void TearDownTestSuite() { site.reset(); }
    void SetUp() override {
        // The site is shared by the suite, so each test starts from an empty document root and
        // access log, and no earlier release's objects or manifest are served.
        for (const auto& e : fs::directory_iterator(site->www())) fs::remove_all(e.path());
        site->nginx.clearAccessLog();
        g_reports.clear();
    }
    void TearDown() override { kelmarn::http::joinDownloadThreads(); }

    void put(const std::string& path, const std::string& content) {
        ASSERT_TRUE(writeFile(release / path, content));
        // files mirrors the release folder; drop undoes put in both places.
        files[path] = content;
    }
    void drop(const std::string& path) {
        fs::remove(release / path);
        files.erase(path);
    }
    void publish(const std::vector<std::string>& extra = {}) { publishRelease(release.path(), site->www(), extra); }

    PatchResult patch(bool repair = false, const std::vector<std::string>& skip = {}) {
        // Clearing first leaves only this run's reports and requests to inspect; loadManifest also
        // places the fetched manifest in the game folder.
        g_reports.clear();
        site->nginx.clearAccessLog();
        const Manifest m = loadManifest(game.path());
        return runPatch(m, PatchOptions{game.path(), repair, skip, recordProgress});
    }
    // Runs a manifest the test built or edited, without repair and without fetching one.
    static PatchResult runWith(const Manifest& m, const std::string& root, const std::vector<std::string>& skip = {}) {
        return runPatch(m, PatchOptions{root, false, skip, recordProgress});
    }

    void expectGameMatchesRelease() {
        // Compared with == so that a mismatch in a multi-megabyte file prints only its path.
        for (const auto& [path, content] : files) EXPECT_TRUE(readFile(game / path) == content) << path;
        EXPECT_EQ(leftoverTmpFiles(game.path()), std::vector<std::string>());
    }
    static std::vector<AccessLogEntry> objectRequests() {
        std::vector<AccessLogEntry> out;
        for (const AccessLogEntry& e : site->nginx.accessLog()) {
            // rfind at position 0 is a prefix test, so only URIs starting with /f/, the object
            // store, are kept.
            if (e.uri.rfind("/f/", 0) == 0) out.push_back(e);
        }
        return out;
    }
    // The path of a content's object inside the served document root, for tests that tamper with
    // or delete it.
    static std::string objectPath(const std::string& content) { return *site / ("f/" + sha256Hex(content)); }

    static inline std::unique_ptr<StaticSite> site;
    // Initialized from the static site, so SetUpTestSuite must have run before any fixture is
    // built.
    PatchBaseUrlOverride base{site->nginx.baseUrl()};
    TempDir release, game;
    std::map<std::string, std::string> files;
};

}  // namespace

TEST_F(PatchRunTest, FreshInstallThenASecondRunDownloadsNothing) {
    put("kelmarn.exe", "#!/bin/sh\necho game\n");
    put("data/maps/world.pak", patternBytes(10 * kMiB, 1));
    put("data/a.txt", "alpha");
    put("data/b/c/deep.bin", patternBytes(70000, 2));
    put("lang/tr.cvt", "dil=tr");
    // An empty file is a release file too and counts among the six updated.
    put("empty.dat", "");
    publish({"--version", "1.0", "--build", "3", "--entry", "kelmarn.exe"});

    PatchResult r = patch();
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.updated, 6);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.removed, 0);
    expectGameMatchesRelease();
    expectProgressShape(g_reports);
    // Six files go to the batch: one plain request per object, no ranges.
    std::set<std::string> fetched;
    // Six distinct contents give six distinct URIs, each fetched once, whole, with status 200.
    for (const AccessLogEntry& e : objectRequests()) {
        fetched.insert(e.uri);
        EXPECT_EQ(e.range, "");
        EXPECT_EQ(e.status, 200);
    }
    EXPECT_EQ(fetched.size(), 6u);

    // The state cache holds one entry per file, with the digest, size and nanosecond modification
    // time found on disk after the run.
    const PatchState state = loadPatchState(game.path());
    ASSERT_EQ(state.size(), 6u);
    for (const auto& [path, content] : files) {
        const kelmarn::platform::FileInfo info = kelmarn::platform::statPath(game / path);
        ASSERT_TRUE(state.count(path)) << path;
        EXPECT_EQ(state.at(path).sha256, sha256Hex(content));
        EXPECT_EQ(state.at(path).size, info.size);
        EXPECT_EQ(state.at(path).lastWriteTime, info.mtimeNs);
    }

    StderrCapture log;
    r = patch();
    EXPECT_TRUE(r.ok);
    // The second run fetches, replaces and removes nothing.
    EXPECT_EQ(r.updated + r.failed + r.removed, 0);
    EXPECT_TRUE(objectRequests().empty());
    // A warm cache hashes nothing, so the check phase reports only its start.
    ASSERT_EQ(g_reports.size(), 2u);
    EXPECT_FLOAT_EQ(g_reports[0].fraction, 0.04f);
    EXPECT_EQ(g_reports[1].fraction, 1.0f);
    EXPECT_NE(log.text().find("[PatchCore] 6 dosya manifestte, 0 indirilecek\n"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("[PatchCore] bitti — updated=0 failed=0 removed=0\n"), std::string::npos);
}

TEST_F(PatchRunTest, ANewReleaseFetchesChangesOneByOneAndLargeObjectsInRanges) {
    put("big.pak", patternBytes(10 * kMiB, 3));
    put("a.txt", "one");
    put("gone.txt", "to be removed");
    publish();
    ASSERT_EQ(patch().updated, 3);  // fewer than five: one after another

    // big.pak gets other bytes of the same 10 MiB size, a.txt changes, and gone.txt leaves the
    // release and is listed for removal.
    put("big.pak", patternBytes(10 * kMiB, 4));
    put("a.txt", "two");
    drop("gone.txt");
    publish({"--remove", "gone.txt"});
    StderrCapture log;
    const PatchResult r = patch();
    EXPECT_EQ(r.updated, 2);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.removed, 1);
    expectGameMatchesRelease();
    EXPECT_FALSE(pathExists(game / "gone.txt"));
    EXPECT_EQ(loadPatchState(game.path()).count("gone.txt"), 0u);
    expectProgressShape(g_reports);

    int ranges = 0;
    for (const AccessLogEntry& e : objectRequests()) {
        if (!e.range.empty()) {
            ++ranges;
            EXPECT_EQ(e.uri, "/f/" + sha256Hex(files["big.pak"]));
        }
    }
    // The 10 MiB object comes in eight range requests, and it is the only object fetched in
    // ranges; the small a.txt is fetched whole.
    EXPECT_EQ(ranges, 8);
    EXPECT_NE(log.text().find("[PatchCore] removed gone.txt\n"), std::string::npos) << log.text();
    // Applied files are counted out of the two that change: a.txt as 1/2, big.pak as 2/2.
    EXPECT_NE(log.text().find("[PatchCore] applied a.txt (1/2)\n"), std::string::npos);
    EXPECT_NE(log.text().find("[PatchCore] applied big.pak (2/2)\n"), std::string::npos);
}

// A large object is hashed part by part as its parts arrive; what decides is still the
// digest of the bytes received, whatever order the parts come in.
TEST_F(PatchRunTest, ObjectsFetchedInPartsAreVerifiedWhateverOrderThePartsArriveIn) {
    put("big.pak", patternBytes(10 * kMiB, 5));
    publish();
    ASSERT_EQ(patch().updated, 1);
    const std::string old = files["big.pak"];
    put("big.pak", patternBytes(10 * kMiB, 6));
    publish();

    const struct {
        const char* mode;
        bool installed;
    } cases[] = {{"corrupt-range", false}, {"late-first", true}, {"late-middle", true}};
    for (const auto& c : cases) {
        // Each case starts again from the old bytes, so its outcome depends on that case's server
        // alone.
        ASSERT_TRUE(writeFile(game / "big.pak", old));
        // For this iteration the run talks to the fault server in the named mode: corrupt-range
        // must end in a digest mismatch, while late-first and late-middle must end in an install.
        PatchBaseUrlOverride faulty{site->faults.baseUrl(c.mode)};
        StderrCapture log;
        const PatchResult r = patch();
        const std::string text = log.text();
        EXPECT_EQ(r.updated, c.installed ? 1 : 0) << c.mode;
        EXPECT_EQ(r.failed, c.installed ? 0 : 1) << c.mode;
        EXPECT_TRUE(readFile(game / "big.pak") == (c.installed ? files["big.pak"] : old)) << c.mode;
        EXPECT_EQ(leftoverTmpFiles(game.path()), std::vector<std::string>()) << c.mode;
        // Neither outcome may go through the chunked failure path; a corrupt part shows up as a
        // SHA mismatch instead.
        EXPECT_EQ(text.find("chunked FAIL"), std::string::npos) << c.mode << text;
        if (c.installed) {
            EXPECT_EQ(logLines(text, "DEV", "[PatchCore] applied big.pak (1/1)\n"), 1u) << c.mode << text;
        } else {
            EXPECT_EQ(logLines(text, "ERR", "[PatchCore] SHA uyusmadi: big.pak\n"), 1u) << c.mode << text;
            // A failed file keeps its old digest in the state cache.
            EXPECT_EQ(loadPatchState(game.path()).at("big.pak").sha256, sha256Hex(old)) << c.mode;
        }
    }
}

TEST_F(PatchRunTest, LocalChangesAreFoundByHashingAndTouchedFilesOnlyRefreshTheCache) {
    put("changed.txt", "original");
    put("touched.txt", "same bytes");
    publish();
    ASSERT_EQ(patch().updated, 2);

    // The edited file must be found and fetched again, and its object is the only one requested.
    ASSERT_TRUE(writeFile(game / "changed.txt", "edited by the player"));
    const auto later = fs::last_write_time(game / "touched.txt") + std::chrono::seconds(5);
    // Same bytes with a later time: the file is rehashed, matches, and only its cache entry takes
    // the new time.
    fs::last_write_time(game / "touched.txt", later);

    const PatchResult r = patch();
    EXPECT_EQ(r.updated, 1);
    expectGameMatchesRelease();
    for (const AccessLogEntry& e : objectRequests()) EXPECT_EQ(e.uri, "/f/" + sha256Hex("original"));
    EXPECT_EQ(loadPatchState(game.path()).at("touched.txt").lastWriteTime,
              kelmarn::platform::statPath(game / "touched.txt").mtimeNs);
    expectProgressShape(g_reports);
}

TEST_F(PatchRunTest, RepairRehashesAFileWhoseSizeAndTimeWereKept) {
    put("data.bin", "AAAA");
    publish();
    ASSERT_EQ(patch().updated, 1);

    const int64_t kept = kelmarn::platform::statPath(game / "data.bin").mtimeNs;
    ASSERT_TRUE(writeFile(game / "data.bin", "BBBB"));
    // Same 4-byte size and the old modification time, so the cached size and time still match the
    // changed bytes.
    ASSERT_TRUE(setLastWriteTime(game / "data.bin", kept));

    EXPECT_EQ(patch(/*repair=*/false).updated, 0);  // the cache vouches for it
    EXPECT_EQ(readFile(game / "data.bin"), "BBBB");
    EXPECT_EQ(patch(/*repair=*/true).updated, 1);
    expectGameMatchesRelease();
}

TEST_F(PatchRunTest, AWrongOrMissingObjectKeepsTheOldFile) {
    const std::vector<std::string> names = {"a1.txt", "a2.txt", "a3.txt", "a4.txt", "a5.txt"};
    for (const std::string& n : names) put(n, "v1 of " + n);
    publish();
    ASSERT_EQ(patch().updated, 5);

    for (const std::string& n : names) put(n, "v2 of " + n);
    publish();
    // Tampered bytes of the manifest's length (a longer body is refused before hashing).
    ASSERT_TRUE(writeFile(objectPath("v2 of a1.txt"), "V2 of a1.txt"));
    fs::remove(objectPath("v2 of a2.txt"));

    StderrCapture log;
    const PatchResult r = patch();  // five files: the batch
    EXPECT_EQ(r.updated, 3);
    // a1 fails the digest check and a2 has no object, so three of the five are installed.
    EXPECT_EQ(r.failed, 2);
    EXPECT_EQ(readFile(game / "a1.txt"), "v1 of a1.txt");
    EXPECT_EQ(readFile(game / "a2.txt"), "v1 of a2.txt");
    EXPECT_EQ(readFile(game / "a3.txt"), "v2 of a3.txt");
    EXPECT_EQ(leftoverTmpFiles(game.path()), std::vector<std::string>());
    // The failed file's cache entry keeps the v1 digest.
    EXPECT_EQ(loadPatchState(game.path()).at("a1.txt").sha256, sha256Hex("v1 of a1.txt"));
    expectProgressShape(g_reports);
    const std::string text = log.text();
    EXPECT_EQ(logLines(text, "ERR", "[PatchCore] SHA uyusmadi: a1.txt\n"), 1u) << text;
    EXPECT_EQ(logLines(text, "ERR", "[PatchCore] indirme FAIL: a2.txt\n"), 1u) << text;
    // Counted by successes, not positions.
    EXPECT_EQ(logLines(text, "DEV", "[PatchCore] applied a3.txt (1/5)\n"), 1u) << text;
    EXPECT_EQ(logLines(text, "DEV", "[PatchCore] bitti — updated=3 failed=2 removed=0\n"), 1u) << text;
}

TEST_F(PatchRunTest, AnObjectLongerThanItsManifestSizeIsRefused) {
    // One changed file is fetched by itself, five as a batch; both carry the manifest size.
    for (int count : {1, 5}) {
        std::vector<std::string> names;
        // Each round uses its own folder name, so the two rounds' files never share a path.
        for (int i = 0; i < count; ++i) names.push_back("set" + std::to_string(count) + "/f" + std::to_string(i) + ".txt");
        for (const std::string& n : names) put(n, "v1 of " + n);
        publish();
        ASSERT_EQ(patch().updated, count);
        for (const std::string& n : names) put(n, "v2 of " + n);
        publish();
        // The first file's object is replaced with 1 MiB, longer than the size the manifest gives
        // for it.
        ASSERT_TRUE(writeFile(objectPath("v2 of " + names[0]), std::string(kMiB, 'x')));

        StderrCapture log;
        const PatchResult r = patch();
        EXPECT_EQ(r.updated, count - 1) << count;
        EXPECT_EQ(r.failed, 1) << count;
        EXPECT_EQ(readFile(game / names[0]), "v1 of " + names[0]) << count;
        EXPECT_EQ(leftoverTmpFiles(game.path()), std::vector<std::string>()) << count;
        const std::string text = log.text();
        // For "set1/f0.txt" the expected size is the length of "v2 of set1/f0.txt", which is 17,
        // so the line reads "(1048576 > 17 bayt)"; "set5/f0.txt" also gives 17.
        EXPECT_NE(text.find("] [http] yanit boyutu sinirin ustunde (1048576 > " +
                            std::to_string(("v2 of " + names[0]).size()) + " bayt) : "),
                  std::string::npos)
            << count << text;
        EXPECT_NE(text.find("] [PatchCore] indirme FAIL: " + names[0] + "\n"), std::string::npos) << count << text;
        // Dropping this round's files keeps them out of the next round's release.
        for (const std::string& n : names) drop(n);
    }
}

TEST_F(PatchRunTest, RemovalsSpareListedFilesTheLauncherAndFolders) {
    put("game.exe", "game");
    put("data/a.txt", "keep me");
    publish();
    ASSERT_EQ(patch().updated, 2);
    ASSERT_TRUE(writeFile(game / "old/x.dat", "obsolete"));
    ASSERT_TRUE(writeFile(game / "KelmarnLauncher", "the running launcher"));
    ASSERT_TRUE(writeFile(game / "olddir/inner.txt", "a folder"));

    Manifest m = loadManifest(game.path());
    // old\x.dat is removed as old/x.dat. DATA\A.TXT names a listed file in other case and stays.
    // The lower-case launcher name matches the skip list. missing.dat is passed over without a log
    // line. olddir is a folder whose removal fails.
    m.removes = {"old\\x.dat", "DATA\\A.TXT", "kelmarnlauncher", "missing.dat", "olddir"};
    // A file entry for the launcher itself must not be checked or fetched either.
    m.files.push_back(ManifestFile{"KELMARNLAUNCHER", std::string(64, '0'), 1});
    // Cleared after loadManifest so that only requests made by the run itself are checked.
    site->nginx.clearAccessLog();
    StderrCapture log;
    // The skip list names the running launcher; removed is 1, for old\x.dat alone.
    const PatchResult r = runWith(m, game.path(), {"KelmarnLauncher"});
    EXPECT_EQ(r.removed, 1);
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.updated, 0);
    EXPECT_TRUE(objectRequests().empty());
    EXPECT_FALSE(pathExists(game / "old/x.dat"));
    EXPECT_EQ(readFile(game / "data/a.txt"), "keep me");
    EXPECT_EQ(readFile(game / "KelmarnLauncher"), "the running launcher");
    EXPECT_TRUE(pathExists(game / "olddir/inner.txt"));
    const std::string text = log.text();
    EXPECT_NE(text.find("] [PatchCore] removed old\\x.dat\n"), std::string::npos) << text;
    EXPECT_NE(text.find("] [PatchCore] remove 'DATA\\A.TXT' etkin dosya listesinde — silinmedi (manifest hatasi?)\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("] [PatchCore] remove fail (kilitli?): olddir\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("missing.dat"), std::string::npos) << text;
}

TEST_F(PatchRunTest, NothingIsWrittenOutsideTheGameFolder) {
    put("inside.txt", "in");
    publish();
    TempDir outer;
    // The game folder does not exist yet; loadManifest creates it along with the fetched manifest.
    const std::string root = outer / "game";
    ASSERT_TRUE(writeFile(outer / "victim.txt", "must stay"));
    Manifest m = loadManifest(root);
    ASSERT_TRUE(m.ok);
    // A parent-relative path and an absolute path, both carrying the inside file's digest and
    // size; neither may be written.
    m.files.push_back(ManifestFile{"../escape.txt", sha256Hex("in"), 2});
    m.files.push_back(ManifestFile{"/tmp/abs.txt", sha256Hex("in"), 2});
    // Both spellings of the removal point outside the folder and must be ignored.
    m.removes = {"../victim.txt", "..\\victim.txt"};
    const PatchResult r = runWith(m, root);
    // Only inside.txt is installed.
    EXPECT_EQ(r.updated, 1);
    EXPECT_EQ(r.removed, 0);
    EXPECT_EQ(readFile(outer / "victim.txt"), "must stay");
    EXPECT_FALSE(pathExists(outer / "escape.txt"));
}

TEST(PatchRun, AnInvalidManifestTouchesNothing) {
    TempDir root;
    g_reports.clear();
    StderrCapture log;
    // A default-built Manifest is not valid: even with repair on, the run reports nothing, logs
    // nothing and writes no state file.
    const PatchResult r = runPatch(Manifest(), PatchOptions{root.path(), true, {}, recordProgress});
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.updated + r.failed + r.removed, 0);
    EXPECT_TRUE(g_reports.empty());
    EXPECT_EQ(log.text(), "");
    EXPECT_FALSE(pathExists(root / kPatchStateFileName));
}

namespace {

// Publishes `put` files as usual, then adds hand-made entries whose objects are placed
// on the server too: what a careless or hostile release could list.
ManifestFile serveExtra(const std::string& docRoot, const std::string& path, const std::string& content) {
    // Stores the object under its digest in the document root and returns an entry with path,
    // digest and size.
    writeFile(docRoot + "/f/" + sha256Hex(content), content);
    return ManifestFile{path, sha256Hex(content), static_cast<int64_t>(content.size())};
}

// Every cache entry must describe the bytes that are really there.
void expectCacheTellsTheTruth(const std::string& root) {
    for (const auto& [path, entry] : loadPatchState(root)) {
        const std::string disk = root + "/" + path;
        // Digest and size are recomputed from disk for every cached path.
        EXPECT_EQ(entry.sha256, sha256Hex(readFile(disk))) << path;
        EXPECT_EQ(entry.size, fileSizeOf(disk)) << path;
    }
}

}  // namespace

TEST_F(PatchRunTest, TheLaunchersOwnFilesAreNeverReleaseContent) {
    put("a.txt", "game file");
    publish();
    ASSERT_TRUE(writeFile(game / "launcher_log.txt", "the player's log"));
    ASSERT_TRUE(writeFile(game / "config/config.cfg", "resolution 1920x1080\n"));
    Manifest m = loadManifest(game.path());
    // Each launcher-owned name gets an entry with a served object, so only the launcher's refusal
    // keeps it off disk.
    for (const char* own : {"nopatch", "launcher_debug.txt", "patch_state.txt", "Manifest2.json", "manifest2.json.dl"})
        m.files.push_back(serveExtra(site->www(), own, std::string("planted ") + own));
    // The player's settings: a default for a fresh install, never over the player's own.
    m.files.push_back(serveExtra(site->www(), "config/config.cfg", "resolution 800x600\n"));
    m.files.push_back(serveExtra(site->www(), "language.cvt", "tr"));

    StderrCapture log;
    const PatchResult r = runWith(m, game.path());
    EXPECT_EQ(r.updated, 2);  // a.txt and the missing language.cvt
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(r.removed, 0);
    EXPECT_FALSE(pathExists(game / "nopatch"));
    EXPECT_FALSE(pathExists(game / "launcher_debug.txt"));
    EXPECT_FALSE(pathExists(game / "manifest2.json.dl"));
    // The lower-case manifest2.json stays the served copy; the planted Manifest2.json does not
    // overwrite it.
    EXPECT_EQ(readFile(game / "manifest2.json"), readFile(site->www() + "/manifest2.json"));
    EXPECT_EQ(readFile(game / "launcher_log.txt"), "the player's log");
    // The player's own config survives, while language.cvt was missing and so received the
    // default.
    EXPECT_EQ(readFile(game / "config/config.cfg"), "resolution 1920x1080\n");
    EXPECT_EQ(readFile(game / "language.cvt"), "tr");
    const PatchState state = loadPatchState(game.path());
    // Only a.txt and language.cvt are cached; skipped names get no entry.
    EXPECT_EQ(state.size(), 2u);
    expectCacheTellsTheTruth(game.path());
    const std::string text = log.text();
    // Each skipped name logs its own ERR line exactly once.
    for (const char* own : {"nopatch", "launcher_debug.txt", "patch_state.txt", "Manifest2.json", "manifest2.json.dl"})
        EXPECT_EQ(logLines(text, "ERR", std::string("kendi dosyasi manifestte — atlandi: ") + own + "\n"), 1u)
            << own << "\n" << text;

    // A player who has the defaults and changes them keeps the change in later checks.
    ASSERT_TRUE(writeFile(game / "language.cvt", "en"));
    // A changed default is not put back: nothing is updated.
    EXPECT_EQ(runWith(m, game.path()).updated, 0);
    EXPECT_EQ(readFile(game / "language.cvt"), "en");

    // Nor does a remove list reach them.
    Manifest removing = loadManifest(game.path());
    // Other spellings, ./manifest2.json and config\config.cfg, still match the launcher's own file
    // and the player's settings.
    removing.removes = {"launcher_log.txt", "./manifest2.json", "patch_state.txt", "config\\config.cfg",
                        "language.cvt"};
    StderrCapture removeLog;
    EXPECT_EQ(runWith(removing, game.path()).removed, 0);
    for (const std::string& kept : removing.removes) {
        // Each refused removal logs its own ERR line, with the entry exactly as written.
        EXPECT_EQ(logLines(removeLog.text(), "ERR", "kendi dosyasi remove listesinde — silinmedi: " + kept + "\n"), 1u)
            << kept << "\n" << removeLog.text();
    }
    EXPECT_EQ(readFile(game / "launcher_log.txt"), "the player's log");
    EXPECT_EQ(readFile(game / "language.cvt"), "en");
    EXPECT_TRUE(pathExists(game / "manifest2.json"));
    EXPECT_EQ(readFile(game / "config/config.cfg"), "resolution 1920x1080\n");
}

TEST_F(PatchRunTest, OneFileUnderTwoSpellingsGetsOneDigest) {
    put("data/other.bin", "other");
    publish();
    // The published manifest text, edited by hand below.
    const std::string text = readFile(site->www() + "/manifest2.json");
    const std::string a = patternBytes(300000, 21), b = patternBytes(300000, 22);
    serveExtra(site->www(), "x", a);
    // Both contents are only placed on the server; the returned entries are not used.
    serveExtra(site->www(), "x", b);
    // The same file three more times, differently spelled, with other digests.
    const std::string extra = "{\"path\":\"data/a.bin\",\"sha256\":\"" + sha256Hex(a) +
                              "\",\"size\":300000},{\"path\":\"./data//a.bin\",\"sha256\":\"" + sha256Hex(b) +
                              "\",\"size\":300000},{\"path\":\"data\\\\a.bin\",\"sha256\":\"" + sha256Hex(b) +
                              "\",\"size\":300000},{\"path\":\"data/./a.bin\",\"sha256\":\"" + sha256Hex(a) +
                              "\",\"size\":300000},";
    std::string changed = text;
    const size_t at = changed.find("\"files\"");
    ASSERT_NE(at, std::string::npos);
    // The four entries go right after the first '[' following "files"; the trailing comma in extra
    // joins them to the published entry that follows.
    changed.insert(changed.find('[', at) + 1, extra);
    ASSERT_TRUE(writeFile(site->www() + "/manifest2.json", changed));

    const PatchResult r = patch();
    EXPECT_EQ(r.failed, 0);
    EXPECT_EQ(readFile(game / "data/a.bin"), a);  // the last entry for the file wins
    expectCacheTellsTheTruth(game.path());
    EXPECT_EQ(leftoverTmpFiles(game.path()), std::vector<std::string>());
    // A second run finds the file and the cache in agreement and updates nothing.
    EXPECT_EQ(patch().updated, 0);
}

TEST_F(PatchRunTest, PlantedLinksAreReplacedNotFollowed) {
    put("readme.txt", "the real readme");
    put("data/x.bin", patternBytes(5000, 9));
    publish();
    TempDir outside;
    const std::vector<std::string> planted = {"readme.txt.tmp", "patch_state.txt", "manifest2.json.dl",
                                              "patch_state.txt.new"};
    for (const std::string& name : planted) {
        ASSERT_TRUE(writeFile(outside / name, "victim " + name));
        // Each planted name is a link from the game folder to a victim file outside it.
        fs::create_symlink(outside / name, game / name);
    }
    // A player's own folder link (a data folder moved to another disk) keeps working.
    fs::create_directories(outside / "moved-data");
    fs::create_symlink(outside / "moved-data", game / "data");

    const PatchResult r = patch();
    EXPECT_EQ(r.updated, 2);
    EXPECT_EQ(r.failed, 0);
    // The run writes through none of the links, so every victim keeps its text.
    for (const std::string& name : planted) EXPECT_EQ(readFile(outside / name), "victim " + name) << name;
    // The state file is a regular file again and holds both entries.
    EXPECT_FALSE(fs::is_symlink(game / "patch_state.txt"));
    EXPECT_EQ(loadPatchState(game.path()).size(), 2u);
    EXPECT_EQ(readFile(game / "readme.txt"), "the real readme");
    EXPECT_TRUE(fs::is_symlink(game / "data"));
    // The player's folder link is kept, and the file is written through it.
    EXPECT_EQ(readFile(outside / "moved-data/x.bin"), files["data/x.bin"]);
}

TEST_F(PatchRunTest, CutDownloadsLeaveNoTemporaryFilesBehind) {
    put("a.txt", "alpha");
    put("data/b.txt", "beta");
    put("notes.tmp", "a game file that happens to end in .tmp");
    put("gone.bin", "leaves the release");
    publish();
    ASSERT_EQ(patch().updated, 4);
    // What downloads cut off by a kill left behind, next to files of the player's own.
    ASSERT_TRUE(writeFile(game / "a.txt.tmp", patternBytes(40000, 1)));
    ASSERT_TRUE(writeFile(game / "data/b.txt.tmp", "cut"));
    ASSERT_TRUE(writeFile(game / "gone.bin.tmp", "cut"));
    ASSERT_TRUE(writeFile(game / "player.tmp", "not ours"));
    ASSERT_TRUE(writeFile(game / "data/unknown.bin.tmp", "not ours either"));

    drop("gone.bin");
    publish({"--remove", "gone.bin"});
    const PatchResult r = patch();
    // The release files are unchanged, so nothing is fetched, yet the cleanup still happens.
    EXPECT_EQ(r.updated, 0);
    EXPECT_EQ(r.removed, 1);
    // .tmp files next to listed or removed files are deleted.
    for (const char* stale : {"a.txt.tmp", "data/b.txt.tmp", "gone.bin.tmp"}) EXPECT_FALSE(pathExists(game / stale)) << stale;
    EXPECT_EQ(readFile(game / "notes.tmp"), files["notes.tmp"]);
    EXPECT_EQ(readFile(game / "player.tmp"), "not ours");
    // A release file ending in .tmp, and .tmp files unrelated to the release, are kept.
    EXPECT_EQ(readFile(game / "data/unknown.bin.tmp"), "not ours either");
}

TEST_F(PatchRunTest, TheCacheKeepsOnlyListedFilesAndRemovalsTakeDanglingLinks) {
    put("a.txt", "alpha");
    put("b.txt", "beta");
    publish();
    ASSERT_EQ(patch().updated, 2);
    TempDir outside;
    ASSERT_TRUE(writeFile(outside / "folder/keep.txt", "behind a link"));
    // One link to a missing target and one to a real folder outside.
    fs::create_symlink(outside / "nowhere", game / "dangling");
    fs::create_symlink(outside / "folder", game / "folder-link");

    drop("b.txt");
    // Kept on disk, so that the cache is seen to forget a file the manifest no longer lists.
    publish({"--remove", "dangling", "--remove", "folder-link", "--keep", "b.txt"});
    const PatchResult r = patch();
    // Both links are removed as links; the folder they pointed to and its file stay.
    EXPECT_EQ(r.removed, 2);
    EXPECT_FALSE(fs::is_symlink(game / "dangling"));
    EXPECT_FALSE(fs::is_symlink(game / "folder-link"));
    EXPECT_EQ(readFile(outside / "folder/keep.txt"), "behind a link");
    const PatchState state = loadPatchState(game.path());
    // b.txt stays on disk but is no longer listed, so the cache keeps only a.txt.
    EXPECT_EQ(state.size(), 1u);
    EXPECT_EQ(state.count("a.txt"), 1u);
}
