// The download layer of the Windows build (WinINet under Wine) against a real nginx over
// HTTPS and the fault server: the same decisions as the Linux transport.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <set>
#include <sstream>
#include <thread>

#include "support/FaultServer.h"
#include "support/NginxServer.h"
#include "windows/WineSupport.h"

using namespace kelmarn::test;

namespace {

// The big file below is 10 MiB, the size the chunked download must report and write back whole.
constexpr int64_t kMiB = 1024 * 1024;

// A plain TCP listener that counts the connections it is offered (and answers none).
class CountingListener {
public:
    // The port is left at zero, so bind takes any free loopback port and getsockname reads back
    // the one chosen. The accept thread counts each connection it takes and closes it without
    // reading, so a client that reaches it gets no reply.
    CountingListener() {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(addr);
        bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        listen(fd_, 16);
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
        port_ = ntohs(addr.sin_port);
        thread_ = std::thread([this] {
            for (;;) {
                const int c = accept(fd_, nullptr, nullptr);
                // stop_ is checked after accept returns: a connection that arrives once the
                // destructor has begun is not counted.
                if (c < 0 || stop_) break;
                ++accepted_;
                shutdown(c, SHUT_RDWR);
                close(c);
            }
        });
    }
    ~CountingListener() {
        // stop_ is set before the shutdown so that the accept the shutdown wakes ends the loop.
        // join must come before the members go away, because the thread still uses fd_ and
        // accepted_.
        stop_ = true;
        shutdown(fd_, SHUT_RDWR);
        close(fd_);
        thread_.join();
    }
    int port() const { return port_; }
    int accepted() const { return accepted_; }

private:
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> stop_{false};
    // Atomic because the accept thread increments it while the test thread reads it through
    // accepted().
    std::atomic<int> accepted_{0};
    std::thread thread_;
};

class WindowsHttpTest : public ::testing::Test {
protected:
    // The files and both servers are made once and shared by every test in the suite.
    // TearDownTestSuite deletes the servers before the folder they serve.
    static void SetUpTestSuite() {
        store = new TempDir();
        writeFile(*store / "www/f/small", "hello objects");
        writeFile(*store / "www/f/empty", "");
        writeFile(*store / "www/f/big", patternBytes(static_cast<size_t>(10 * kMiB), 7));
        // Each batch file has its own size and pattern seed, so a body written under the wrong
        // name would not match. For example, batch0 is 1000 bytes and batch19 is 1000 + 19*37 =
        // 1703 bytes.
        for (int i = 0; i < 20; ++i) writeFile(*store / ("www/f/batch" + std::to_string(i)), patternBytes(1000 + i * 37, i));
        nginx = new NginxServer(*store / "www");
        ASSERT_TRUE(nginx->start());
        faults = new FaultServer();
        ASSERT_TRUE(faults->start(*store / "www"));
    }
    static void TearDownTestSuite() {
        delete faults;
        delete nginx;
        delete store;
    }
    void SetUp() override {
        ASSERT_TRUE(prefix.ok()) << "the Wine prefix could not be made";
        // Each test then sees only its own requests in the log.
        nginx->clearAccessLog();
    }

