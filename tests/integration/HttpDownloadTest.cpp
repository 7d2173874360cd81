// The download layer against a real nginx over HTTPS and against the fault server.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <set>
#include <thread>

#include "KelmarnHttpDownload/HttpDownload.h"
#include "Platform/HttpTransport.h"
#include "support/FaultServer.h"
#include "support/ForwardProxy.h"
#include "support/NginxServer.h"
#include "support/StallWindow.h"
#include "support/StaticSite.h"
#include "support/TestSupport.h"

using namespace kelmarn::test;
namespace http = kelmarn::http;

namespace {

// Eight MiB is the size where a job switches to ranged parts: 8388608 bytes is fetched in parts
// and 8388607 is not. Most object sizes below are written as multiples of this.
constexpr int64_t kMiB = 1024 * 1024;

// Polls the shared job status for up to 120 s until it leaves Running. status keeps the last value
// the predicate read, so a job still running at the deadline comes back as Running and fails the
// caller's check.
http::DownloadStatus waitForDownload() {
    http::DownloadStatus status;
    waitUntil([&] { return (status = http::getDownloadStatus()).state != http::Running; }, std::chrono::seconds(120));
    return status;
}

// Counts matches that may overlap, because each search restarts one byte after the previous hit:
// "aaa" holds "aa" twice.
size_t countOf(const std::string& text, const std::string& part) {
    size_t n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
}

// One nginx site over HTTPS with a fault server beside it, built once and shared by every test of
// the suite. Each test gets its own output folder and cleared access logs.
class HttpDownloadTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        site = std::make_unique<StaticSite>();
        writeFile(*site / "f/small", "hello objects");
        writeFile(*site / "f/empty", "");
        // 8388607 and 8388608 sit on either side of the threshold for fetching in parts. 10 MiB
        // (10485760) and 9 MiB (9437184) are the large objects.
        for (int64_t size : std::initializer_list<int64_t>{10 * kMiB, 8388607, 8388608, 9 * kMiB}) {
            writeFile(*site / ("f/size" + std::to_string(size)), patternBytes(static_cast<size_t>(size), 7));
        }
        // Batch file i holds 1000 + 37·i bytes: batch0 is 1000 bytes, batch1 is 1037 and batch59
        // is 3183.
        for (int i = 0; i < 60; ++i) writeFile(*site / ("f/batch" + std::to_string(i)), patternBytes(1000 + i * 37, i));
        writeFile(*site / "f/forty", patternBytes(40, 3));
        // A second origin (another port) that redirects of the first one lead to.
        other = std::make_unique<NginxServer>(site->www());
        ASSERT_TRUE(other->start());
        const std::string otherPort = std::to_string(other->port());
        NginxServer& nginx = site->nginx;
        // Every rule is added before site->start at the end of this setup.
        nginx.addServerConfig("location = /moved/small { return 302 /f/small; }");
        nginx.addServerConfig("location = /moved/size10485760 { return 301 /f/size10485760; }");
        // A 307 to the other port sends the client to another origin, so the tests can check that
        // the access headers stay with the first server.
        nginx.addServerConfig("location = /away/size10485760 { return 307 https://127.0.0.1:" + otherPort +
                              "/f/size10485760; }");
        // The target is plain http on the other server. The download must refuse it without
        // contacting that server.
        nginx.addServerConfig("location = /plain/small { return 302 http://127.0.0.1:" + otherPort + "/f/small; }");
        // /chain/N takes N redirects to reach the object.
        nginx.addServerConfig("location = /chain/1 { return 302 /f/small; }");
        // Builds /chain/2 to /chain/11, each redirecting to the one below it, so /chain/N takes N
        // hops. /chain/11 is one hop more than /chain/10, which still succeeds.
        for (int i = 2; i <= 11; ++i) {
            nginx.addServerConfig("location = /chain/" + std::to_string(i) + " { return 302 /chain/" +
                                  std::to_string(i - 1) + "; }");
        }
        ASSERT_TRUE(site->start(true));
    }
    static void TearDownTestSuite() {
        other.reset();
        site.reset();
    }
    // Clearing both logs here leaves each test with only its own requests to count.
    void SetUp() override {
        site->nginx.clearAccessLog();
        other->clearAccessLog();
    }
    // Joins the background download threads, so no job begun in this test is still running when
    // the next test starts one.
    void TearDown() override { http::joinDownloadThreads(); }

    // source reads an object as the server holds it, and url builds its address on the main nginx.
    static std::string source(const std::string& name) { return readFile(*site / ("f/" + name)); }
    static std::string url(const std::string& name) { return site->nginx.baseUrl() + "f/" + name; }

    static inline std::unique_ptr<StaticSite> site;
    static inline std::unique_ptr<NginxServer> other;
    // A temporary folder for each test; "/" joins names under it.
    TempDir out;
};

