// Runs download-layer calls of the Windows build (WinINet) for the Windows suites: reads
// one command per line (fields separated by tabs) and writes one result line each.
//   HttpProbe.exe COMMANDS RESULTS
// Commands:
//   get URL PATH                -> get <ok|fail> <size of PATH or -1>
//   range URL PATH FIRST LAST   -> range <ok|fail>
//   download URL PATH           -> download <state> <doneBytes> <totalBytes>
//   batch URL... (each URL into batch<i>)  -> batch <state> <failed files>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "KelmarnHttpDownload/HttpDownload.h"
#include "Platform/FileSystem.h"

namespace {

std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string f; std::getline(in, f, '\t');) fields.push_back(f);
    return fields;
}

kelmarn::http::DownloadStatus waitForDownload() {
    kelmarn::http::DownloadStatus status;
    for (int i = 0; i < 6000; ++i) {
        status = kelmarn::http::getDownloadStatus();
        if (status.state != kelmarn::http::Running) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    std::ifstream commands(argv[1]);
    std::ofstream results(argv[2], std::ios::binary);
    namespace http = kelmarn::http;
    for (std::string line; std::getline(commands, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const std::vector<std::string> f = split(line);
        if (f.empty()) continue;
        std::string result;
        if (f[0] == "get" && f.size() == 3) {
            const bool ok = http::httpGetToFile(f[1], f[2]);
            result = std::string("get ") + (ok ? "ok " : "fail ") + std::to_string(kelmarn::platform::statPath(f[2]).exists
                                                                                         ? kelmarn::platform::statPath(f[2]).size
                                                                                         : -1);
        } else if (f[0] == "range" && f.size() == 5) {
            const bool ok = http::httpGetRangeToFile(f[1], f[2], std::stoll(f[3]), std::stoll(f[4]));
            result = std::string("range ") + (ok ? "ok" : "fail");
        } else if (f[0] == "download" && f.size() == 3) {
            http::startDownload(f[1].c_str(), f[2].c_str());
            const http::DownloadStatus status = waitForDownload();
            http::joinDownloadThreads();
            result = "download " + std::to_string(status.state) + " " + std::to_string(status.doneBytes) + " " +
                     std::to_string(status.totalBytes);
        } else if (f[0] == "batch" && f.size() >= 2) {
            std::vector<std::string> urls(f.begin() + 1, f.end()), paths;
            for (size_t i = 0; i < urls.size(); ++i) paths.push_back("batch" + std::to_string(i));
            http::startBatchDownload(urls, paths, static_cast<int>(urls.size()), 8);
            const http::DownloadStatus status = waitForDownload();
            http::joinDownloadThreads();
            int failed = 0;
            for (size_t i = 0; i < urls.size(); ++i) failed += http::getBatchFileStatus(static_cast<int>(i)) != http::Done;
            result = "batch " + std::to_string(status.state) + " " + std::to_string(failed);
        } else {
            result = "unknown";
        }
        results << result << "\n";
        results.flush();
    }
    // Wine's WinINet starts a thread of its own when it first keeps a connection for reuse,
    // and Wine 8 ends a process that exits while such a thread is still starting with a
    // SIGSEGV of its own (exit status 139; seen in a core: the new thread, killed inside its
    // first server call, faults in its signal handler). A probe ends a few requests after
    // its first one, so it leaves that thread time to start.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    return 0;
}
