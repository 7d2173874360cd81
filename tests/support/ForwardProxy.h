// A real forward proxy (tinyproxy) on 127.0.0.1 with its own port and configuration,
// and a scope that points libcurl's proxy environment at it.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace kelmarn::test {

class ForwardProxy {
public:
    ForwardProxy() = default;
    ~ForwardProxy();
    ForwardProxy(const ForwardProxy&) = delete;
    ForwardProxy& operator=(const ForwardProxy&) = delete;

    // False (with the proxy's output on stderr) when it does not come up.
    bool start();
    void stop();
    std::string url() const;  // "http://127.0.0.1:<port>"
    // "host:port" of every CONNECT tunnel the proxy was asked for, in order.
    std::vector<std::string> tunnels() const;

private:
    bool startOn(int port);

    TempDir dir_;
    ChildProcess process_;
    int port_ = 0;
};

// Sets https_proxy for this process (clearing HTTPS_PROXY, ALL_PROXY and the no_proxy
// lists) and puts the previous values back when it ends.
class ProxyEnvironment {
public:
    explicit ProxyEnvironment(const std::string& proxyUrl);
    ~ProxyEnvironment();
    ProxyEnvironment(const ProxyEnvironment&) = delete;
    ProxyEnvironment& operator=(const ProxyEnvironment&) = delete;

private:
    std::map<std::string, std::pair<bool, std::string>> saved_;
};

}  // namespace kelmarn::test
