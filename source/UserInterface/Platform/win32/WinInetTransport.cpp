// One HTTPS GET through WinINet, streamed to the caller's callbacks.
// System libraries: wininet (InternetOpenA, InternetOpenUrlA, HttpQueryInfoA,
// InternetReadFile, InternetCombineUrlA, InternetSetOptionA, InternetCloseHandle).
#include "Platform/HttpTransport.h"
#include "Platform/win32/WinCommon.h"

#include <wininet.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <string>

namespace kelmarn::platform {

namespace {

// INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_SECURE | INTERNET_FLAG_NO_COOKIES
constexpr DWORD kRequestFlags = 0x84880000;
static_assert(kRequestFlags == (INTERNET_FLAG_RELOAD | INTERNET_FLAG_NO_CACHE_WRITE | INTERNET_FLAG_SECURE |
                                INTERNET_FLAG_NO_COOKIES),
              "request flags");
constexpr DWORD kBufferSize = 65536;
constexpr DWORD kConnectTimeoutMs = 30000;

std::atomic<long> g_stallSeconds{60};

// One session for the whole process: WinINet keeps its open connections per session, so
// the many small requests of a batch and the parts of a chunked download reuse them
// instead of paying a TLS handshake each. Requests on it may run on any thread at once.
// It lives to the end of the process (a detached patch worker may still use it).
struct Session {
    HINTERNET handle = nullptr;
    long appliedStallSeconds = 0;
    std::mutex optionsLock;
};

Session& session() {
    static Session* s = [] {
        auto* created = new Session();
        created->handle = InternetOpenA("KelmarnPatcher/1.0", INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        if (created->handle) {
            DWORD connect = kConnectTimeoutMs;
            InternetSetOptionA(created->handle, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof(connect));
        }
        return created;
    }();
    return *s;
}

// A transfer that stalls longer than the stall limit fails its read: WinINet's receive
// time-out is the longest wait for the next bytes.
void applyStallTimeout(Session& s) {
    const long seconds = g_stallSeconds.load();
    std::lock_guard<std::mutex> guard(s.optionsLock);
    if (s.appliedStallSeconds == seconds) return;
    DWORD ms = static_cast<DWORD>(seconds) * 1000u;
    InternetSetOptionA(s.handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof(ms));
    InternetSetOptionA(s.handle, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &ms, sizeof(ms));
    s.appliedStallSeconds = seconds;
}

bool startsWithHttps(const char* url) {
    return (url[0] == 'h' || url[0] == 'H') && _strnicmp(url, "https://", 8) == 0;
}

bool isFollowedRedirect(DWORD status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

bool queryText(HINTERNET request, DWORD what, std::string& value) {
    char buffer[2048];
    DWORD size = sizeof(buffer);
    DWORD index = 0;
    if (!HttpQueryInfoA(request, what, buffer, &size, &index)) return false;
    value.assign(buffer, size);
    return true;
}

// Closes the request handle when the transfer ends, whatever the way out.
struct RequestHandle {
    HINTERNET handle = nullptr;
    ~RequestHandle() {
        if (handle) InternetCloseHandle(handle);
    }
};

}  // namespace

void setHttpStallTimeoutSeconds(long seconds) { g_stallSeconds.store(seconds > 0 ? seconds : 1); }

HttpOutcome httpsGet(const std::string& url, const std::string& extraHeaders, const HttpSink& sink) {
    if (!startsWithHttps(url.c_str())) return HttpOutcome::OpenFailed;
    Session& s = session();
    if (!s.handle) return HttpOutcome::OpenFailed;
    applyStallTimeout(s);

    // Redirects are followed here, not by WinINet: Windows' WinINet refuses one from HTTPS
    // to HTTP, but Wine's follows it and would send the access token in the clear. Only an
    // https:// target is followed, up to 10 times, with the same headers.
    RequestHandle request;
    std::string current = url;
    for (int hops = 0;; ++hops) {
        request.handle = InternetOpenUrlA(s.handle, current.c_str(), extraHeaders.empty() ? nullptr : extraHeaders.c_str(),
                                          static_cast<DWORD>(extraHeaders.size()), kRequestFlags | INTERNET_FLAG_NO_AUTO_REDIRECT, 0);
        if (!request.handle) {
            win32::recordLastError();
            return HttpOutcome::OpenFailed;
        }
        DWORD code = 0;
        DWORD codeSize = sizeof(code);
        DWORD codeIndex = 0;
        if (!HttpQueryInfoA(request.handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &codeSize, &codeIndex) ||
            !isFollowedRedirect(code))
            break;
        std::string location;
        if (!queryText(request.handle, HTTP_QUERY_LOCATION, location)) break;  // a redirect without a target is the answer
        char combined[2048];
        DWORD combinedSize = sizeof(combined);
        if (hops >= 10 || !InternetCombineUrlA(current.c_str(), location.c_str(), combined, &combinedSize, ICU_NO_ENCODE) ||
            !startsWithHttps(combined))
            return HttpOutcome::OpenFailed;
        current.assign(combined, combinedSize);
        InternetCloseHandle(request.handle);
        request.handle = nullptr;
    }

    // The stall limit for the body's reads, on the request itself (a session's time-out
    // does not reach the reads of a request everywhere: not under Wine).
    DWORD receiveMs = static_cast<DWORD>(g_stallSeconds.load()) * 1000u;
    InternetSetOptionA(request.handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &receiveMs, sizeof(receiveMs));
    InternetSetOptionA(request.handle, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &receiveMs, sizeof(receiveMs));

    HttpResponseHead head;
    DWORD status = 0;
    DWORD statusSize = sizeof(status);
    DWORD index = 0;
    if (HttpQueryInfoA(request.handle, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &status, &statusSize, &index))
        head.status = static_cast<long>(status);
    // Content-Length as text: the 32-bit number form would cut lengths over 4 GiB.
    std::string text;
    if (queryText(request.handle, HTTP_QUERY_CONTENT_LENGTH, text)) {
        char* end = nullptr;
        const long long parsed = std::strtoll(text.c_str(), &end, 10);
        head.contentLength = (!text.empty() && end && *end == '\0' && parsed >= 0) ? parsed : -1;
    }
    if (queryText(request.handle, HTTP_QUERY_ACCEPT_RANGES, text)) {
        head.hasAcceptRanges = true;
        head.acceptRanges = text;
    }
    if (sink.onHead && !sink.onHead(sink.context, head)) return HttpOutcome::Stopped;

    // 64 KiB per read, on the heap: eight part threads each hold one.
    std::string buffer(kBufferSize, '\0');
    int64_t received = 0;
    for (;;) {
        DWORD got = 0;
        if (!InternetReadFile(request.handle, &buffer[0], kBufferSize, &got)) {
            win32::recordLastError();
            return HttpOutcome::Broken;
        }
        if (got == 0) break;
        received += got;
        if (sink.onData && !sink.onData(sink.context, buffer.data(), got)) return HttpOutcome::Stopped;
    }
    // A body that ends before its announced length broke off.
    if (head.contentLength >= 0 && received < head.contentLength) return HttpOutcome::Broken;
    return HttpOutcome::Complete;
}

}  // namespace kelmarn::platform