TEST_F(HttpDownloadTest, EveryRequestCarriesTheLauncherHeaders) {
    const std::string token = KELMARN_TEST_ACCESS_TOKEN;
    // The header block is exact: its 91 bytes are 14 for the key line, 13 around the token and 64
    // for the token itself.
    EXPECT_EQ(http::buildRequestHeaders(), "X-Km-Key: v1\r\nX-Km-Auth: " + token + "\r\n");
    EXPECT_EQ(http::buildRequestHeaders().size(), 91u);

    ASSERT_TRUE(http::httpGetToFile(url("small"), out / "small"));
    // A range is written in place into an existing file. The file starts as 20 dots, and bytes
    // 6–12 of "hello objects" ("objects") land at offset 6.
    ASSERT_TRUE(writeFile(out / "ranged", std::string(20, '.')));
    ASSERT_TRUE(http::httpGetRangeToFile(url("small"), out / "ranged", 6, 12));
    EXPECT_EQ(readFile(out / "ranged").substr(6, 7), "objects");

    const std::vector<AccessLogEntry> log = site->nginx.accessLog();
    // One plain GET, then one ranged GET, in that order.
    ASSERT_EQ(log.size(), 2u);
    for (const AccessLogEntry& e : log) {
        EXPECT_EQ(e.method, "GET");
        EXPECT_EQ(e.userAgent, "KelmarnPatcher/1.0");
        EXPECT_EQ(e.key, "v1");
        EXPECT_EQ(e.auth, token);
    }
    EXPECT_EQ(log[0].range, "");
    EXPECT_EQ(log[1].range, "bytes=6-12");
    EXPECT_EQ(log[1].status, 206);

    // The token is assembled at run time; the program file never holds it whole.
    const std::string binary = readFile(std::string(KELMARN_BIN_DIR) + "/KelmarnLauncher" + kProgramSuffix);
    ASSERT_FALSE(binary.empty());
    EXPECT_EQ(binary.find(token), std::string::npos);
}

TEST_F(HttpDownloadTest, StatusRulesOfAPlainGet) {
    // dest holds a known value so the test can see that a refused GET leaves it alone.
    writeFile(out / "dest", "precious");
    {
        StderrCapture capture;
        EXPECT_FALSE(http::httpGetToFile(url("missing"), out / "dest"));
        EXPECT_EQ(logLines(capture.text(), "ERR", "[http] HTTP 404 : " + url("missing") + "\n"), 1u) << capture.text();
    }
    EXPECT_EQ(readFile(out / "dest"), "precious");  // untouched by a refused answer

    // Status answers from the fault server: only 204 counts as success, while 500, 302 and 304 do
    // not.
    struct Case {
        const char* mode;
        bool ok;
    } cases[] = {{"status-500", false}, {"status-302", false}, {"status-304", false}, {"status-204", true}};
    for (const Case& c : cases) {
        EXPECT_EQ(http::httpGetToFile(site->faults.url(c.mode, "f/small"), out / c.mode), c.ok) << c.mode;
    }

    // An empty body still produces a file, of size zero.
    ASSERT_TRUE(http::httpGetToFile(url("empty"), out / "empty"));
    EXPECT_TRUE(pathExists(out / "empty"));
    EXPECT_EQ(fileSizeOf(out / "empty"), 0);
}

TEST_F(HttpDownloadTest, ABodyCutShortIsAFailure) {
    // The connection drops halfway through an announced length.
    EXPECT_FALSE(http::httpGetToFile(site->faults.url("drop", "f/size8388607"), out / "dropped"));
    // Without Content-Length the end of the connection is the end of the body.
    ASSERT_TRUE(http::httpGetToFile(site->faults.url("no-length", "f/batch3"), out / "nolength"));
    // The body read up to the close of the connection must equal the source byte for byte.
    EXPECT_EQ(readFile(out / "nolength"), source("batch3"));
    // A server that stops sending is given up on.
    StallWindow shortWindow(2);
    // The StallWindow above stays in force for the rest of this test. The stalled GET must return
    // false rather than hang.
    EXPECT_FALSE(http::httpGetToFile(site->faults.url("stall", "f/batch4"), out / "stalled"));
}

