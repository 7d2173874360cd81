// One HTTPS GET streamed to callbacks. The download layer builds its request rules
// (headers, status handling, files, progress) on top of this.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kelmarn::platform {

struct HttpResponseHead {
    long status = 0;             // 0 when the status line could not be read
    int64_t contentLength = -1;  // -1 when the header is absent
    bool hasAcceptRanges = false;
    std::string acceptRanges;
};

struct HttpSink {
    void* context = nullptr;
    // Called once with the final response head. Returning false stops the transfer
    // before any body byte is taken (the connection is then closed).
    bool (*onHead)(void* context, const HttpResponseHead& head) = nullptr;
    // Called for each block of the body. Returning false aborts the transfer.
    bool (*onData)(void* context, const char* data, size_t length) = nullptr;
};

enum class HttpOutcome {
    Complete,     // head and the whole body were delivered
    OpenFailed,   // no response head (DNS, connect, TLS, bad URL, non-HTTPS URL)
    Stopped,      // a callback returned false
    Broken,       // the body ended early: read error, time-out, fewer bytes than Content-Length
};

// Performs a GET over HTTPS. `extraHeaders` is a block of "Name: value\r\n" lines.
// Connections and TLS sessions are reused across calls and threads.
HttpOutcome httpsGet(const std::string& url, const std::string& extraHeaders, const HttpSink& sink);

// A transfer that moves fewer than 1 byte per second for this long is broken off.
// WinINet-like default of 60 s; tests shorten it.
void setHttpStallTimeoutSeconds(long seconds);

}  // namespace kelmarn::platform
