// One HTTPS GET streamed to callbacks. The download layer builds its request rules
// (headers, status handling, files, progress) on top of this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelmarn::platform {

// The head of the response that answers the request: never a proxy's reply to
// CONNECT, an interim 1xx head or the head of a redirect that was followed.
struct HttpResponseHead {
    long status = 0;             // 0 when the status line could not be read
    int64_t contentLength = -1;  // -1 when the header is absent
    bool hasAcceptRanges = false;
    std::string acceptRanges;
    bool hasContentRange = false;  // a readable "bytes first-last/total" (total may be "*")
    int64_t rangeFirst = -1;
    int64_t rangeLast = -1;
    int64_t rangeTotal = -1;  // -1 for "*"
};

struct HttpSink {
    void* context = nullptr;
    // Called once with the final response head. Returning false stops the transfer
    // before any body byte is taken (the connection is then closed).
    bool (*onHead)(void* context, const HttpResponseHead& head) = nullptr;
    // Called for each block of the body. Returning false aborts the transfer.
    bool (*onData)(void* context, const char* data, size_t length) = nullptr;
};

struct HttpRequest {
    std::string url;
    // Blocks of "Name: value\r\n" lines. `headers` go to every address of a redirect
    // chain; `originHeaders` only while the chain stays on the first URL's origin
    // (scheme, host and port), and never again once it has left it.
    std::string headers;
    std::string originHeaders;
    std::string userAgent;  // empty: none is sent
    long connectTimeoutSeconds = 0;  // 0: the library's own
    // A transfer that moves fewer than lowSpeedBytesPerSecond for lowSpeedSeconds is
    // broken off; 0 in either: no floor.
    long lowSpeedBytesPerSecond = 0;
    long lowSpeedSeconds = 0;
};

enum class HttpOutcome {
    Complete,     // head and the whole body were delivered
    OpenFailed,   // no response head (DNS, connect, TLS, proxy, bad URL, non-HTTPS URL or redirect, too many redirects)
    Stopped,      // a callback returned false
    Broken,       // the body ended early: read error, time-out, too slow, fewer bytes than Content-Length
};

inline constexpr int kMaxRedirects = 10;

// Performs a GET over HTTPS, following at most kMaxRedirects redirects (301, 302, 303,
// 307, 308) to https addresses only. A proxy named by the environment (https_proxy,
// HTTPS_PROXY, no_proxy) is used through a CONNECT tunnel. Connections are reused
// across calls and threads. For OpenFailed and Broken, `failureReason` (when given)
// receives the reason in words: libcurl's error text, or why a redirect was refused.
HttpOutcome httpsGet(const HttpRequest& request, const HttpSink& sink, std::string* failureReason = nullptr);

// For the backends: a header value of decimal digits only (at most 18), else -1.
int64_t wholeNumber(const std::string& text);
// For the backends: reads a Content-Range value ("bytes first-last/total", the total
// may be "*") into the head; a value that cannot be read leaves the head as it was.
void readContentRange(const std::string& value, HttpResponseHead* head);

// Certificates (PEM text) trusted for HTTPS besides the system store, for every request
// made after the call. Call it before the first request; empty trusts the system store only.
void setExtraTrustedCertificates(const std::string& pem);

}  // namespace kelmarn::platform