TEST_F(HttpDownloadTest, RangeRequestsDeliverTheirWholeRangeOrFail) {
    // 8192 dots, more than batch10's 1370 bytes, so any write into the file would show.
    const std::string filler(8192, '.');
    ASSERT_TRUE(writeFile(out / "part", filler));
    // The server answers a range request with 200. The call refuses it instead of writing the
    // whole body.
    EXPECT_FALSE(http::httpGetRangeToFile(site->faults.url("ignore-ranges", "f/batch10"), out / "part", 0, 99));
    EXPECT_EQ(readFile(out / "part"), filler);  // a 200 answer wrote nothing
    // These two modes do not deliver the full 1000 bytes of range 0–999, and each call must fail.
    EXPECT_FALSE(http::httpGetRangeToFile(site->faults.url("short-range", "f/batch10"), out / "part", 0, 999));
    EXPECT_FALSE(http::httpGetRangeToFile(site->faults.url("drop-ranges", "f/batch10"), out / "part", 0, 999));
    // A 206 for another range than the one asked for writes nothing at this offset.
    ASSERT_TRUE(writeFile(out / "part", filler));
    EXPECT_FALSE(http::httpGetRangeToFile(site->faults.url("shifted-range", "f/batch10"), out / "part", 0, 99));
    EXPECT_EQ(readFile(out / "part"), filler);
    // A range is only written into a file that already exists. Here the call fails and creates
    // nothing.
    EXPECT_FALSE(http::httpGetRangeToFile(url("batch10"), out / "no-such-file", 0, 99));
    EXPECT_FALSE(pathExists(out / "no-such-file"));
}

TEST_F(HttpDownloadTest, LargeObjectIsFetchedAsEightRangesInPlace) {
    // The capture catches the [http] line that names the mode chosen for the download.
    StderrCapture capture;
    const std::string dest = out / "large";
    // Starts the background job; waitForDownload then polls its shared status.
    http::startDownload(url("size10485760").c_str(), dest.c_str());
    const http::DownloadStatus status = waitForDownload();
    EXPECT_EQ(status.state, http::Done);
    EXPECT_EQ(status.doneBytes, 10 * kMiB);
    EXPECT_EQ(status.totalBytes, 10 * kMiB);
    EXPECT_TRUE(readFile(dest) == source("size10485760"));
    EXPECT_NE(capture.text().find("[http] CHUNKED K=4 total=10485760 : " + dest + "\n"), std::string::npos);

    // Collects the distinct ranges requested, skipping requests without a Range header.
    std::set<std::string> ranges;
    for (const AccessLogEntry& e : site->nginx.accessLog()) {
        if (!e.range.empty()) {
            EXPECT_EQ(e.status, 206);
            // Each part is 10485760 / 8 = 1310720 bytes.
            EXPECT_EQ(e.bytesSent, 1310720);
            ranges.insert(e.range);
        }
    }
    std::set<std::string> expected;
    // Expected ranges run from bytes=0-1310719 and bytes=1310720-2621439 up to
    // bytes=9175040-10485759.
    for (int i = 0; i < 8; ++i)
        expected.insert("bytes=" + std::to_string(i * 1310720) + "-" + std::to_string((i + 1) * 1310720 - 1));
    EXPECT_EQ(ranges, expected);
}

TEST_F(HttpDownloadTest, ChunkingStartsAtEightMiB) {
    // 8388607 bytes, one under 8 MiB, goes as a single stream with no range requests. 8388608
    // bytes is split into eight ranges.
    struct Case {
        int64_t size;
        const char* line;
        size_t rangeRequests;
    } cases[] = {{8388607, "[http] single total=8388607 : ", 0}, {8388608, "[http] CHUNKED K=4 total=8388608 : ", 8}};
    for (const Case& c : cases) {
        // Cleared for each case so the range count covers only this download.
        site->nginx.clearAccessLog();
        StderrCapture capture;
        const std::string name = "size" + std::to_string(c.size);
        const std::string dest = out / name;
        http::startDownload(url(name).c_str(), dest.c_str());
        EXPECT_EQ(waitForDownload().state, http::Done);
        EXPECT_NE(capture.text().find(c.line + dest + "\n"), std::string::npos) << capture.text();
        // A single stream and a download in parts are both hashed on the way in.
        EXPECT_EQ(http::getDownloadDigest(), sha256Hex(source(name)));
        size_t ranged = 0;
        for (const AccessLogEntry& e : site->nginx.accessLog()) ranged += e.range.empty() ? 0 : 1;
        EXPECT_EQ(ranged, c.rangeRequests);
        EXPECT_TRUE(readFile(dest) == source(name));
    }
}

TEST_F(HttpDownloadTest, FailedChunkedAttemptFallsBackToOneRequest) {
    for (const char* mode : {"ignore-ranges", "drop-ranges", "short-range"}) {
        StderrCapture capture;
        const std::string dest = out / mode;
        // 9 MiB is over the threshold, so the job first tries parts. Each mode spoils the ranged
        // answers, and the job must still finish through one plain request.
        http::startDownload(site->faults.url(mode, "f/size9437184").c_str(), dest.c_str());
        const http::DownloadStatus status = waitForDownload();
        EXPECT_EQ(status.state, http::Done) << mode;
        EXPECT_EQ(status.doneBytes, 9 * kMiB) << mode;  // counted again from zero
        EXPECT_TRUE(readFile(dest) == source("size9437184")) << mode;
        const std::string text = capture.text();
        EXPECT_NE(text.find("[http] CHUNKED K=4 total=9437184 : " + dest), std::string::npos) << mode;
        EXPECT_NE(text.find("[http] chunked FAIL -> single fallback : " + dest + "\n"), std::string::npos) << mode;
    }
}

