// The Linux side of the servers a Windows test program uses under Wine. The program cannot
// start or stop Linux processes itself (Wine starts a Linux program but hands back no
// handle to wait for or end it), so it asks this broker, over loopback TCP, to run the
// same fixtures the Linux suites run: nginx over HTTPS, the fault server and the forward
// proxy, each serving a folder the Windows program wrote (Wine maps Z:\ to /).
//
// One request per connection, one line each way, fields separated by tabs, with "\\",
// "\t", "\n" and "\r" escaped as two characters:
//   nginx-start ROOT CONFIG -> ok PORT     nginx-log PORT  -> ok LINES   nginx-clear PORT -> ok
//   fault-start ROOT [PKI]  -> ok PORT     fault-log PORT  -> ok LINES
//   proxy-start             -> ok PORT     proxy-log PORT  -> ok LINES
//   disk-mount FOLDER       -> ok          disk-unmount FOLDER -> ok      (a FullDisk at FOLDER)
//   stop PORT               -> ok
// and "error TEXT" for a request it could not do. A server is named by its port.
//   kelmarn_fixture_broker PORT_FILE
// writes its port to PORT_FILE once it listens; it ends, stopping its servers, on SIGTERM
// or when its parent ends.
#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "support/FaultServer.h"
#include "support/ForwardProxy.h"
#include "support/NginxServer.h"
#include "support/TestSupport.h"
#include "windows/support/BrokerProtocol.h"

using namespace kelmarn::test;

namespace {

using kelmarn::test::broker::escape;
using kelmarn::test::broker::splitFields;

// Servers by port. Each one's processes are children of this (single-threaded) process
// and end with it.
std::map<int, std::unique_ptr<NginxServer>> nginxServers;
std::map<int, std::unique_ptr<FaultServer>> faultServers;
std::map<int, std::unique_ptr<ForwardProxy>> proxies;
// Small file systems by the folder they are mounted at.
std::map<std::string, std::unique_ptr<FullDisk>> disks;

std::string answer(const std::vector<std::string>& f) {
    const std::string& what = f[0];
    const int port = f.size() > 1 ? std::atoi(f[1].c_str()) : 0;
    if (what == "nginx-start" && f.size() == 3) {
        auto server = std::make_unique<NginxServer>(f[1]);
        if (!f[2].empty()) server->addServerConfig(f[2]);
        if (!server->start()) return "error\tnginx did not start";
        const int p = server->port();
        nginxServers[p] = std::move(server);
        return "ok\t" + std::to_string(p);
    }
    if (what == "fault-start" && (f.size() == 2 || f.size() == 3)) {
        auto server = std::make_unique<FaultServer>();
        if (!server->start(f[1], f.size() == 3 ? f[2] : std::string())) return "error\tthe fault server did not start";
        const int p = server->port();
        faultServers[p] = std::move(server);
        return "ok\t" + std::to_string(p);
    }
    if (what == "proxy-start") {
        auto proxy = std::make_unique<ForwardProxy>();
        if (!proxy->start()) return "error\tthe forward proxy did not start";
        const std::string url = proxy->url();
        const int p = std::atoi(url.c_str() + url.rfind(':') + 1);
        proxies[p] = std::move(proxy);
        return "ok\t" + std::to_string(p);
    }
    if (what == "nginx-log" && nginxServers.count(port)) {
        std::ostringstream lines;
        for (const AccessLogEntry& e : nginxServers[port]->accessLog()) {
            lines << e.method << '\t' << e.uri << '\t' << e.status << '\t' << e.bytesSent << '\t' << e.userAgent << '\t'
                  << e.key << '\t' << e.auth << '\t' << e.range << '\t' << e.connection << '\n';
        }
        return "ok\t" + escape(lines.str());
    }
    if (what == "nginx-clear" && nginxServers.count(port)) {
        nginxServers[port]->clearAccessLog();
        return "ok";
    }
    if (what == "fault-log" && faultServers.count(port)) {
        std::ostringstream lines;
        for (const FaultRequest& r : faultServers[port]->requests()) lines << r.mode << '\t' << r.path << '\t' << r.range << '\n';
        return "ok\t" + escape(lines.str());
    }
    if (what == "proxy-log" && proxies.count(port)) {
        std::ostringstream lines;
        for (const std::string& t : proxies[port]->tunnels()) lines << t << '\n';
        return "ok\t" + escape(lines.str());
    }
    if (what == "disk-mount" && f.size() == 2) {
        auto disk = std::make_unique<FullDisk>(f[1]);
        if (!disk->mounted()) return "error\t" + disk->error();
        disks[f[1]] = std::move(disk);
        return "ok";
    }
    if (what == "disk-unmount" && f.size() == 2) {
        disks.erase(f[1]);
        return "ok";
    }
    if (what == "stop") {
        nginxServers.erase(port);
        faultServers.erase(port);
        proxies.erase(port);
        return "ok";
    }
    return "error\tunknown request: " + what;
}

volatile sig_atomic_t stopRequested = 0;
void requestStop(int) { stopRequested = 1; }

bool readLine(int fd, std::string& line) {
    char c;
    while (::read(fd, &c, 1) == 1) {
        if (c == '\n') return true;
        line += c;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kelmarn_fixture_broker PORT_FILE\n");
        return 2;
    }
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    signal(SIGPIPE, SIG_IGN);
    // SIGTERM ends the wait for the next request (no restart), and the servers are
    // stopped the way the Linux suites stop them.
    struct sigaction stop {};
    stop.sa_handler = requestStop;
    sigaction(SIGTERM, &stop, nullptr);
    // Close-on-exec: the servers it starts must not hold a request's connection open.
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (listener < 0 || bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || listen(listener, 16) != 0 ||
        getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
        std::perror("kelmarn_fixture_broker: listen");
        return 1;
    }
    if (!writeFile(argv[1], std::to_string(ntohs(addr.sin_port)) + "\n")) return 1;
    while (!stopRequested) {
        const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) continue;
        std::string line;
        if (readLine(client, line)) {
            if (!line.empty() && line.back() == '\r') line.pop_back();
            const std::string reply = answer(splitFields(line)) + "\n";
            size_t sent = 0;
            while (sent < reply.size()) {
                const ssize_t n = ::write(client, reply.data() + sent, reply.size() - sent);
                if (n <= 0) break;
                sent += static_cast<size_t>(n);
            }
        }
        ::close(client);
    }
    nginxServers.clear();
    faultServers.clear();
    proxies.clear();
    disks.clear();
    return 0;
}
