#include "NginxServer.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <thread>

namespace kelmarn::test {

namespace {

void removeFileIfAny(const std::string& path) { ::unlink(path.c_str()); }

}  // namespace

NginxServer::NginxServer(std::string docRoot) : docRoot_(std::move(docRoot)) {}

NginxServer::~NginxServer() { stop(); }

bool NginxServer::start(int port) {
    // A free port can be taken by another test process between the probe and nginx's
    // bind; then nginx ends at once and another port is tried.
    for (int attempt = 0; attempt < (port ? 1 : 5); ++attempt) {
        if (startOn(port ? port : freeTcpPort())) return true;
    }
    return false;
}

bool NginxServer::startOn(int port) {
    const std::string pki = testPkiDir();
    if (pki.empty()) {
        std::cerr << "NginxServer: this build has no test CA (configure with scripts/configure-test-build)\n";
        return false;
    }
    port_ = port;
    const std::string p = prefix_.path();
    removeFileIfAny(p + "/nginx.pid");
    std::ostringstream conf;
    conf << "daemon off;\nmaster_process on;\nworker_processes 1;\n";
    if (geteuid() == 0) conf << "user root;\n";
    conf << "pid " << p << "/nginx.pid;\nerror_log " << p << "/error.log warn;\n"
         << "events { worker_connections 512; }\n"
         << "http {\n"
         << "  log_format km '$request_method\t$request_uri\t$status\t$body_bytes_sent\t$http_user_agent\t"
            "$http_x_km_key\t$http_x_km_auth\t$http_range\t$connection';\n"
         << "  access_log " << p << "/access.log km;\n"
         << "  client_body_temp_path " << p << "/body; proxy_temp_path " << p << "/proxy;\n"
         << "  fastcgi_temp_path " << p << "/fastcgi; uwsgi_temp_path " << p << "/uwsgi; scgi_temp_path " << p
         << "/scgi;\n"
         << "  types { text/html html; application/json json; image/png png; }\n"
         << "  default_type application/octet-stream;\n"
         << "  sendfile on; keepalive_requests 100000; keepalive_timeout 65;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port_ << " ssl;\n"
         << "    ssl_certificate " << pki << "/server.pem;\n"
         << "    ssl_certificate_key " << pki << "/server.key;\n"
         << "    root " << docRoot_ << ";\n"
         << serverConfig_
         << "  }\n"
         << "}\n";
    writeFile(p + "/nginx.conf", conf.str());
    if (!process_.start("/usr/sbin/nginx", {"-p", p, "-c", p + "/nginx.conf", "-e", p + "/error.log"}, p, {},
                        p + "/stderr.log"))
        return false;
    // nginx writes its pid file only once its listening socket is bound, so the port
    // then answers for this server and not for somebody else's.
    const std::string pidText = std::to_string(process_.pid());
    const bool up =
        waitUntil([&] { return (readFile(p + "/nginx.pid").find(pidText) == 0 && tcpPortAccepts(port_)) || !process_.running(); },
                  std::chrono::seconds(15)) &&
        process_.running();
    if (!up) {
        std::cerr << "NginxServer: nginx did not start\n" << readFile(p + "/error.log") << readFile(p + "/stderr.log");
        stop();
    }
    return up;
}

void NginxServer::stop() {
    if (process_.pid() > 0) {
        ::kill(process_.pid(), SIGTERM);
        if (process_.wait(std::chrono::seconds(10)) < 0) process_.kill();
    }
}

std::string NginxServer::baseUrl() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

// nginx logs a request just after its last byte went out, so a client can finish
// before the line is there: the log is read once it has stood still for a moment.
std::string NginxServer::settledAccessLog() const {
    const std::string path = prefix_.path() + "/access.log";
    std::string text = readFile(path);
    for (int i = 0; i < 100; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(25));
        std::string again = readFile(path);
        if (again == text) break;
        text = std::move(again);
    }
    return text;
}

std::vector<AccessLogEntry> NginxServer::accessLog() const {
    std::vector<AccessLogEntry> entries;
    std::istringstream in(settledAccessLog());
    std::string line;
    while (std::getline(in, line)) {
        AccessLogEntry e;
        if (!parseAccessLogLine(line, e)) continue;
        entries.push_back(e);
    }
    return entries;
}

void NginxServer::clearAccessLog() const {
    // Lines of requests that just ended must not land after the clearing.
    settledAccessLog();
    writeFile(prefix_.path() + "/access.log", "");
}

}  // namespace kelmarn::test