// The digest of a download in parts is that of the bytes in the file, whichever part
// comes in last: bytes that arrive ahead of the hashing frontier are taken up once every
// part before them is in.
TEST_F(HttpDownloadTest, ADownloadInPartsIsHashedAsItsPartsArrive) {
    const std::string name = "size10485760";
    const struct {
        const char* mode;
        bool sameBytes;
    } cases[] = {
        {"ok", true},
        {"late-first", true},     // the other parts are in long before the first one ends
        {"late-middle", true},    // the frontier waits in the middle, then reads the rest back
        {"corrupt-range", false}, // one byte changed in the middle part
    };
    for (const auto& c : cases) {
        StderrCapture capture;
        const std::string dest = out / c.mode;
        http::startDownload(site->faults.url(c.mode, "f/" + name).c_str(), dest.c_str());
        EXPECT_EQ(waitForDownload().state, http::Done) << c.mode;
        const std::string written = readFile(dest);
        // Only corrupt-range leaves bytes that differ from the source.
        EXPECT_EQ(written == source(name), c.sameBytes) << c.mode;
        // The digest must match the file as written, even when its bytes are wrong. So it covers
        // the bytes that actually landed, not the object on the server.
        EXPECT_EQ(http::getDownloadDigest(), sha256Hex(written)) << c.mode;
        EXPECT_EQ(capture.text().find("chunked FAIL"), std::string::npos) << c.mode << capture.text();
    }
    // Fewer bytes than parts, and no bytes at all.
    for (const int64_t total : {int64_t{5}, int64_t{0}}) {
        // Starts as "stale" so the test can see downloadChunked overwrite it.
        std::string digest = "stale";
        const std::string dest = out / ("few" + std::to_string(total));
        // Eight parts over 5 bytes leave "hello" in the file, and the digest is that of "hello".
        // With 0 bytes the digest is that of empty input.
        EXPECT_TRUE(http::downloadChunked(url("small"), dest, total, 8, &digest)) << total;
        EXPECT_EQ(digest, sha256Hex(source("small").substr(0, static_cast<size_t>(total)))) << total;
    }
}

// Every connection verifies the server against the trusted CAs: a server whose
// certificate another CA signed is refused before its answer reaches a file.
TEST_F(HttpDownloadTest, AServerOutsideTheTrustedCasIsRefused) {
    // Builds a separate set of test keys with the support script. The stranger server below
    // presents a certificate signed by that set's CA.
    TempDir pki;
    ASSERT_EQ(std::system(("\"" KELMARN_TEST_SUPPORT_DIR "/make-test-pki\" \"" + pki.path() + "\"").c_str()), 0);
    FaultServer stranger;
    ASSERT_TRUE(stranger.start(site->www(), pki.path()));
    const std::string kept = out / "kept";
    ASSERT_TRUE(writeFile(kept, "old"));
    StderrCapture capture;
    EXPECT_FALSE(http::httpGetToFile(stranger.url("ok", "f/small"), kept));
    EXPECT_FALSE(http::httpGetRangeToFile(stranger.url("ok", "f/small"), kept, 0, 1));
    // Neither refusal touched the file, which still holds "old".
    EXPECT_EQ(readFile(kept), "old");
    EXPECT_NE(capture.text().find("certificate"), std::string::npos) << capture.text();
    // No request reached the stranger: the refusal came during the TLS handshake, before any HTTP
    // was sent.
    EXPECT_TRUE(stranger.requests().empty());
    // The trusted server is still spoken to, before and after.
    EXPECT_TRUE(http::httpGetToFile(url("small"), out / "small"));
}

TEST_F(HttpDownloadTest, UnknownSizeMeansOneRequest) {
    // Without a length, or without range support, the size counts as unknown (total=-1). The job
    // then uses one request, even for 9 MiB.
    for (const char* mode : {"no-length", "no-accept-ranges"}) {
        StderrCapture capture;
        const std::string dest = out / mode;
        http::startDownload(site->faults.url(mode, "f/size9437184").c_str(), dest.c_str());
        EXPECT_EQ(waitForDownload().state, http::Done) << mode;
        EXPECT_NE(capture.text().find("[http] single total=-1 : " + dest + "\n"), std::string::npos) << mode;
        EXPECT_TRUE(readFile(dest) == source("size9437184")) << mode;
    }
    // A dropped single stream fails the whole job.
    http::startDownload(site->faults.url("drop", "f/batch5").c_str(), (out / "dropped").c_str());
    EXPECT_EQ(waitForDownload().state, http::Failed);
}