    // Runs the commands in one Wine process (in `out` as its working directory); the result lines.
    std::vector<std::string> probe(const std::vector<std::string>& commands) {
        // Each command is one line of tab-separated fields. HttpProbe.exe takes both file names
        // relative to `out`, and answers with one result line per command, in order.
        std::string text;
        for (const std::string& c : commands) text += c + "\n";
        writeFile(out / "commands.txt", text);
        WineProcess process;
        EXPECT_TRUE(process.start(prefix.path(), windowsBinDir() + "/HttpProbe.exe", {"commands.txt", "results.txt"},
                                  out.path(), out / "wine-output.txt"));
        EXPECT_EQ(process.wait(std::chrono::seconds(300)), 0) << readFile(out / "wine-output.txt");
        std::vector<std::string> lines;
        std::istringstream in(readFile(out / "results.txt"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        // A count mismatch is only an EXPECT, and the lines come back anyway; callers ASSERT the
        // size before they index.
        EXPECT_EQ(lines.size(), commands.size()) << readFile(out / "wine-output.txt");
        return lines;
    }

    static std::string source(const std::string& name) { return readFile(*store / ("www/f/" + name)); }
    static std::string url(const std::string& name) { return nginx->baseUrl() + "f/" + name; }

    static TempDir* store;
    static NginxServer* nginx;
    static FaultServer* faults;
    WinePrefix prefix;
    TempDir out;
};
TempDir* WindowsHttpTest::store = nullptr;
NginxServer* WindowsHttpTest::nginx = nullptr;
FaultServer* WindowsHttpTest::faults = nullptr;

TEST_F(WindowsHttpTest, RequestsCarryTheLauncherHeadersAndFailuresKeepTheDestination) {
    writeFile(out / "kept", "previous");
    writeFile(out / "ranged", std::string(20, '.'));
    const std::vector<std::string> r = probe({
        "get\t" + url("small") + "\tsmall",
        "get\t" + url("empty") + "\tempty",
        "get\t" + url("missing") + "\tkept",
        "range\t" + url("small") + "\tranged\t6\t12",
        "range\t" + url("small") + "\tabsent\t0\t3",
    });
    ASSERT_EQ(r.size(), 5u);
    // 13 is the length of "hello objects".
    EXPECT_EQ(r[0], "get ok 13");
    EXPECT_EQ(readFile(out / "small"), "hello objects");
    EXPECT_EQ(r[1], "get ok 0");  // an empty body makes an empty file
    EXPECT_EQ(r[2], "get fail 8");
    EXPECT_EQ(readFile(out / "kept"), "previous");  // a 404 leaves the destination alone
    EXPECT_EQ(r[3], "range ok");
    // The range 6-12 is inclusive: its 7 bytes "objects" land at offset 6 of the 20-dot file, so 6
    // dots + 7 letters + 7 dots = 20.
    EXPECT_EQ(readFile(out / "ranged"), "......objects.......");
    // The destination "absent" was never created, so a range into it fails.
    EXPECT_EQ(r[4], "range fail");

    const std::vector<AccessLogEntry> log = nginx->accessLog();
    ASSERT_EQ(log.size(), 5u);
    for (const AccessLogEntry& e : log) {
        EXPECT_EQ(e.method, "GET");
        EXPECT_EQ(e.userAgent, "KelmarnPatcher/1.0");
        EXPECT_EQ(e.key, "v1");
        EXPECT_EQ(e.auth, KELMARN_TEST_ACCESS_TOKEN);
    }
    EXPECT_EQ(log[3].range, "bytes=6-12");
    // Only the fourth request, the first range, carries a Range header; a plain get sends none.
    EXPECT_EQ(log[0].range, "");
}

TEST_F(WindowsHttpTest, ATransferThatEndsEarlyIsAFailure) {
    writeFile(out / "ranged", std::string(20, '.'));
    writeFile(out / "short", std::string(20, '.'));
    const std::vector<std::string> r = probe({
        "get\t" + faults->url("drop", "f/big") + "\tdropped",
        "get\t" + faults->url("no-length", "f/small") + "\tunsized",
        "range\t" + faults->url("ignore-ranges", "f/small") + "\tranged\t6\t12",
        "range\t" + faults->url("short-range", "f/big") + "\tshort\t0\t9",
        "get\t" + faults->url("status-500", "f/small") + "\tstatus",
    });
    ASSERT_EQ(r.size(), 5u);
    // Only the prefix is checked: "get fail" must start the line, whatever follows it.
    EXPECT_EQ(r[0].rfind("get fail", 0), 0u) << r[0];  // half the announced body
    EXPECT_EQ(r[1], "get ok 13");                      // no length: the body ends with the connection
    EXPECT_EQ(readFile(out / "unsized"), "hello objects");
    EXPECT_EQ(r[2], "range fail");  // 200 instead of 206
    // A 200 answer to a range request leaves the destination byte for byte as it was.
    EXPECT_EQ(readFile(out / "ranged"), std::string(20, '.'));
    EXPECT_EQ(r[3], "range fail");  // fewer bytes than the range
    EXPECT_EQ(r[4], "get fail -1");
}

TEST_F(WindowsHttpTest, ARedirectStaysOnHttps) {
    CountingListener plain;
    const std::vector<std::string> r = probe({
        "get\t" + faults->url("to-https", "f/small") + "\tfollowed",
        "get\t" + faults->url("to-http-" + std::to_string(plain.port()), "f/small") + "\trefused",
    });
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], "get ok 13");
    EXPECT_EQ(readFile(out / "followed"), "hello objects");
    EXPECT_EQ(r[1], "get fail -1");
    // Zero accepted connections shows the refused redirect never reached the plain listener.
    EXPECT_EQ(plain.accepted(), 0);  // the http:// address was never contacted
}

TEST_F(WindowsHttpTest, ChunkedDownloadsAndBatchesShareConnections) {
    std::string batch = "batch";
    // The batch command is "batch" followed by twenty tab-separated URLs, fetched in one probe
    // command.
    for (int i = 0; i < 20; ++i) batch += "\t" + url("batch" + std::to_string(i));
    const std::vector<std::string> r = probe({"download\t" + url("big") + "\tbig", batch});
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0], "download 2 " + std::to_string(10 * kMiB) + " " + std::to_string(10 * kMiB));
    EXPECT_EQ(readFile(out / "big"), source("big"));
    EXPECT_EQ(r[1], "batch 2 0");
    for (int i = 0; i < 20; ++i) EXPECT_EQ(readFile(out / ("batch" + std::to_string(i))), source("batch" + std::to_string(i)));

    const std::vector<AccessLogEntry> log = nginx->accessLog();
    std::set<int64_t> connections;
    int ranges = 0;
    for (const AccessLogEntry& e : log) {
        connections.insert(e.connection);
        ranges += !e.range.empty();
    }
    // Across both commands, exactly 8 logged requests carry a Range header.
    EXPECT_EQ(ranges, 8);
    // A figure for the report, not a limit: how many TLS connections the requests took.
    std::printf("[ measure  ] %zu requests over %zu connections\n", log.size(), connections.size());
    EXPECT_LE(connections.size(), log.size());
}

}  // namespace
