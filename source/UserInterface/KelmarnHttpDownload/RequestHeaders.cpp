#include "KelmarnHttpDownload/HttpDownload.h"
#include "KelmarnHttpDownload/LauncherRequest.h"

namespace kelmarn::http {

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
    platform::HttpRequest request;
    request.url = url;
    request.originHeaders = buildRequestHeaders();
    request.headers = std::move(headers);
    return request;
}

}  // namespace kelmarn::http