TEST_F(HttpDownloadTest, BatchReportsEveryFile) {
    std::vector<std::string> urls, paths;
    for (int i = 0; i < 60; ++i) {
        urls.push_back(url("batch" + std::to_string(i)));
        paths.push_back(out / ("b" + std::to_string(i)));
    }
    // Index 17 points at a missing object; the rest of the batch still runs.
    urls[17] = url("missing");
    // Sixty files, eight workers.
    http::startBatchDownload(urls, paths, 60, 8);
    const http::DownloadStatus status = waitForDownload();
    EXPECT_EQ(status.state, http::Done);
    int64_t expectedBytes = 0;
    for (int i = 0; i < 60; ++i) {
        if (i == 17) {
            EXPECT_EQ(http::getBatchFileStatus(i), http::Failed);
            EXPECT_EQ(http::getBatchFileDigest(i), "");
            EXPECT_FALSE(pathExists(paths[i]));
            continue;
        }
        EXPECT_EQ(http::getBatchFileStatus(i), http::Done) << i;
        EXPECT_EQ(readFile(paths[i]), source("batch" + std::to_string(i))) << i;
        // Each worker hashed its file on the way in.
        EXPECT_EQ(http::getBatchFileDigest(i), sha256Hex(source("batch" + std::to_string(i)))) << i;
        // Sums the 59 good files: 125490 bytes for all sixty minus 1629 for file 17 gives 123861.
        expectedBytes += 1000 + i * 37;
    }
    EXPECT_EQ(status.doneBytes, expectedBytes);
    // Indices outside 0..59 report Failed.
    EXPECT_EQ(http::getBatchFileStatus(-1), http::Failed);
    EXPECT_EQ(http::getBatchFileStatus(60), http::Failed);
}

TEST_F(HttpDownloadTest, OpenConnectionsOutliveTheThreadsThatOpenedThem) {
    // A server of its own, so that no connection left open by another test is in the cache.
    NginxServer fresh(site->www());
    ASSERT_TRUE(fresh.start());
    const auto freshUrl = [&](const std::string& name) { return fresh.baseUrl() + "f/" + name; };
    std::vector<std::string> urls;
    for (int i = 0; i < 60; ++i) urls.push_back(freshUrl("batch" + std::to_string(i)));

    // Two batches of eight workers each, every worker a new thread, then a download in
    // eight parts (eight more threads). At most eight requests run at once, so eight
    // connections carry everything; a cache per thread would need a handshake for each
    // new thread instead (24 connections).
    for (int round = 0; round < 2; ++round) {
        std::vector<std::string> paths;
        for (int i = 0; i < 60; ++i) paths.push_back(out / ("r" + std::to_string(round) + "-" + std::to_string(i)));
        http::startBatchDownload(urls, paths, 60, 8);
        ASSERT_EQ(waitForDownload().state, http::Done) << round;
        // Joins the workers before the next round, so every round runs on new threads while open
        // connections stay cached.
        http::joinDownloadThreads();
        for (int i = 0; i < 60; ++i) ASSERT_EQ(http::getBatchFileStatus(i), http::Done) << round << " " << i;
    }
    ASSERT_TRUE(http::downloadChunked(freshUrl("size8388608"), out / "parts", 8388608, 8));
    EXPECT_TRUE(readFile(out / "parts") == source("size8388608"));

    const std::vector<AccessLogEntry> log = fresh.accessLog();
    // Two rounds of 60 files plus eight ranges make 128 requests.
    EXPECT_EQ(log.size(), 128u);
    std::set<int64_t> connections;
    for (const AccessLogEntry& e : log) connections.insert(e.connection);
    // e.connection identifies the nginx connection. Eight or fewer distinct values means
    // connections opened by finished threads were reused.
    EXPECT_LE(connections.size(), 8u);
}

TEST_F(HttpDownloadTest, BatchEdgesAndOverlappingStarts) {
    // An empty batch ends at once as Done, and index 0, which has no file, reports Failed.
    http::startBatchDownload({}, {}, 0, 8);
    EXPECT_EQ(http::getDownloadStatus().state, http::Done);
    EXPECT_EQ(http::getBatchFileStatus(0), http::Failed);

    // While a batch runs, a job request is ignored.
    StallWindow shortWindow(3);
    // A stalled one-file batch keeps the status Running for the moment.
    http::startBatchDownload({site->faults.url("stall", "f/batch1")}, {out / "stalled"}, 1, 8);
    EXPECT_EQ(http::getDownloadStatus().state, http::Running);
    // Issued while the batch runs, this job request is ignored, so its file never appears.
    http::startDownload(url("small").c_str(), (out / "ignored").c_str());
    const http::DownloadStatus status = waitForDownload();
    EXPECT_EQ(status.state, http::Done);
    // The stalled file fails, yet the batch as a whole reports Done.
    EXPECT_EQ(http::getBatchFileStatus(0), http::Failed);
    EXPECT_FALSE(pathExists(out / "ignored"));
}

