// One HTTPS GET through WinINet, streamed to the caller's callbacks.
// System libraries: wininet (InternetOpenA, InternetOpenUrlA, HttpQueryInfoA,
// InternetReadFile, InternetCombineUrlA, InternetSetOptionA, InternetCloseHandle).
#include "Platform/HttpTransport.h"
#include "Platform/FileSystem.h"
#include "Platform/win32/WinCommon.h"

#include <wininet.h>

#include <atomic>
#include <cctype>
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

// One session for the whole process: WinINet keeps its open connections per session, so
// the many small requests of a batch and the parts of a chunked download reuse them
// instead of paying a TLS handshake each. Requests on it may run on any thread at once.
// It lives to the end of the process (a detached patch worker may still use it).
struct Session {
    HINTERNET handle = nullptr;
    long appliedStallSeconds = 0;
    std::mutex optionsLock;
};

// The session is opened by the first request, with its user agent and connect time-out
// (the download layer gives every request the same ones).
Session& session(const HttpRequest& first) {
    static Session* s = [&first] {
        auto* created = new Session();
        created->handle = InternetOpenA(first.userAgent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr, 0);
        if (created->handle && first.connectTimeoutSeconds > 0) {
            DWORD connect = static_cast<DWORD>(first.connectTimeoutSeconds) * 1000u;
            InternetSetOptionA(created->handle, INTERNET_OPTION_CONNECT_TIMEOUT, &connect, sizeof(connect));
        }
        return created;
    }();
    return *s;
}

// A transfer that stalls longer than the stall window fails its read: WinINet has no
// floor rate, and its receive time-out is the longest wait for the next bytes.
void applyStallTimeout(Session& s, long seconds) {
    if (seconds <= 0) return;
    std::lock_guard<std::mutex> guard(s.optionsLock);
    if (s.appliedStallSeconds == seconds) return;
    DWORD ms = static_cast<DWORD>(seconds) * 1000u;
    InternetSetOptionA(s.handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &ms, sizeof(ms));
    InternetSetOptionA(s.handle, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &ms, sizeof(ms));
    s.appliedStallSeconds = seconds;
}

// "https://host:port" in lower case (port 443 when none is written); empty when the URL
// has no host.
std::string originOf(const std::string& url) {
    const size_t schemeEnd = url.find("://");
    if (schemeEnd == std::string::npos) return std::string();
    const size_t hostStart = schemeEnd + 3;
    const size_t hostEnd = url.find_first_of("/?#", hostStart);
    std::string authority = url.substr(hostStart, hostEnd == std::string::npos ? std::string::npos : hostEnd - hostStart);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    if (authority.empty()) return std::string();
    if (authority.find(':', authority.rfind(']') == std::string::npos ? 0 : authority.rfind(']')) == std::string::npos)
        authority += ":443";
    std::string origin = url.substr(0, hostStart) + authority;
    for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return origin;
}



// The reason of the last failed call of this thread, for the download layer's log.
void setReason(std::string* reason, const std::string& text) {
    if (reason) *reason = text;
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

// WinINet trusts the system's certificate store only: a private CA is installed into
// Windows' trusted roots, not handed to the launcher.
void setExtraTrustedCertificates(const std::string&) {}

HttpOutcome httpsGet(const HttpRequest& httpRequest, const HttpSink& sink, std::string* failureReason) {
    if (failureReason) failureReason->clear();
    const std::string& url = httpRequest.url;
    if (!startsWithHttps(url.c_str())) {
        setReason(failureReason, "https olmayan adres reddedildi: " + url);
        return HttpOutcome::OpenFailed;
    }
    Session& s = session(httpRequest);
    if (!s.handle) {
        win32::recordLastError();
        setReason(failureReason, lastErrorText());
        return HttpOutcome::OpenFailed;
    }
    applyStallTimeout(s, httpRequest.lowSpeedSeconds);

    // Redirects are followed here, not by WinINet: Windows' WinINet refuses one from HTTPS
    // to HTTP, but Wine's follows it and would send the access token in the clear. Only an
    // https:// target is followed, up to kMaxRedirects times; the access headers stay
    // with the first URL's origin and are never sent again once the chain has left it.
    const std::string origin = originOf(url);
    bool onOrigin = true;
    RequestHandle request;
    std::string current = url;
    for (int hops = 0;; ++hops) {
        const std::string extraHeaders = onOrigin ? httpRequest.originHeaders + httpRequest.headers : httpRequest.headers;
        request.handle = InternetOpenUrlA(s.handle, current.c_str(), extraHeaders.empty() ? nullptr : extraHeaders.c_str(),
                                          static_cast<DWORD>(extraHeaders.size()), kRequestFlags | INTERNET_FLAG_NO_AUTO_REDIRECT, 0);
        if (!request.handle) {
            win32::recordLastError();
            setReason(failureReason, lastErrorText());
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
        if (hops >= kMaxRedirects) {
            setReason(failureReason, std::to_string(kMaxRedirects) + " yonlendirmeden fazlasi reddedildi");
            return HttpOutcome::OpenFailed;
        }
        if (!InternetCombineUrlA(current.c_str(), location.c_str(), combined, &combinedSize, ICU_NO_ENCODE) ||
            !startsWithHttps(combined)) {
            setReason(failureReason, "https olmayan adrese yonlendirme reddedildi: " + location);
            return HttpOutcome::OpenFailed;
        }
        current.assign(combined, combinedSize);
        if (origin.empty() || originOf(current) != origin) onOrigin = false;
        InternetCloseHandle(request.handle);
        request.handle = nullptr;
    }

    // The stall limit for the body's reads, on the request itself (a session's time-out
    // does not reach the reads of a request everywhere: not under Wine).
    if (httpRequest.lowSpeedSeconds > 0) {
        DWORD receiveMs = static_cast<DWORD>(httpRequest.lowSpeedSeconds) * 1000u;
        InternetSetOptionA(request.handle, INTERNET_OPTION_RECEIVE_TIMEOUT, &receiveMs, sizeof(receiveMs));
        InternetSetOptionA(request.handle, INTERNET_OPTION_DATA_RECEIVE_TIMEOUT, &receiveMs, sizeof(receiveMs));
    }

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
    if (queryText(request.handle, HTTP_QUERY_CONTENT_RANGE, text)) readContentRange(text, &head);
    if (sink.onHead && !sink.onHead(sink.context, head)) return HttpOutcome::Stopped;

    // 64 KiB per read, on the heap: eight part threads each hold one.
    std::string buffer(kBufferSize, '\0');
    int64_t received = 0;
    for (;;) {
        DWORD got = 0;
        if (!InternetReadFile(request.handle, &buffer[0], kBufferSize, &got)) {
            win32::recordLastError();
            setReason(failureReason, lastErrorText());
            return HttpOutcome::Broken;
        }
        if (got == 0) break;
        received += got;
        if (sink.onData && !sink.onData(sink.context, buffer.data(), got)) return HttpOutcome::Stopped;
    }
    // A body that ends before its announced length broke off.
    if (head.contentLength >= 0 && received < head.contentLength) {
        setReason(failureReason, "yanit " + std::to_string(head.contentLength) + " bayt bildirdi, " +
                                     std::to_string(received) + " bayt geldi");
        return HttpOutcome::Broken;
    }
    return HttpOutcome::Complete;
}

}  // namespace kelmarn::platform
