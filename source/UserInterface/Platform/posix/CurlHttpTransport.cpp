#include "Platform/HttpTransport.h"

#include <curl/curl.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "BuildConfig.h"

namespace kelmarn::platform {

namespace {

std::atomic<long> g_stallSeconds{60};

// One connection cache and DNS cache for the whole process, so
// that a batch of many small files or the parts of a chunked download do not pay a
// handshake per request. libcurl asks us to serialise access to each shared part.
struct SharedCaches {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
    std::string caBundle;  // system store + the build's extra CAs; empty: libcurl's default store
};

void lockShared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<SharedCaches*>(user)->locks[data].lock();
}
void unlockShared(CURL*, curl_lock_data data, void* user) { static_cast<SharedCaches*>(user)->locks[data].unlock(); }

std::string readWholeFile(const char* path) {
    std::string text;
    FILE* f = std::fopen(path, "rb");
    if (!f) return text;
    char buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof(buffer), f)) > 0) text.append(buffer, n);
    std::fclose(f);
    return text;
}

SharedCaches& sharedCaches() {
    static SharedCaches* caches = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        auto* c = new SharedCaches();  // lives to the end of the process: detached workers may still use it
        c->share = curl_share_init();
        curl_share_setopt(c->share, CURLSHOPT_LOCKFUNC, lockShared);
        curl_share_setopt(c->share, CURLSHOPT_UNLOCKFUNC, unlockShared);
        curl_share_setopt(c->share, CURLSHOPT_USERDATA, c);
        // TLS session tickets stay per handle: OpenSSL frees and copies a shared session's
        // certificate chain from several threads at once. Open connections are shared,
        // which is where the saving is.
        curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
        curl_share_setopt(c->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
        if (config::kExtraCaPem[0] != '\0') {
            c->caBundle = readWholeFile("/etc/ssl/certs/ca-certificates.crt");
            c->caBundle += "\n";
            c->caBundle += config::kExtraCaPem;
        }
        return c;
    }();
    return *caches;
}

// One easy handle per thread, reused for every request the thread makes.
struct ThreadHandle {
    CURL* easy = nullptr;
    ~ThreadHandle() {
        if (easy) curl_easy_cleanup(easy);
    }
};

struct Transfer {
    const HttpSink* sink = nullptr;
    HttpResponseHead head;
    bool hasLocation = false;
    bool headDelivered = false;
    bool stopped = false;
};

bool headerNameIs(const char* line, size_t length, const char* name, size_t& valueStart) {
    size_t n = std::strlen(name);
    if (length <= n || line[n] != ':' || strncasecmp(line, name, n) != 0) return false;
    valueStart = n + 1;
    while (valueStart < length && (line[valueStart] == ' ' || line[valueStart] == '\t')) ++valueStart;
    return true;
}

std::string trimmedValue(const char* line, size_t start, size_t length) {
    size_t end = length;
    while (end > start && (line[end - 1] == '\r' || line[end - 1] == '\n' || line[end - 1] == ' ' || line[end - 1] == '\t'))
        --end;
    return std::string(line + start, end - start);
}

bool isFollowedRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t onHeaderLine(char* line, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (length >= 5 && std::strncmp(line, "HTTP/", 5) == 0) {
        // A new response begins (interim, redirect or final): forget the previous one's fields.
        t->head = HttpResponseHead();
        t->hasLocation = false;
        const char* space = static_cast<const char*>(std::memchr(line, ' ', length));
        if (space) t->head.status = std::strtol(space + 1, nullptr, 10);
        return length;
    }
    if (length <= 2 && (line[0] == '\r' || line[0] == '\n')) {
        const long status = t->head.status;
        if (status >= 100 && status < 200) return length;
        if (isFollowedRedirect(status) && t->hasLocation) return length;
        if (!t->headDelivered) {
            t->headDelivered = true;
            if (t->sink->onHead && !t->sink->onHead(t->sink->context, t->head)) {
                t->stopped = true;
                return 0;
            }
        }
        return length;
    }
    size_t valueStart = 0;
    if (headerNameIs(line, length, "Content-Length", valueStart)) {
        std::string value = trimmedValue(line, valueStart, length);
        char* end = nullptr;
        long long parsed = std::strtoll(value.c_str(), &end, 10);
        t->head.contentLength = (!value.empty() && end && *end == '\0' && parsed >= 0) ? parsed : -1;
    } else if (headerNameIs(line, length, "Accept-Ranges", valueStart)) {
        t->head.hasAcceptRanges = true;
        t->head.acceptRanges = trimmedValue(line, valueStart, length);
    } else if (headerNameIs(line, length, "Location", valueStart)) {
        t->hasLocation = true;
    }
    return length;
}

size_t onBodyData(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (!t->headDelivered) {
        t->headDelivered = true;
        if (t->sink->onHead && !t->sink->onHead(t->sink->context, t->head)) {
            t->stopped = true;
            return CURL_WRITEFUNC_ERROR;
        }
    }
    if (length == 0) return 0;
    if (t->sink->onData && !t->sink->onData(t->sink->context, data, length)) {
        t->stopped = true;
        return CURL_WRITEFUNC_ERROR;
    }
    return length;
}

curl_slist* headerList(const std::string& block) {
    curl_slist* list = nullptr;
    size_t pos = 0;
    while (pos < block.size()) {
        size_t end = block.find("\r\n", pos);
        if (end == std::string::npos) end = block.size();
        if (end > pos) list = curl_slist_append(list, block.substr(pos, end - pos).c_str());
        pos = end + 2;
    }
    // libcurl adds "Accept: */*" on its own; the launcher's requests carry only their own headers.
    list = curl_slist_append(list, "Accept:");
    return list;
}

}  // namespace

void setHttpStallTimeoutSeconds(long seconds) { g_stallSeconds.store(seconds > 0 ? seconds : 1); }

HttpOutcome httpsGet(const std::string& url, const std::string& extraHeaders, const HttpSink& sink) {
    SharedCaches& caches = sharedCaches();
    thread_local ThreadHandle handle;
    if (!handle.easy) handle.easy = curl_easy_init();
    if (!handle.easy) return HttpOutcome::OpenFailed;
    CURL* easy = handle.easy;
    curl_easy_reset(easy);

    Transfer transfer;
    transfer.sink = &sink;
    curl_slist* headers = headerList(extraHeaders);

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_SHARE, caches.share);
    // The shared cache keeps a connection for each worker and part thread (8 each) instead of the default 4.
    curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 24L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(easy, CURLOPT_USERAGENT, "KelmarnPatcher/1.0");
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, 30L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, g_stallSeconds.load());
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 65536L);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBodyData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    if (!caches.caBundle.empty()) {
        curl_blob blob{const_cast<char*>(caches.caBundle.data()), caches.caBundle.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }

    CURLcode rc = curl_easy_perform(easy);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);

    if (transfer.stopped) return HttpOutcome::Stopped;
    if (rc == CURLE_OK) return transfer.headDelivered ? HttpOutcome::Complete : HttpOutcome::OpenFailed;
    return transfer.headDelivered ? HttpOutcome::Broken : HttpOutcome::OpenFailed;
}

}  // namespace kelmarn::platform