TEST_F(HttpDownloadTest, ChunkedDownloadWithFewerBytesThanParts) {
    // Parts starting at or past the end send nothing; an empty object sends nothing at all.
    EXPECT_TRUE(http::downloadChunked(url("small"), out / "tiny", 5, 8));
    EXPECT_EQ(readFile(out / "tiny"), "hello");
    site->nginx.clearAccessLog();
    EXPECT_TRUE(http::downloadChunked(url("small"), out / "zero", 0, 8));
    EXPECT_EQ(fileSizeOf(out / "zero"), 0);
    // A total of zero sends no request at all, which the cleared log confirms.
    EXPECT_TRUE(site->nginx.accessLog().empty());
}

TEST_F(HttpDownloadTest, BehindAForwardProxyTheServersOwnHeadCounts) {
    ForwardProxy proxy;
    ASSERT_TRUE(proxy.start());
    // environment routes requests through the proxy for as long as it lives.
    ProxyEnvironment environment(proxy.url());

    // The proxy's "200 Connection established" is not the answer: a 404 stays a 404.
    writeFile(out / "dest", "precious");
    {
        StderrCapture capture;
        EXPECT_FALSE(http::httpGetToFile(url("missing"), out / "dest"));
        EXPECT_NE(capture.text().find("] [http] HTTP 404 : " + url("missing") + "\n"), std::string::npos)
            << capture.text();
    }
    EXPECT_EQ(readFile(out / "dest"), "precious");

    // The probe sees the real size and range support: eight ranges, counted progress.
    const std::string large = out / "large";
    http::startDownload(url("size10485760").c_str(), large.c_str());
    const http::DownloadStatus status = waitForDownload();
    EXPECT_EQ(status.state, http::Done);
    EXPECT_EQ(status.totalBytes, 10 * kMiB);
    EXPECT_EQ(status.doneBytes, 10 * kMiB);
    EXPECT_TRUE(readFile(large) == source("size10485760"));
    size_t ranges = 0;
    for (const AccessLogEntry& e : site->nginx.accessLog()) {
        if (e.range.empty()) continue;
        EXPECT_EQ(e.status, 206);
        // 1310720 bytes per part, the same as without the proxy.
        EXPECT_EQ(e.bytesSent, 1310720);
        ++ranges;
    }
    EXPECT_EQ(ranges, 8u);

    // A batch arrives whole and hashed.
    std::vector<std::string> urls, paths;
    for (int i = 0; i < 20; ++i) {
        urls.push_back(url("batch" + std::to_string(i)));
        paths.push_back(out / ("b" + std::to_string(i)));
    }
    http::startBatchDownload(urls, paths, 20, 8);
    EXPECT_EQ(waitForDownload().state, http::Done);
    for (int i = 0; i < 20; ++i) {
        EXPECT_EQ(http::getBatchFileStatus(i), http::Done) << i;
        EXPECT_EQ(http::getBatchFileDigest(i), sha256Hex(source("batch" + std::to_string(i)))) << i;
        EXPECT_EQ(readFile(paths[i]), source("batch" + std::to_string(i))) << i;
    }

    // Neither are interim heads: this server sends a 103 with fields of its own before
    // every answer, whole or ranged.
    ASSERT_TRUE(http::httpGetToFile(site->faults.url("interim", "f/batch2"), out / "plain"));
    EXPECT_EQ(readFile(out / "plain"), source("batch2"));
    {
        StderrCapture capture;
        const std::string dest = out / "interim";
        http::startDownload(site->faults.url("interim", "f/size9437184").c_str(), dest.c_str());
        EXPECT_EQ(waitForDownload().state, http::Done);
        EXPECT_TRUE(readFile(dest) == source("size9437184"));
        EXPECT_NE(capture.text().find("[http] CHUNKED K=4 total=9437184 : " + dest + "\n"), std::string::npos);
        EXPECT_EQ(capture.text().find("chunked FAIL"), std::string::npos) << capture.text();
    }

    // Everything went through the proxy's tunnels to the servers.
    const std::set<std::string> servers = {"127.0.0.1:" + std::to_string(site->nginx.port()),
                                           "127.0.0.1:" + std::to_string(site->faults.port())};
    const std::vector<std::string> tunnels = proxy.tunnels();
    EXPECT_GE(tunnels.size(), 18u);
    // Each tunnel the proxy opened leads to one of the two test servers.
    for (const std::string& t : tunnels) EXPECT_EQ(servers.count(t), 1u) << t;
}

