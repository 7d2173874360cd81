#include <atomic>
#include <mutex>

#include "BuildConfig.h"
#include "KelmarnHttpDownload/HttpDownload.h"
#include "KelmarnHttpDownload/LauncherRequest.h"

namespace kelmarn::http {

namespace {

std::atomic<long> g_stallSeconds{60};

}  // namespace

void setStallTimeoutSeconds(long seconds) { g_stallSeconds.store(seconds > 0 ? seconds : 1); }
long stallTimeoutSeconds() { return g_stallSeconds.load(); }

// Generated at configure time; their byte-wise XOR is the access token.
extern const unsigned char kTokenTableA[64];
extern const unsigned char kTokenTableB[64];

std::string buildRequestHeaders() {
    std::string block;
    block.reserve(96);
    block += "X-Km-Key: v1\r\n";
    block += "X-Km-Auth: ";
    // Assembled at every use so the token never stands whole in the program file.
    for (int i = 0; i < 64; ++i) block += static_cast<char>(kTokenTableA[i] ^ kTokenTableB[i]);
    block += "\r\n";
    return block;
}

platform::HttpRequest launcherRequest(const std::string& url, std::string headers) {
    // The build's extra CAs are handed to the transport once, before its first request.
    static std::once_flag trust;
    std::call_once(trust, [] { platform::setExtraTrustedCertificates(config::kExtraCaPem); });
    platform::HttpRequest request;
    request.url = url;
    request.originHeaders = buildRequestHeaders();
    request.headers = std::move(headers);
    request.userAgent = kUserAgent;
    request.connectTimeoutSeconds = kConnectTimeoutSeconds;
    request.lowSpeedBytesPerSecond = kLowSpeedBytesPerSecond;
    request.lowSpeedSeconds = g_stallSeconds.load();
    return request;
}

}  // namespace kelmarn::http
