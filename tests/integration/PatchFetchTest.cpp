// Fetching the manifest (with its offline fallback) and single content objects,
// against nginx and the fault server.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>

#include "KelmarnHttpDownload/HttpDownload.h"
#include "PatchCore/ContentObjects.h"
#include "PatchCore/Manifest.h"
#include "Platform/HttpTransport.h"
#include "Platform/Process.h"
#include "support/FaultServer.h"
#include "support/ForwardProxy.h"
#include "support/NginxServer.h"
#include "support/ScopedOverrides.h"
#include "support/StallWindow.h"
#include "support/StaticSite.h"
#include "support/TestSupport.h"

using namespace kelmarn::test;
using namespace kelmarn::patchcore;

namespace {

// Tests loadManifest, which downloads manifest2.json from the patch base into a folder and falls
// back to the copy already there, and the single-object downloads downloadObject and
// downloadToFile. One static StaticSite serves the whole suite. Its nginx holds the served
// manifest, a 3 MiB + 5 byte object under f/ by digest, and an oversized manifest under big/,
// while its fault server answers with 404s, dropped connections, stalls and wrong bytes. Each
// test's PatchBaseUrlOverride lets a case point loadManifest elsewhere, and recordFraction
// collects progress fractions. This helper builds the smallest manifest text with a given version
// and one common file.
std::string manifestText(const std::string& version) {
    return R"({"version": ")" + version +
           R"(", "platforms": {"common": {"files": [{"sha256": "h", "size": 1, "path": "a.txt"}]}}})";
}

// Longer than what the stalling fault server sends before it stops.
const std::string kServedManifest = manifestText("2.0") + std::string(4096, ' ');

// Filled by recordFraction during a call and cleared in SetUp, so each test sees only its own
// progress reports.
std::vector<float> g_fractions;
void recordFraction(const char*, float fraction) { g_fractions.push_back(fraction); }

class PatchFetchTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site = std::make_unique<StaticSite>();
        writeFile(*site / "manifest2.json", kServedManifest);
        // 3 * 1024 * 1024 + 5 = 3145733 bytes, stored under the hex SHA-256 of its bytes like
        // every object in the store.
        object = patternBytes(3 * 1024 * 1024 + 5, 9);
        writeFile(*site / ("f/" + sha256Hex(object)), object);
        // A manifest one byte over the limit (sparse: the tail reads as zeros).
        writeFile(*site / "big/manifest2.json", manifestText("3.0"));
        // The size-limit test expects this file to be refused; with the 67108864 limit shown in
        // its log line, the file is 67108865 bytes.
        std::filesystem::resize_file(*site / "big/manifest2.json", static_cast<uintmax_t>(kManifestMaxBytes) + 1);
        ASSERT_TRUE(site->start(true));
    }
    static void TearDownTestSuite() { site.reset(); }
    void SetUp() override { g_fractions.clear(); }
    void TearDown() override { kelmarn::http::joinDownloadThreads(); }

    // A port from freeTcpPort, where no server of this suite listens, so the connection fails as
    // it would offline.
    static std::string offlineBase() { return "https://127.0.0.1:" + std::to_string(freeTcpPort()) + "/"; }

    static inline std::unique_ptr<StaticSite> site;
    static inline std::string object;
    // Tests point the base elsewhere as they need; it is back after each one.
    PatchBaseUrlOverride base{site->nginx.baseUrl()};
    TempDir root;
};

}  // namespace

TEST_F(PatchFetchTest, AFetchedManifestReplacesTheCachedCopy) {
    // The cached 1.0 copy must be replaced by the served 2.0 text byte for byte, padding included.
    ASSERT_TRUE(writeFile(root / "manifest2.json", manifestText("1.0")));
    const Manifest m = loadManifest(root.path());
    EXPECT_TRUE(m.ok);
    EXPECT_EQ(m.version, "2.0");
    EXPECT_EQ(readFile(root / "manifest2.json"), kServedManifest);
    // The download goes through manifest2.json.dl, which must be gone once the copy is replaced.
    EXPECT_FALSE(pathExists(root / "manifest2.json.dl"));

    // A folder that does not exist yet is created on the way, and the manifest is written into it.
    const std::string fresh = root / "not/yet/there";
    EXPECT_EQ(loadManifest(fresh).version, "2.0");
    EXPECT_TRUE(pathExists(fresh + "/manifest2.json"));
}

TEST_F(PatchFetchTest, AFailedOrCutFetchFallsBackToTheCachedCopy) {
    const struct {
        const char* name;
        std::string base;
    } cases[] = {
        {"offline", offlineBase()},
        {"not found", site->faults.baseUrl("status-404")},
        {"connection dropped halfway", site->faults.baseUrl("drop")},
    };
    for (const auto& c : cases) {
        TempDir dir;
        ASSERT_TRUE(writeFile(dir / "manifest2.json", manifestText("1.0")));
        overridePatchBaseUrl(c.base);
        StderrCapture log;
        const Manifest m = loadManifest(dir.path());
        EXPECT_TRUE(m.ok) << c.name;
        EXPECT_EQ(m.version, "1.0") << c.name;
        EXPECT_EQ(readFile(dir / "manifest2.json"), manifestText("1.0")) << c.name;
        EXPECT_FALSE(pathExists(dir / "manifest2.json.dl")) << c.name;
        // Each failure kind logs the fallback line exactly once, at ERR level.
        EXPECT_EQ(logLines(log.text(), "ERR", "[PatchCore] manifest2 indirilemedi (offline?) — eldeki kopya denenecek\n"),
                  1u)
            << c.name << "\n"
            << log.text();
    }
}