TEST_F(HttpDownloadTest, RedirectsAreFollowedOverHttpsAndKeepTheAccessHeadersHome) {
    const std::string token = KELMARN_TEST_ACCESS_TOKEN;
    const struct {
        const char* path;
        bool ok;
        std::string log;  // an ERR line the failure gives
    } cases[] = {
        {"moved/small", true, ""},
        {"chain/10", true, ""},
        {"chain/11", false, "] [http] indirme hatasi: 10 yonlendirmeden fazlasi reddedildi : "},
        {"plain/small", false,
         "] [http] indirme hatasi: https olmayan adrese yonlendirme reddedildi: http://127.0.0.1:" +
             std::to_string(other->port()) + "/f/small : "},
    };
    for (const auto& c : cases) {
        StderrCapture capture;
        const std::string dest = out / "redirected";
        std::filesystem::remove(dest);
        // dest is removed first, so a refused case reads back as empty.
        EXPECT_EQ(http::httpGetToFile(site->nginx.baseUrl() + c.path, dest), c.ok) << c.path;
        EXPECT_EQ(readFile(dest), c.ok ? "hello objects" : "") << c.path;
        if (!c.ok) {
            // The ERR line ends with the URL first requested, not with the last hop.
            EXPECT_NE(capture.text().find(c.log + site->nginx.baseUrl() + c.path + "\n"), std::string::npos)
                << c.path << "\n"
                << capture.text();
        }
    }
    // The body of a redirect is not read to its end (this one would be 1 GiB).
    ASSERT_TRUE(http::httpGetToFile(site->faults.url("redirect-long", "f/small"), out / "long"));
    EXPECT_EQ(readFile(out / "long"), "hello objects");

    // Same-origin hops all carried the access headers; the http:// target was never asked.
    for (const AccessLogEntry& e : site->nginx.accessLog()) {
        EXPECT_EQ(e.key, "v1") << e.uri;
        EXPECT_EQ(e.auth, token) << e.uri;
    }
    EXPECT_TRUE(other->accessLog().empty());

    // The target's own head decides: a large object behind a same-origin redirect is chunked.
    for (const char* path : {"moved/size10485760", "away/size10485760"}) {
        // Cleared so the checks below see only these two downloads.
        site->nginx.clearAccessLog();
        other->clearAccessLog();
        StderrCapture capture;
        const std::string dest = out / "large";
        http::startDownload((site->nginx.baseUrl() + path).c_str(), dest.c_str());
        EXPECT_EQ(waitForDownload().state, http::Done) << path;
        EXPECT_TRUE(readFile(dest) == source("size10485760")) << path;
        EXPECT_NE(capture.text().find("[http] CHUNKED K=4 total=10485760 : " + dest + "\n"), std::string::npos)
            << path;
        EXPECT_EQ(capture.text().find("chunked FAIL"), std::string::npos) << path;
    }
    // Another origin (another port) never sees X-Km-Key or X-Km-Auth; its ranges still arrive.
    size_t ranges = 0;
    // Only the away case reaches other.
    const std::vector<AccessLogEntry> away = other->accessLog();
    ASSERT_FALSE(away.empty());
    for (const AccessLogEntry& e : away) {
        EXPECT_EQ(e.uri, "/f/size10485760");
        EXPECT_EQ(e.key, "");
        EXPECT_EQ(e.auth, "");
        EXPECT_EQ(e.userAgent, "KelmarnPatcher/1.0");
        if (!e.range.empty()) {
            EXPECT_EQ(e.status, 206);
            ++ranges;
        }
    }
    // Eight ranged parts came from other, besides its requests without a range.
    EXPECT_EQ(ranges, 8u);
    // The first server only saw the redirecting path, each time with the token. The parts went
    // straight to the target.
    for (const AccessLogEntry& e : site->nginx.accessLog()) {
        EXPECT_EQ(e.uri, "/away/size10485760");
        EXPECT_EQ(e.auth, token);
    }
}

TEST_F(HttpDownloadTest, ABodyBeyondTheSizeLimitIsRefused) {
    // batch0 holds 1000 bytes.
    const struct {
        const char* name;
        std::string url;
        int64_t limit;
        bool ok;
        const char* log;
    } cases[] = {
        {"announced too long", url("batch0"), 999, false, "] [http] yanit boyutu sinirin ustunde (1000 > 999 bayt) : "},
        {"sent too long", site->faults.url("no-length", "f/batch0"), 999, false, "] [http] yanit govdesi 999 bayt sinirini asti : "},
        {"exactly the limit", url("batch0"), 1000, true, nullptr},
        {"no limit", site->faults.url("no-length", "f/batch0"), 0, true, nullptr},
    };
    // A limit of 0 means no limit.
    for (const auto& c : cases) {
        StderrCapture capture;
        const std::string dest = out / c.name;
        // The third argument is left null; the size limit comes fourth.
        EXPECT_EQ(http::httpGetToFile(c.url, dest, nullptr, c.limit), c.ok) << c.name;
        if (c.ok) {
            EXPECT_EQ(readFile(dest), source("batch0")) << c.name;
        } else {
            // A refused body may leave a partial file, but never one larger than the limit.
            EXPECT_LE(fileSizeOf(dest), c.limit) << c.name;
            EXPECT_NE(capture.text().find(c.log + c.url + "\n"), std::string::npos) << c.name << capture.text();
        }
    }

    // A job never fetches in parts what is larger than its limit, and fails.
    const std::string large = out / "large";
    // A 5000-byte limit on a 10 MiB object makes the job fail without asking for any part, and it
    // leaves no file.
    http::startDownload(url("size10485760").c_str(), large.c_str(), 5000);
    EXPECT_EQ(waitForDownload().state, http::Failed);
    EXPECT_FALSE(pathExists(large));
    for (const AccessLogEntry& e : site->nginx.accessLog()) EXPECT_EQ(e.range, "");

    // Batch limits go file by file; files past the list have none.
    const std::vector<std::string> urls = {url("batch0"), url("batch1"), url("batch2"), url("batch3")};
    const std::vector<std::string> paths = {out / "l0", out / "l1", out / "l2", out / "l3"};
    // Limits apply in list order. 1000 lets batch0 (1000 bytes) through, 1036 refuses batch1 (1037
    // bytes), 0 sets none for batch2, and batch3 has no entry.
    http::startBatchDownload(urls, paths, 4, 4, {1000, 1036, 0});
    EXPECT_EQ(waitForDownload().state, http::Done);
    EXPECT_EQ(http::getBatchFileStatus(0), http::Done);
    EXPECT_EQ(http::getBatchFileStatus(1), http::Failed);  // 1037 bytes
    EXPECT_EQ(http::getBatchFileStatus(2), http::Done);
    EXPECT_EQ(http::getBatchFileStatus(3), http::Done);
}

