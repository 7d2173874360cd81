/*
 * Runs tinyproxy as a child in a per-instance temporary folder with a generated configuration,
 * checks that it really listens, and reads the CONNECT targets from its log. ProxyEnvironment
 * saves the proxy variables, clears them, sets https_proxy, and puts the saved values back when
 * the scope ends.
 */
#include "ForwardProxy.h"

#include <signal.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

namespace kelmarn::test {

ForwardProxy::~ForwardProxy() { stop(); }

bool ForwardProxy::start() {
    // The free port can be taken between the probe and the proxy's bind: try another.
    for (int attempt = 0; attempt < 5; ++attempt) {
        // Each attempt probes a fresh free port, and there are five attempts in all.
        if (startOn(freeTcpPort())) return true;
    }
    return false;
}

bool ForwardProxy::startOn(int port) {
    port_ = port;
    const std::string d = dir_.path();
    std::ostringstream conf;
    // Only local clients are allowed, and LogLevel Connect makes the proxy log the CONNECT lines
    // that tunnels() parses.
    conf << "Port " << port_ << "\nListen 127.0.0.1\nBind 127.0.0.1\nTimeout 600\nMaxClients 100\n"
         << "Allow 127.0.0.1\nDisableViaHeader Yes\nLogLevel Connect\n"
         << "LogFile \"" << d << "/proxy.log\"\nPidFile \"" << d << "/proxy.pid\"\n";
    writeFile(d + "/proxy.conf", conf.str());
    // Empties the log, so that tunnels from an earlier start are not counted.
    writeFile(d + "/proxy.log", "");
    // -d: stays in the foreground, so the child is the proxy itself.
    if (!process_.start("/usr/bin/tinyproxy", {"-d", "-c", d + "/proxy.conf"}, d, {}, d + "/output.log")) return false;
    // The proxy counts as up only when the port accepts while the child still runs; a child that
    // exits, for example because the port was taken, ends the wait early and counts as a failure.
    const bool up = waitUntil([&] { return tcpPortAccepts(port_) || !process_.running(); }, std::chrono::seconds(15)) &&
                    process_.running();
    if (!up) {
        std::cerr << "ForwardProxy: tinyproxy did not start\n" << readFile(d + "/output.log") << readFile(d + "/proxy.log");
        stop();
    }
    return up;
}

void ForwardProxy::stop() {
    // Only a started child is signalled: SIGTERM first, then a hard kill if it has not ended
    // within 10 seconds.
    if (process_.pid() > 0) {
        ::kill(process_.pid(), SIGTERM);
        if (process_.wait(std::chrono::seconds(10)) < 0) process_.kill();
    }
}

std::string ForwardProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ForwardProxy::tunnels() const {
    std::vector<std::string> out;
    std::istringstream in(readFile(dir_.path() + "/proxy.log"));
    std::string line;
    const std::string marker = "): CONNECT ";
    while (std::getline(in, line)) {
        const size_t at = line.find(marker);
        if (at == std::string::npos) continue;
        const size_t from = at + marker.size();
        // For a line like "...): CONNECT host:443 HTTP/1.1" this gives "host:443"; with no space
        // after the target, the rest of the line is taken.
        out.push_back(line.substr(from, line.find(' ', from) - from));
    }
    return out;
}

namespace {
const char* const kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};
}

ProxyEnvironment::ProxyEnvironment(const std::string& proxyUrl) {
    for (const char* name : kProxyVariables) {
        const char* value = std::getenv(name);
        // Whether the variable was set is kept apart from its value, so a variable that was unset
        // ends up unset again rather than set to an empty string.
        saved_[name] = {value != nullptr, value ? value : ""};
        unsetenv(name);
    }
    setenv("https_proxy", proxyUrl.c_str(), 1);
}

ProxyEnvironment::~ProxyEnvironment() {
    for (const auto& [name, value] : saved_) {
        if (value.first) {
            setenv(name.c_str(), value.second.c_str(), 1);
        } else {
            unsetenv(name.c_str());
        }
    }
}

}  // namespace kelmarn::test
