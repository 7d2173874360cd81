#include "Platform/HttpTransport.h"

#include <curl/curl.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "Platform/FileSystem.h"


namespace kelmarn::platform {

namespace {


// One connection cache and DNS cache for the whole process, so
// that a batch of many small files or the parts of a chunked download do not pay a
// handshake per request. libcurl asks us to serialise access to each shared part.
struct SharedCaches {
    CURLSH* share = nullptr;
    std::mutex locks[CURL_LOCK_DATA_LAST];
    // The trusted CAs. Where libcurl's TLS is the OpenSSL linked here, they are read once
    // into one store that every connection verifies against; parsing the bundle again for
    // each connection cost more CPU than the transfer of a large file, and a copy of it per
    // connection held most of the memory of a batch. Elsewhere libcurl gets caBundle.
    bool sharedStore = false;
    std::mutex storeLock;
    X509_STORE* store = nullptr;  // built at the first connection; under storeLock
    std::string extraPem;         // the build's extra CAs
    std::string caBundle;  // system store + the build's extra CAs; empty: libcurl's default store
};

void lockShared(CURL*, curl_lock_data data, curl_lock_access, void* user) {
    static_cast<SharedCaches*>(user)->locks[data].lock();
}
void unlockShared(CURL*, curl_lock_data data, void* user) { static_cast<SharedCaches*>(user)->locks[data].unlock(); }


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
        const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
        c->sharedStore = info && info->ssl_version && std::strncmp(info->ssl_version, "OpenSSL/", 8) == 0 &&
                         info->ssl_version[8] == OPENSSL_VERSION_TEXT[8];
        return c;
    }();
    return *caches;
}

// The CAs that libcurl itself would trust by default (its bundle file and folder), then
// `extraPem`, with the verification flags that libcurl puts on a store of its own.
X509_STORE* buildTrustStore(const std::string& extraPem) {
    X509_STORE* store = X509_STORE_new();
    if (!store) return nullptr;
    std::string caFile = "/etc/ssl/certs/ca-certificates.crt";
    std::string caPath;
    if (CURL* probe = curl_easy_init()) {
        char* value = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAINFO, &value) == CURLE_OK && value) caFile = value;
        value = nullptr;
        if (curl_easy_getinfo(probe, CURLINFO_CAPATH, &value) == CURLE_OK && value) caPath = value;
        curl_easy_cleanup(probe);
    }
    if (!caFile.empty()) X509_STORE_load_file(store, caFile.c_str());
    if (!caPath.empty()) X509_STORE_load_path(store, caPath.c_str());
    if (!extraPem.empty()) {
        BIO* bio = BIO_new_mem_buf(extraPem.data(), static_cast<int>(extraPem.size()));
        STACK_OF(X509_INFO)* items = bio ? PEM_X509_INFO_read_bio(bio, nullptr, nullptr, nullptr) : nullptr;
        for (int i = 0; items && i < sk_X509_INFO_num(items); ++i) {
            X509_INFO* item = sk_X509_INFO_value(items, i);
            if (item->x509) X509_STORE_add_cert(store, item->x509);
            if (item->crl) X509_STORE_add_crl(store, item->crl);
        }
        if (items) sk_X509_INFO_pop_free(items, X509_INFO_free);
        BIO_free(bio);
    }
    // OpenSSL works out a certificate's extensions (key ids, constraints) on first use and
    // later reads them without a lock; done here, once, before any connection shares them.
    if (STACK_OF(X509)* certificates = X509_STORE_get1_all_certs(store)) {
        for (int i = 0; i < sk_X509_num(certificates); ++i) X509_check_purpose(sk_X509_value(certificates, i), -1, 0);
        sk_X509_pop_free(certificates, X509_free);
    }
    ERR_clear_error();  // a bundle that is missing or holds duplicates leaves errors behind
    X509_STORE_set_flags(store, X509_V_FLAG_TRUSTED_FIRST | X509_V_FLAG_PARTIAL_CHAIN);
    return store;
}

// libcurl's hook on each new connection's TLS context: it verifies against the shared store.
CURLcode useSharedTrustStore(CURL*, void* sslContext, void* user) {
    auto* caches = static_cast<SharedCaches*>(user);
    std::lock_guard<std::mutex> lock(caches->storeLock);
    if (!caches->store) caches->store = buildTrustStore(caches->extraPem);
    if (!caches->store || X509_STORE_up_ref(caches->store) != 1) return CURLE_SSL_CACERT_BADFILE;
    SSL_CTX_set_cert_store(static_cast<SSL_CTX*>(sslContext), caches->store);  // takes the reference
    return CURLE_OK;
}

// One easy handle per thread, reused for every request the thread makes.
struct ThreadHandle {
    CURL* easy = nullptr;
    ~ThreadHandle() {
        if (easy) curl_easy_cleanup(easy);
    }
};

