// The server fixtures of support/NginxServer.h, FaultServer.h and ForwardProxy.h for test
// programs built for Windows and run under Wine: the same nginx, fault server and forward
// proxy as in the Linux suites, run on the Linux side by the fixture broker
// (tests/windows/FixtureBroker.cpp) that the test's wrapper starts and names in
// KELMARN_FIXTURE_BROKER (its loopback port). A served folder is handed over by its Linux
// name, which Wine's kernel32 gives for any path of the program.
#include "support/FaultServer.h"
#include "support/ForwardProxy.h"
#include "support/NginxServer.h"
#include "windows/support/BrokerProtocol.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>

#include <cstdlib>
#include <iostream>
#include <sstream>

namespace kelmarn::test {

namespace {

using broker::escape;
using broker::splitFields;

// Unlike splitFields, this splits on raw tabs and unescapes nothing. getline drops a trailing
// empty field, so one is added back when the line ends in a tab: "a\tb\t" gives {"a","b",""}. An
// empty line gives no fields at all.
std::vector<std::string> splitTabs(const std::string& line) {
    std::vector<std::string> fields;
    std::istringstream in(line);
    for (std::string field; std::getline(in, field, '\t');) fields.push_back(field);
    if (!line.empty() && line.back() == '\t') fields.emplace_back();
    return fields;
}

// Splits on LF only. A last line without LF is kept, and a final LF adds no empty line.
std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
}

// One request to the broker: the answer's fields after "ok", or nothing (with the reason
// on stderr) when it failed.
bool askBroker(const std::vector<std::string>& request, std::vector<std::string>& answer) {
    // Cleared first, so a failed call never leaves an earlier answer in place.
    answer.clear();
    // The variable holds the broker's loopback port as decimal text. atoi below gives 0 for
    // non-numeric text, so connect then fails and the call reports no answer.
    const char* where = std::getenv("KELMARN_FIXTURE_BROKER");
    if (!where || !*where) {
        std::cerr << "fixture broker: KELMARN_FIXTURE_BROKER is not set (run the program through tests/windows/run-in-wine)\n";
        return false;
    }
    WSADATA data;
    // Each request opens its own Winsock session and connection and ends both before returning.
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<u_short>(std::atoi(where)));
    std::string reply;
    bool done = false;
    if (s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0) {
        std::string line;
        // The request becomes one line: each field escaped, fields joined by tabs, ended by LF.
        // For example, {"stop","8443"} is sent as "stop\t8443\n".
        for (size_t i = 0; i < request.size(); ++i) line += (i ? "\t" : "") + escape(request[i]);
        line += "\n";
        bool sent = true;
        // send may take only part of the buffer, so this loops until every byte is out or a send
        // returns 0 or an error.
        for (size_t off = 0; off < line.size() && sent;) {
            const int n = send(s, line.data() + off, static_cast<int>(line.size() - off), 0);
            sent = n > 0;
            if (sent) off += static_cast<size_t>(n);
        }
        char buffer[4096];
        int n = 0;
        // Reads until the reply ends in LF or the peer closes or errs. A reply cut off before its
        // LF counts as no answer.
        while (sent && (reply.empty() || reply.back() != '\n') && (n = recv(s, buffer, sizeof(buffer), 0)) > 0)
            reply.append(buffer, static_cast<size_t>(n));
        done = sent && !reply.empty() && reply.back() == '\n';
    }
    if (s != INVALID_SOCKET) closesocket(s);
    WSACleanup();
    if (!done) {
        std::cerr << "fixture broker: no answer to " << request[0] << "\n";
        return false;
    }
    // Drops the LF, then unescapes with the same rules the request used. Unless the first field is
    // "ok", the second field (or, without one, the whole reply) is printed as the reason.
    reply.pop_back();
    std::vector<std::string> fields = splitFields(reply);
    if (fields[0] != "ok") {
        std::cerr << "fixture broker: " << request[0] << ": " << (fields.size() > 1 ? fields[1] : reply) << "\n";
        return false;
    }
    // Only the fields after "ok" are returned: "ok\t12345" gives {"12345"}.
    answer.assign(fields.begin() + 1, fields.end());
    return true;
}

// The Linux name of a path of this program (Wine's own kernel32 export).
std::string unixPath(const std::string& path) {
    using ToUnix = char*(CDECL*)(const wchar_t*);
    // Looked up once per program in Wine's kernel32. Where that export is absent it stays null,
    // and every call returns an empty string.
    static const ToUnix toUnix =
        reinterpret_cast<ToUnix>(reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) return std::string();
    // Passing -1 makes n count the terminating null, so wide holds it too and can be handed over
    // as a C string.
    const int n = MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, nullptr, 0);
    std::wstring wide(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, path.c_str(), -1, &wide[0], n);
    char* converted = toUnix(wide.c_str());
    if (!converted) return std::string();
    std::string out = converted;
    // The name comes back allocated on the process heap, so it is copied out and freed there.
    HeapFree(GetProcessHeap(), 0, converted);
    return out;
}

// A start is answered with the server's port as the first field. A failed request or an empty
// answer gives 0, which the callers read as not started.
int startOnBroker(const std::vector<std::string>& request) {
    std::vector<std::string> answer;
    if (!askBroker(request, answer) || answer.empty()) return 0;
    return std::atoi(answer[0].c_str());
}

// The whole log arrives as one escaped field and is split into lines here. A server that was never
// started (port 0) is not asked.
std::vector<std::string> brokerLog(const char* what, int port) {
    std::vector<std::string> answer;
    if (port <= 0 || !askBroker({what, std::to_string(port)}, answer) || answer.empty()) return {};
    return lines(answer[0]);
}