TEST_F(PatchFetchTest, OfflineWithoutACachedCopyIsNotValid) {
    overridePatchBaseUrl(offlineBase());
    Manifest m;
    StderrCapture log;
    {
        WorkingDirectory inRoot(root.path());
        ASSERT_TRUE(inRoot.ok());
        // Loading through "." makes the missing-file line name "./manifest2.json", the path
        // exactly as it was joined.
        m = loadManifest(".");
    }
    EXPECT_FALSE(m.ok);
    EXPECT_TRUE(m.files.empty());
    const std::string text = log.text();
    const size_t offline = text.find("[PatchCore] manifest2 indirilemedi (offline?)");
    const size_t missing = text.find("] [PatchCore] manifest2 yok/bos: ./manifest2.json\n");
    EXPECT_NE(offline, std::string::npos) << text;
    EXPECT_NE(missing, std::string::npos) << text;
    // The download failure is reported before the missing cached copy.
    EXPECT_LT(offline, missing);
}

TEST_F(PatchFetchTest, AnObjectTakesItsPlaceOnlyOnceVerified) {
    const std::string digest = sha256Hex(object);
    const std::string dest = root / "sub/object.bin";
    ASSERT_TRUE(writeFile(dest, "old content"));
    // A stale .tmp from an interrupted run must neither block the download nor survive it.
    ASSERT_TRUE(writeFile(dest + ".tmp", "left over from a crash"));

    // With an empty base, the object comes from the overridden patch base, here nginx. Progress
    // maps into base 0.2 plus span 0.5, so every fraction must lie within 0.2 to 0.7.
    EXPECT_TRUE(downloadObject("", digest, dest, recordFraction, "Launcher", 0.2f, 0.5f));
    EXPECT_TRUE(readFile(dest) == object);
    EXPECT_FALSE(pathExists(dest + ".tmp"));
    for (float f : g_fractions) EXPECT_TRUE(f >= 0.2f && f <= 0.7f) << f;

    // Bytes that do not hash to the digest, a missing object, an empty digest: the old file stays.
    ASSERT_TRUE(writeFile(dest, "old content"));
    const struct {
        const char* name;
        std::string base;
        std::string digest;
        const char* log;
    } failures[] = {
        {"wrong bytes", site->faults.baseUrl("wrong-bytes"), digest, "] [PatchCore] SHA uyusmadi (content-addressed!): "},
        {"upper-case digest", site->nginx.baseUrl(), "ABC" + digest.substr(3), nullptr},
        {"missing object", site->nginx.baseUrl(), std::string(64, 'a'), nullptr},
        {"empty digest", site->nginx.baseUrl(), "", nullptr},
    };
    for (const auto& c : failures) {
        StderrCapture log;
        EXPECT_FALSE(downloadObject(c.base, c.digest, dest, nullptr, nullptr, 0.0f, 0.0f)) << c.name;
        EXPECT_EQ(readFile(dest), "old content") << c.name;
        EXPECT_FALSE(pathExists(dest + ".tmp")) << c.name;
        if (c.log) {
            // The SHA mismatch line ends with the destination path.
            EXPECT_NE(log.text().find(c.log + dest + "\n"), std::string::npos) << c.name << log.text();
        }
    }

    // A destination that cannot be replaced.
    const std::string folder = root / "folder";
    // A folder with content at the destination makes the final rename fail.
    ASSERT_TRUE(writeFile(folder + "/inside", "x"));
    StderrCapture log;
    EXPECT_FALSE(downloadObject("", digest, folder, nullptr, nullptr, 0.0f, 0.0f));
    EXPECT_EQ(logLines(log.text(), "ERR", "[PatchCore] rename fail: " + folder + "\n"), 1u) << log.text();
    EXPECT_FALSE(pathExists(folder + ".tmp"));
    EXPECT_EQ(readFile(folder + "/inside"), "x");
}