struct Transfer {
    CURL* easy = nullptr;
    const HttpSink* sink = nullptr;
    HttpResponseHead head;  // fields of the head being read
    bool hasLocation = false;
    std::string location;
    bool headDelivered = false;
    bool redirect = false;  // the head was a redirect to follow: its body is dropped
    int64_t redirectBodyBytes = 0;
    bool redirectBodyCut = false;  // a redirect body too long to read to its end
    bool headless = false;         // body bytes came without a head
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

// A whole non-negative decimal number, or -1.


constexpr int64_t kMaxRedirectBody = 65536;

bool isFollowedRedirect(long status) {
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// libcurl hands over every head it reads on the connection: interim 1xx heads and,
// behind a proxy, the proxy's answer to CONNECT unless CURLOPT_SUPPRESS_CONNECT_HEADERS
// is set (it is). Fields are gathered per head and the head is judged when its blank
// line arrives, by the status libcurl itself read for it.
size_t onHeaderLine(char* line, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (t->headDelivered || t->redirect) return length;  // trailers, or the rest of a redirect
    if (length <= 2 && length > 0 && (line[0] == '\r' || line[0] == '\n')) {
        long status = 0;
        curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &status);
        if (status >= 100 && status < 200) {
            t->head = HttpResponseHead();  // an interim head: the real one follows
            t->hasLocation = false;
            t->location.clear();
            return length;
        }
        if (isFollowedRedirect(status) && t->hasLocation) {
            t->redirect = true;
            return length;
        }
        t->head.status = status;
        t->headDelivered = true;
        if (t->sink->onHead && !t->sink->onHead(t->sink->context, t->head)) {
            t->stopped = true;
            return 0;
        }
        return length;
    }
    size_t valueStart = 0;
    if (headerNameIs(line, length, "Content-Length", valueStart)) {
        t->head.contentLength = wholeNumber(trimmedValue(line, valueStart, length));
    } else if (headerNameIs(line, length, "Accept-Ranges", valueStart)) {
        t->head.hasAcceptRanges = true;
        t->head.acceptRanges = trimmedValue(line, valueStart, length);
    } else if (headerNameIs(line, length, "Content-Range", valueStart)) {
        readContentRange(trimmedValue(line, valueStart, length), &t->head);
    } else if (headerNameIs(line, length, "Location", valueStart)) {
        t->location = trimmedValue(line, valueStart, length);
        t->hasLocation = !t->location.empty();
    }
    return length;
}

size_t onBodyData(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    const size_t length = size * count;
    if (t->redirect) {
        // The body of a redirect is not the answer. A short one is read past so that the
        // connection can serve the next request; a long one is not worth the wait.
        t->redirectBodyBytes += static_cast<int64_t>(length);
        if (t->redirectBodyBytes <= kMaxRedirectBody) return length;
        t->redirectBodyCut = true;
        return CURL_WRITEFUNC_ERROR;
    }
    if (!t->headDelivered) {
        // Body bytes without a head that ended with a blank line: nothing to hand on.
        t->headless = true;
        return CURL_WRITEFUNC_ERROR;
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

// Scheme, host and port of a URL, lower case, the port filled in; empty when unreadable.
std::string originOf(const std::string& url) {
    CURLU* parsed = curl_url();
    if (!parsed) return std::string();
    std::string origin;
    if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK) {
        char* scheme = nullptr;
        char* host = nullptr;
        char* port = nullptr;
        if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
            curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
            origin = std::string(scheme) + "://" + host + ":" + port;
            for (char& c : origin) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        curl_free(scheme);
        curl_free(host);
        curl_free(port);
    }
    curl_url_cleanup(parsed);
    return origin;
}

// `reference` (a Location value, absolute or relative) read against `base`, as libcurl
// itself resolves it; empty when it cannot be read.
std::string resolvedUrl(const std::string& base, const std::string& reference) {
    CURLU* parsed = curl_url();
    if (!parsed) return std::string();
    std::string resolved;
    char* text = nullptr;
    if (curl_url_set(parsed, CURLUPART_URL, base.c_str(), 0) == CURLUE_OK &&
        curl_url_set(parsed, CURLUPART_URL, reference.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_URLENCODE) ==
            CURLUE_OK &&
        curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK) {
        resolved = text;
    }
    curl_free(text);
    curl_url_cleanup(parsed);
    return resolved;
}

bool isHttpsUrl(const char* url) { return strncasecmp(url, "https://", 8) == 0; }

// One request of a redirect chain, libcurl following nothing by itself.
HttpOutcome performHop(CURL* easy, const HttpRequest& request, const std::string& url, const std::string& headerBlock, const HttpSink& sink,
                       std::string* redirectUrl, std::string* failureReason) {
    SharedCaches& caches = sharedCaches();
    curl_easy_reset(easy);

    Transfer transfer;
    transfer.easy = easy;
    transfer.sink = &sink;
    curl_slist* headers = headerList(headerBlock);
    char errorText[CURL_ERROR_SIZE];
    errorText[0] = '\0';

    curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy, CURLOPT_SHARE, caches.share);
    // The shared cache keeps a connection for each worker and part thread (8 each) instead of the default 4.
    curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, 24L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    // Redirects are followed by httpsGet, which decides what each address is sent.
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
    // Behind a proxy, its reply to CONNECT never reaches the header callback.
    curl_easy_setopt(easy, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    // TLS 1.3 suites, AES-128-GCM first: the suite every TLS 1.3 server has, and the
    // cheapest to decrypt on this path, where the bytes are also verified by their digest.
    curl_easy_setopt(easy, CURLOPT_TLS13_CIPHERS, "TLS_AES_128_GCM_SHA256:TLS_AES_256_GCM_SHA384:TLS_CHACHA20_POLY1305_SHA256");
    if (!request.userAgent.empty()) curl_easy_setopt(easy, CURLOPT_USERAGENT, request.userAgent.c_str());
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT, request.connectTimeoutSeconds);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, request.lowSpeedBytesPerSecond);
    curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, request.lowSpeedSeconds);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 65536L);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, onHeaderLine);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, onBodyData);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, &transfer);
    if (caches.sharedStore) {
        // Nothing for libcurl to read per connection: the hook hands it the shared store.
        curl_easy_setopt(easy, CURLOPT_CAINFO, nullptr);
        curl_easy_setopt(easy, CURLOPT_CAPATH, nullptr);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_FUNCTION, useSharedTrustStore);
        curl_easy_setopt(easy, CURLOPT_SSL_CTX_DATA, &caches);
    } else if (!caches.caBundle.empty()) {
        curl_blob blob{const_cast<char*>(caches.caBundle.data()), caches.caBundle.size(), CURL_BLOB_NOCOPY};
        curl_easy_setopt(easy, CURLOPT_CAINFO_BLOB, &blob);
    }

    CURLcode rc = curl_easy_perform(easy);
    if (transfer.redirectBodyCut) rc = CURLE_OK;
    if (rc == CURLE_OK && transfer.redirect) *redirectUrl = resolvedUrl(url, transfer.location);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);

    if (transfer.stopped) return HttpOutcome::Stopped;
    if (rc == CURLE_OK) {
        if (transfer.redirect) {
            if (redirectUrl->empty() && failureReason) *failureReason = "yonlendirme adresi okunamadi";
            return redirectUrl->empty() ? HttpOutcome::OpenFailed : HttpOutcome::Complete;
        }
        if (transfer.headDelivered) return HttpOutcome::Complete;
    }
    if (transfer.headless || rc == CURLE_OK) {
        if (failureReason) *failureReason = "yanit basligi alinamadi";
        return HttpOutcome::OpenFailed;
    }
    if (failureReason) *failureReason = errorText[0] != '\0' ? errorText : curl_easy_strerror(rc);
    return transfer.headDelivered ? HttpOutcome::Broken : HttpOutcome::OpenFailed;
}

}  // namespace

