// The misbehaving HTTPS server (fault_server.py): URLs are base + "<mode>/<path>".
#pragma once

#include <string>
#include <vector>

#include "TestSupport.h"

namespace kelmarn::test {

struct FaultRequest {
    std::string mode;
    std::string path;
    std::string range;
};

class FaultServer {
public:
    FaultServer() = default;
    ~FaultServer();
    // Serves the files of `root`, with the test build's server certificate or with the one
    // in `pkiDir` (server.pem and server.key, as make-test-pki leaves them).
    bool start(const std::string& root, const std::string& pkiDir = std::string());
    void stop();
    // e.g. url("drop", "f/abc") == "https://127.0.0.1:PORT/drop/f/abc"
    std::string url(const std::string& mode, const std::string& path) const;
    std::string baseUrl(const std::string& mode) const;  // ends with "/"
    std::vector<FaultRequest> requests() const;
    int port() const { return port_; }

private:
    TempDir scratch_;  // the port it reports and the request log
    ChildProcess process_;
    std::string root_;
    std::string logPath_;
    int port_ = 0;
};

}  // namespace kelmarn::test
