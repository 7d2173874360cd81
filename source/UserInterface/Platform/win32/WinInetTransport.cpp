// One HTTPS GET through WinINet, streamed to the caller's callbacks.
// System libraries: wininet (InternetOpenA, InternetOpenUrlA, HttpQueryInfoA,
// InternetQueryDataAvailable, InternetReadFile, InternetCombineUrlA, InternetSetOptionA, InternetCloseHandle).
#include "Platform/HttpTransport.h"
#include "Platform/FileSystem.h"
#include "Platform/win32/WinCommon.h"

#include <wininet.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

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

// The floor rate of a transfer, kept by a watchdog thread of our own: WinINet has no floor
// rate, and a receive time-out does not end every blocking read (Wine's WinINet waits on).
// A body that moves fewer than bytesPerSecond * seconds bytes in a window of `seconds`
// has its request handle closed by the watchdog while a read waits on it: closing a
// WinINet handle from another thread cancels the blocking call on it, which then fails
// (Wine's WinINet goes on waiting for the socket: there the read ends with the next bytes
// or the end of the connection, and fails then).
// The handle is closed only while its thread is inside a read, and a thread never reads
// from a handle the watchdog has closed, so no read reaches a handle value that WinINet
// may have handed out again.
class StallWatchdog {
public:
    // Watches `handle` from now on; the returned id is given to the calls below.
    int watch(HINTERNET handle, long bytesPerSecond, long seconds) {
        std::lock_guard<std::mutex> guard(lock_);
        if (!started_) {
            std::thread([this] { run(); }).detach();
            started_ = true;
        }
        Watched w;
        w.handle = handle;
        w.floorBytes = static_cast<int64_t>(bytesPerSecond) * seconds;
        w.window = std::chrono::seconds(seconds);
        w.windowStart = Clock::now();
        const int id = ++nextId_;
        watched_[id] = w;
        return id;
    }
    // Before a read: false when the watchdog has closed the handle.
    bool beginRead(int id) {
        std::lock_guard<std::mutex> guard(lock_);
        Watched& w = watched_[id];
        if (w.closed) return false;
        w.reading = true;
        return true;
    }
    // After a read of `bytes`: false when the watchdog closed the handle during it.
    bool endRead(int id, DWORD bytes) {
        std::lock_guard<std::mutex> guard(lock_);
        Watched& w = watched_[id];
        w.reading = false;
        w.bytes += bytes;
        return !w.closed;
    }
    // Ends the watch; true when the watchdog closed the handle (it must not be closed again).
    bool finish(int id) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = watched_.find(id);
        if (it == watched_.end()) return false;
        const bool closed = it->second.closed;
        watched_.erase(it);
        return closed;
    }

private:
    using Clock = std::chrono::steady_clock;
    struct Watched {
        HINTERNET handle = nullptr;
        int64_t floorBytes = 0;
        Clock::duration window{};
        Clock::time_point windowStart;
        int64_t bytes = 0;  // in the current window
        bool reading = false;
        bool closed = false;
    };

    void run() {
        std::unique_lock<std::mutex> guard(lock_);
        for (;;) {
            wake_.wait_for(guard, std::chrono::milliseconds(200));
            const Clock::time_point now = Clock::now();
            for (auto& [id, w] : watched_) {
                if (w.closed || now - w.windowStart < w.window) continue;
                if (w.bytes >= w.floorBytes) {
                    w.windowStart = now;
                    w.bytes = 0;
                } else if (w.reading) {
                    // Under the lock: the reading thread neither closes nor reads it meanwhile.
                    InternetCloseHandle(w.handle);
                    w.closed = true;
                }
            }
        }
    }

    std::mutex lock_;
    std::condition_variable wake_;
    std::map<int, Watched> watched_;
    int nextId_ = 0;
    bool started_ = false;
};

// Lives to the end of the process, like the session.
StallWatchdog& stallWatchdog() {
    static StallWatchdog* watchdog = new StallWatchdog();
    return *watchdog;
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
    // These answers end with their head, whatever length a server announces; reading on
    // would wait for bytes that never come.
    if (head.status == 204 || head.status == 304 || (head.status >= 100 && head.status < 200))
        return HttpOutcome::Complete;

    // The watch ends on every way out; a handle the watchdog closed is not closed again.
    struct Watch {
        RequestHandle& request;
        int id = 0;
        ~Watch() {
            if (id && stallWatchdog().finish(id)) request.handle = nullptr;
        }
    } watch{request};
    if (httpRequest.lowSpeedSeconds > 0 && httpRequest.lowSpeedBytesPerSecond > 0)
        watch.id = stallWatchdog().watch(request.handle, httpRequest.lowSpeedBytesPerSecond, httpRequest.lowSpeedSeconds);
    const auto tooSlow = [&] {
        setReason(failureReason, "aktarim cok yavas: " + std::to_string(httpRequest.lowSpeedSeconds) + " saniyede " +
                                     std::to_string(httpRequest.lowSpeedBytesPerSecond * httpRequest.lowSpeedSeconds) +
                                     " bayttan az geldi");
        return HttpOutcome::Broken;
    };

    // 64 KiB per read, on the heap: eight part threads each hold one.
    std::string buffer(kBufferSize, '\0');
    int64_t received = 0;
    // A body of an announced length ends with its last byte: no read waits for more (Wine's
    // WinINet waits on a kept-alive connection after an empty body).
    while (head.contentLength < 0 || received < head.contentLength) {
        DWORD got = 0;
        if (watch.id && !stallWatchdog().beginRead(watch.id)) return tooSlow();
        // The wait for the next bytes happens here; the read then takes what has come, so a
        // trickle is counted as it arrives (a read of a larger size may wait for all of it).
        DWORD available = 0;
        BOOL read = InternetQueryDataAvailable(request.handle, &available, 0, 0);
        if (read) {
            const DWORD want = available == 0 ? 1 : (available < kBufferSize ? available : kBufferSize);
            read = InternetReadFile(request.handle, &buffer[0], want, &got);
        }
        if (!read) win32::recordLastError();
        // A read the watchdog cut off may also look like the end of the body.
        if (watch.id && !stallWatchdog().endRead(watch.id, read ? got : 0)) return tooSlow();
        if (!read) {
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
