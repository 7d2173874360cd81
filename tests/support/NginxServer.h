// A real nginx serving a folder over HTTPS on 127.0.0.1 with the build's test CA,
// logging what each request carried so tests can assert it.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace kelmarn::test {

struct AccessLogEntry {
    std::string method;
    std::string uri;
    int status = 0;
    int64_t bytesSent = 0;
    std::string userAgent;
    std::string key;    // X-Km-Key
    std::string auth;   // X-Km-Auth
    std::string range;  // Range
    int64_t connection = 0;  // nginx's connection serial number
};

// One line of the access log in the format the fixture's nginx writes (tab-separated
// fields, "-" for an absent header); false for a line of another shape.
inline bool parseAccessLogLine(const std::string& line, AccessLogEntry& entry) {
    std::vector<std::string> f(1);
    for (char c : line) {
        if (c == '\t') f.emplace_back();
        else f.back() += c;
    }
    if (f.size() < 8) return false;
    const auto header = [](const std::string& field) { return field == "-" ? std::string() : field; };
    entry.method = f[0];
    entry.uri = f[1];
    entry.status = std::atoi(f[2].c_str());
    entry.bytesSent = std::atoll(f[3].c_str());
    entry.userAgent = header(f[4]);
    entry.key = header(f[5]);
    entry.auth = header(f[6]);
    entry.range = header(f[7]);
    if (f.size() > 8) entry.connection = std::atoll(f[8].c_str());
    return true;
}

class NginxServer {
public:
    explicit NginxServer(std::string docRoot);
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    // Directives added to the server block (locations, redirects); set before start.
    void addServerConfig(const std::string& directives) { serverConfig_ += directives + "\n"; }
    // port 0 picks a free port. False (with the error log on stderr) when nginx does not come up.
    bool start(int port = 0);
    void stop();
    int port() const { return port_; }
    std::string baseUrl() const;  // "https://127.0.0.1:<port>/"
    std::vector<AccessLogEntry> accessLog() const;
    void clearAccessLog() const;

private:
    bool startOn(int port);
    std::string settledAccessLog() const;

    std::string docRoot_;
    std::string serverConfig_;
    TempDir prefix_;
    ChildProcess process_;
    int port_ = 0;
};

}  // namespace kelmarn::test