// The port is reset to 0 even when the request failed. A second stop, such as stop() followed by
// the destructor, therefore sends nothing.
void stopOnBroker(int& port) {
    std::vector<std::string> answer;
    if (port > 0) askBroker({"stop", std::to_string(port)}, answer);
    port = 0;
}

}  // namespace

NginxServer::NginxServer(std::string docRoot) : docRoot_(std::move(docRoot)) {}

NginxServer::~NginxServer() { stop(); }

bool NginxServer::start(int port) {
    // Only 0 is accepted, because the broker picks the port and reports it back.
    if (port != 0) {
        std::cerr << "NginxServer: a fixed port is not offered under Wine\n";
        return false;
    }
    // nginx runs on the Linux side, so it is given the Linux name of the document root.
    const std::string root = unixPath(docRoot_);
    if (root.empty()) {
        std::cerr << "NginxServer: no Linux name for " << docRoot_ << "\n";
        return false;
    }
    // serverConfig_ travels as a third field. Escaping keeps any tabs or newlines inside it from
    // breaking the request line.
    port_ = startOnBroker({"nginx-start", root, serverConfig_});
    return port_ > 0;
}

void NginxServer::stop() { stopOnBroker(port_); }

std::string NginxServer::baseUrl() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

std::vector<AccessLogEntry> NginxServer::accessLog() const {
    std::vector<AccessLogEntry> entries;
    for (const std::string& line : brokerLog("nginx-log", port_)) {
        AccessLogEntry e;
        // Lines the parser rejects are skipped and do not end the list.
        if (!parseAccessLogLine(line, e)) continue;
        entries.push_back(e);
    }
    return entries;
}

void NginxServer::clearAccessLog() const {
    std::vector<std::string> answer;
    if (port_ > 0) askBroker({"nginx-clear", std::to_string(port_)}, answer);
}

// The folder is sent by its Linux name. An unresolvable name and a refusal by the broker give the
// same error text.
bool mountFullDiskOnBroker(const std::string& folder, std::string& error) {
    const std::string onLinux = unixPath(folder);
    std::vector<std::string> answer;
    if (onLinux.empty() || !askBroker({"disk-mount", onLinux}, answer)) {
        error = "the fixture broker mounted no small file system at " + folder;
        return false;
    }
    return true;
}

void unmountFullDiskOnBroker(const std::string& folder) {
    std::vector<std::string> answer;
    // The answer is not checked, and an empty Linux name is still sent.
    askBroker({"disk-unmount", unixPath(folder)}, answer);
}

FaultServer::~FaultServer() { stop(); }

// root_ keeps the Linux name. The PKI folder is an optional third field, left out when empty.
bool FaultServer::start(const std::string& root, const std::string& pkiDir) {
    root_ = unixPath(root);
    if (root_.empty()) return false;
    std::vector<std::string> request{"fault-start", root_};
    if (!pkiDir.empty()) request.push_back(unixPath(pkiDir));
    port_ = startOnBroker(request);
    return port_ > 0;
}

void FaultServer::stop() { stopOnBroker(port_); }

std::string FaultServer::baseUrl(const std::string& mode) const {
    return "https://127.0.0.1:" + std::to_string(port_) + "/" + mode + "/";
}

std::string FaultServer::url(const std::string& mode, const std::string& path) const { return baseUrl(mode) + path; }

// Each fault-log line is mode, path and range separated by tabs. Missing fields stay empty, so
// "full\tdata/world.pak" gives an empty range.
std::vector<FaultRequest> FaultServer::requests() const {
    std::vector<FaultRequest> out;
    for (const std::string& line : brokerLog("fault-log", port_)) {
        const std::vector<std::string> f = splitTabs(line);
        FaultRequest r;
        if (f.size() > 0) r.mode = f[0];
        if (f.size() > 1) r.path = f[1];
        if (f.size() > 2) r.range = f[2];
        out.push_back(r);
    }
    return out;
}

ForwardProxy::~ForwardProxy() { stop(); }

bool ForwardProxy::start() {
    port_ = startOnBroker({"proxy-start"});
    return port_ > 0;
}

void ForwardProxy::stop() { stopOnBroker(port_); }

std::string ForwardProxy::url() const { return "http://127.0.0.1:" + std::to_string(port_); }

std::vector<std::string> ForwardProxy::tunnels() const { return brokerLog("proxy-log", port_); }

namespace {
// These are saved and cleared by ProxyEnvironment; afterwards only https_proxy is set again, to
// the proxy URL.
const char* const kProxyVariables[] = {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"};

// Sets both the Win32 environment block, which CreateProcess and GetEnvironmentVariable see, and
// the C runtime's copy, which getenv sees. A null value removes the variable from both, since
// "NAME=" removes it for _putenv.
void setVariable(const std::string& name, const char* value) {
    SetEnvironmentVariableA(name.c_str(), value);
    _putenv((name + "=" + (value ? value : "")).c_str());
}
}  // namespace

ProxyEnvironment::ProxyEnvironment(const std::string& proxyUrl) {
    for (const char* name : kProxyVariables) {
        const char* value = std::getenv(name);
        // Records whether each variable was set at all, apart from its text, so the destructor can
        // tell an unset variable from one set to empty.
        saved_[name] = {value != nullptr, value ? value : ""};
        setVariable(name, nullptr);
    }
    setVariable("https_proxy", proxyUrl.c_str());
}

ProxyEnvironment::~ProxyEnvironment() {
    // Set variables get their old text back; variables that were unset are removed again.
    for (const auto& [name, value] : saved_) setVariable(name, value.first ? value.second.c_str() : nullptr);
}

}  // namespace kelmarn::test