void setExtraTrustedCertificates(const std::string& pem) {
    SharedCaches& caches = sharedCaches();
    {
        std::lock_guard<std::mutex> lock(caches.storeLock);
        caches.extraPem = pem;
        if (caches.store) X509_STORE_free(caches.store);
        caches.store = nullptr;  // rebuilt for the next connection
    }
    if (caches.sharedStore) return;
    if (pem.empty()) {
        caches.caBundle.clear();
        return;
    }
    caches.caBundle = readWholeFile("/etc/ssl/certs/ca-certificates.crt");
    caches.caBundle += "\n";
    caches.caBundle += pem;
}

HttpOutcome httpsGet(const HttpRequest& request, const HttpSink& sink, std::string* failureReason) {
    if (failureReason) failureReason->clear();
    thread_local ThreadHandle handle;
    if (!handle.easy) handle.easy = curl_easy_init();
    if (!handle.easy) {
        if (failureReason) *failureReason = "aktarim tutamaci acilamadi";
        return HttpOutcome::OpenFailed;
    }

    std::string origin;  // read only when a redirect asks where the chain is
    bool onOrigin = true;
    std::string url = request.url;
    for (int redirects = 0;; ++redirects) {
        const std::string headerBlock = onOrigin ? request.originHeaders + request.headers : request.headers;
        std::string next;
        const HttpOutcome outcome = performHop(handle.easy, request, url, headerBlock, sink, &next, failureReason);
        if (outcome != HttpOutcome::Complete || next.empty()) return outcome;
        if (redirects == kMaxRedirects) {
            if (failureReason) *failureReason = std::to_string(kMaxRedirects) + " yonlendirmeden fazlasi reddedildi";
            return HttpOutcome::OpenFailed;
        }
        if (!isHttpsUrl(next.c_str())) {
            if (failureReason) *failureReason = "https olmayan adrese yonlendirme reddedildi: " + next;
            return HttpOutcome::OpenFailed;
        }
        // The access headers stay with the origin they were meant for.
        if (redirects == 0) origin = originOf(request.url);
        if (origin.empty() || originOf(next) != origin) onOrigin = false;
        url = next;
    }
}

}  // namespace kelmarn::platform