TEST_F(HttpDownloadTest, ATransferBelowTheFloorRateIsGivenUp) {
    // The server sends 2 bytes a second: 20 s for this object, far below 1 KiB/s.
    StallWindow window(2);
    StderrCapture capture;
    const auto started = std::chrono::steady_clock::now();
    // 40 bytes at 2 bytes per second would take 20 s. The floor rate must cut the transfer off
    // well before that, within 15 s.
    EXPECT_FALSE(http::httpGetToFile(site->faults.url("trickle", "f/forty"), out / "trickled"));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
    EXPECT_NE(capture.text().find(std::string("] [http] indirme hatasi: ") + kTooSlowReason), std::string::npos)
        << capture.text();
}

TEST_F(HttpDownloadTest, AFailedRequestLogsTheSystemsReason) {
    // A port that was free a moment ago, so the connection is refused.
    const int closedPort = freeTcpPort();
    const std::string offline = "https://127.0.0.1:" + std::to_string(closedPort) + "/f/small";
    // The folder under disk must be mounted and then filled before the write to disk/full is
    // tried.
    FullDisk disk(out / "disk");
    ASSERT_TRUE(disk.mounted()) << disk.error();
    ASSERT_TRUE(disk.fill());
    // A 100-byte file for the range request that gets a 200 answer.
    ASSERT_TRUE(writeFile(out / "part", std::string(100, '.')));
    StderrCapture capture;
    EXPECT_FALSE(http::httpGetToFile(offline, out / "offline"));
    EXPECT_FALSE(http::httpGetToFile(url("batch0"), out / "disk/full"));
    EXPECT_FALSE(http::httpGetToFile(url("small"), out / "no/such/folder/file"));
    EXPECT_FALSE(http::httpGetRangeToFile(url("small"), out / "missing", 0, 9));
    EXPECT_FALSE(http::httpGetRangeToFile(site->faults.url("ignore-ranges", "f/small"), out / "part", 0, 9));
    EXPECT_FALSE(http::downloadChunked(url("small"), out / "no/such/folder/parts", 13, 8));
    const std::string text = capture.text();
    // libcurl's words for the network, the system's for the file.
    const size_t line = text.find("] [http] indirme hatasi: ");
    ASSERT_NE(line, std::string::npos) << text;
    const std::string offlineLine = text.substr(line, text.find('\n', line) - line);
    // libcurl's connect error names the host and the port.
    EXPECT_NE(offlineLine.find("127.0.0.1 port " + std::to_string(closedPort)), std::string::npos) << offlineLine;
    EXPECT_NE(offlineLine.find(" : " + offline), std::string::npos) << offlineLine;
    EXPECT_NE(text.find("] [http] dosyaya yazilamadi: No space left on device : " + out / "disk/full" + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("] [http] dosyaya yazilamadi: No such file or directory : " + out / "no/such/folder/file" +
                        "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("] [http] parca indirilemedi (bytes=0-9): No such file or directory : " + url("small") + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("] [http] parca indirilemedi (bytes=0-9): HTTP 200 (206 bekleniyordu) : " +
                        site->faults.url("ignore-ranges", "f/small") + "\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("] [http] dosya hazirlanamadi: No such file or directory : " + out / "no/such/folder/parts" +
                        "\n"),
              std::string::npos)
        << text;
    // Six failing calls give six ERR lines: each failure is logged exactly once.
    EXPECT_EQ(countOf(text, "ERR ["), 6u) << text;
}

}  // namespace
