/*
 * Runs the fault_server.py script under python3 as a child process that serves `root` over HTTPS,
 * learns the port it picked from a file the script writes, and reads back the requests it logged.
 * The scratch folder holds both the port file and the request log. The URL helpers only make sense
 * after start returned true; until then port_ stays 0. The destructor kills the child.
 */
#include "FaultServer.h"

#include <filesystem>
#include <sstream>

namespace kelmarn::test {

FaultServer::~FaultServer() { stop(); }

bool FaultServer::start(const std::string& root, const std::string& pkiDir) {
    // An empty pkiDir falls back to the build's test PKI; when that is empty too, start fails
    // without launching anything.
    const std::string pki = pkiDir.empty() ? testPkiDir() : pkiDir;
    if (pki.empty()) return false;
    // Trailing slashes are trimmed afterwards, but a lone "/" is kept.
    root_ = std::filesystem::absolute(root).lexically_normal().string();
    while (root_.size() > 1 && root_.back() == '/') root_.pop_back();
    // Its own scratch folder, so that servers of tests running at the same time never share these files.
    logPath_ = scratch_ / "fault_requests.log";
    const std::string portFile = scratch_ / "fault_port.txt";
    // Both files are emptied first, so a port or request lines from an earlier start are never
    // read.
    writeFile(portFile, "");
    writeFile(logPath_, "");
    if (!process_.start("/usr/bin/env",
                        {"python3", std::string(KELMARN_TEST_SUPPORT_DIR) + "/fault_server.py", root_, pki + "/server.pem",
                         pki + "/server.key", logPath_},
                        "", {}, portFile))
        return false;
    // Waits up to 15 seconds for a whole line in the port file, so a half-written number is not
    // parsed; a child that exits ends the wait early.
    if (!waitUntil([&] { return readFile(portFile).find('\n') != std::string::npos || !process_.running(); },
                   std::chrono::seconds(15)))
        return false;
    // atoi gives 0 for text that is not a number, so start then returns false.
    port_ = std::atoi(readFile(portFile).c_str());
    return port_ > 0;
}

void FaultServer::stop() { process_.kill(); }

std::string FaultServer::baseUrl(const std::string& mode) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + mode + "/";
}

std::string FaultServer::url(const std::string& mode, const std::string& path) const { return baseUrl(mode) + path; }

// Each log line is split on tabs into mode, path and range; any missing field stays empty.
std::vector<FaultRequest> FaultServer::requests() const {
    std::vector<FaultRequest> out;
    std::istringstream in(readFile(logPath_));
    std::string line;
    while (std::getline(in, line)) {
        FaultRequest r;
        std::istringstream fields(line);
        std::getline(fields, r.mode, '\t');
        std::getline(fields, r.path, '\t');
        std::getline(fields, r.range, '\t');
        out.push_back(r);
    }
    return out;
}

}  // namespace kelmarn::test