TEST_F(PatchFetchTest, DownloadToFileReportsProgressUntilTheJobEnds) {
    StallWindow shortWindow(1);
    // The stalling server sends 1024 bytes of a known length and then nothing: the
    // job runs long enough to be polled and ends as a failure.
    const std::string dest = root / "stalled";
    EXPECT_FALSE(downloadToFile(site->faults.url("stall", "f/" + sha256Hex(object)), dest, "Dosyalar iniyor", recordFraction,
                                0.5f, 0.25f));
    ASSERT_FALSE(g_fractions.empty());
    // Only 1024 of 3145733 bytes arrive, so the fraction rises by about 0.25 × 1024 / 3145733 ≈
    // 0.00008 over 0.5. The bound 0.5 + 0.25 × 0.01 = 0.5025 leaves room for that, but not for a
    // jump toward the end of the span.
    for (float f : g_fractions) EXPECT_TRUE(f >= 0.5f && f < 0.5f + 0.25f * 0.01f) << f;

    g_fractions.clear();
    EXPECT_TRUE(downloadToFile(site->nginx.baseUrl() + "f/" + sha256Hex(object), dest, nullptr, nullptr, 0.0f, 1.0f));
    EXPECT_TRUE(readFile(dest) == object);
    EXPECT_FALSE(downloadToFile(site->nginx.baseUrl() + "f/none", dest, nullptr, nullptr, 0.0f, 1.0f));
    // Null callbacks report nothing, not even for the 404 of f/none.
    EXPECT_TRUE(g_fractions.empty());
}

TEST_F(PatchFetchTest, BehindAForwardProxyTheServersAnswerCounts) {
    ForwardProxy proxy;
    ASSERT_TRUE(proxy.start());
    // The requests below are expected to pass through this proxy, as its tunnels show at the end.
    ProxyEnvironment environment(proxy.url());

    // A 404 for the manifest is not taken for the proxy's 200: the cached copy stays.
    ASSERT_TRUE(writeFile(root / "manifest2.json", manifestText("1.0")));
    overridePatchBaseUrl(site->faults.baseUrl("status-404"));
    {
        StderrCapture log;
        const Manifest m = loadManifest(root.path());
        EXPECT_EQ(m.version, "1.0");
        EXPECT_NE(log.text().find("] [PatchCore] manifest2 indirilemedi (offline?) — eldeki kopya denenecek\n"),
                  std::string::npos)
            << log.text();
    }
    EXPECT_EQ(readFile(root / "manifest2.json"), manifestText("1.0"));
    EXPECT_FALSE(pathExists(root / "manifest2.json.dl"));

    // Progress moves off its base: the real Content-Length reaches the job. The stalling
    // server sends 1024 bytes and stops, so the job is polled while it holds them.
    {
        StallWindow window(1);
        EXPECT_FALSE(downloadToFile(site->faults.url("stall", "f/" + sha256Hex(object)), root / "stalled",
                                    "Dosyalar iniyor", recordFraction, 0.5f, 0.25f));
    }
    ASSERT_FALSE(g_fractions.empty());
    // A fraction above the base shows that the download knew a total, which came from the server's
    // Content-Length passed through the proxy.
    EXPECT_GT(*std::max_element(g_fractions.begin(), g_fractions.end()), 0.5f);

    overridePatchBaseUrl(site->nginx.baseUrl());
    EXPECT_EQ(loadManifest(root.path()).version, "2.0");
    // Recorded tunnels show that the HTTPS traffic went through the proxy rather than around it.
    EXPECT_FALSE(proxy.tunnels().empty());
}

TEST_F(PatchFetchTest, ManifestsAndObjectsHaveASizeLimit) {
    ASSERT_TRUE(writeFile(root / "manifest2.json", manifestText("1.0")));
    overridePatchBaseUrl(site->nginx.baseUrl() + "big/");
    {
        StderrCapture log;
        EXPECT_EQ(loadManifest(root.path()).version, "1.0");
        const std::string text = log.text();
        // The sparse 67108865-byte manifest is refused, and the log gives its size, the 67108864
        // limit and the URL.
        EXPECT_NE(text.find("] [http] yanit boyutu sinirin ustunde (67108865 > 67108864 bayt) : " + site->nginx.baseUrl() +
                            "big/manifest2.json\n"),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("] [PatchCore] manifest2 indirilemedi (offline?) — eldeki kopya denenecek\n"),
                  std::string::npos)
            << text;
    }
    EXPECT_EQ(readFile(root / "manifest2.json"), manifestText("1.0"));
    EXPECT_FALSE(pathExists(root / "manifest2.json.dl"));
    overridePatchBaseUrl(site->nginx.baseUrl());

    // An object is no longer than its manifest size says; 0 means the size is not given.
    const std::string digest = sha256Hex(object);
    const std::string dest = root / "object.bin";
    ASSERT_TRUE(writeFile(dest, "old content"));
    const int64_t size = static_cast<int64_t>(object.size());
    // One byte short of the object's size, so the download is refused; the old file remains and no
    // .tmp is left.
    EXPECT_FALSE(downloadObject("", digest, dest, nullptr, nullptr, 0.0f, 0.0f, size - 1));
    EXPECT_EQ(readFile(dest), "old content");
    EXPECT_FALSE(pathExists(dest + ".tmp"));
    // Both the exact size and 0 (no size given) pass.
    for (int64_t given : {size, int64_t{0}}) {
        ASSERT_TRUE(writeFile(dest, "old content"));
        EXPECT_TRUE(downloadObject("", digest, dest, nullptr, nullptr, 0.0f, 0.0f, given)) << given;
        EXPECT_TRUE(readFile(dest) == object) << given;
    }
}
