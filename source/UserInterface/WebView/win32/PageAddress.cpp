/*
 * Turns file, http and https addresses into PageAddress values and decides whether another address
 * is the launcher's own page. parsePageAddress drops the fragment, then keeps a normalized path
 * for file addresses, or the lower-cased scheme, host and port for web addresses, and leaves every
 * other address as None. samePage parses the candidate address the same way and compares only the
 * fields that the own address's kind uses. embeddedPageAddress builds the own address for a page
 * shown from a string, which has no path or host to compare.
 */
#include "WebView/win32/PageAddress.h"

#include <cstdlib>

namespace kelmarn::webview2 {

namespace {

// This touches ASCII letters only, so bytes of UTF-8 sequences pass through unchanged.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowerCase(std::string text) {
    for (char& c : text) c = lower(c);
    return text;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Returns -1 for anything that is not a hex digit, so callers can test a %XX pair before decoding
// it.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    c = lower(c);
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// %XX decoded, "\" read as "/", ASCII letters in lower case (Windows file names ignore case).
std::string normalFilePath(const std::string& path) {
    std::string out;
    for (size_t i = 0; i < path.size(); ++i) {
        char c = path[i];
        // Both characters after '%' must be hex digits. Otherwise the '%' is kept as it is, so
        // "50%" and "%zz" stay literal.
        if (c == '%' && i + 2 < path.size() && hexDigit(path[i + 1]) >= 0 && hexDigit(path[i + 2]) >= 0) {
            // Decoding happens before the backslash and case steps, so "%5C" becomes "/" and "%41"
            // becomes "a".
            c = static_cast<char>(hexDigit(path[i + 1]) * 16 + hexDigit(path[i + 2]));
            i += 2;
        }
        if (c == '\\') c = '/';
        out += lower(c);
    }
    return out;
}

}  // namespace

PageAddress parsePageAddress(const std::string& uri) {
    PageAddress address;
    const size_t colon = uri.find(':');
    // An address that starts with ':' has an empty scheme, and that gives None.
    if (colon == std::string::npos || colon == 0) return address;
    const std::string scheme = lowerCase(uri.substr(0, colon));
    std::string rest = uri.substr(colon + 1);
    const size_t fragment = rest.find('#');
    if (fragment != std::string::npos) rest.erase(fragment);
    if (scheme == "file") {
        // Only file addresses with "//" are accepted; a bare "file:C:/x" gives None.
        if (!startsWith(rest, "//")) return address;
        rest.erase(0, 2);
        const size_t query = rest.find('?');
        if (query != std::string::npos) rest.erase(query);
        // file:///C:/x has an empty host; file://host/share names a share.
        address.kind = PageAddress::File;
        address.scheme = scheme;
        address.path = normalFilePath(rest);
        return address;
    }
    if (scheme != "http" && scheme != "https") return address;
    if (!startsWith(rest, "//")) return address;
    rest.erase(0, 2);
    std::string authority = rest.substr(0, rest.find_first_of("/?\\"));
    const size_t at = authority.rfind('@');
    // rfind removes everything up to the last '@', so the user info above drops out and
    // "Example.com:8443" remains.
    if (at != std::string::npos) authority.erase(0, at + 1);
    std::string host;
    std::string port;
    // A bracketed IPv6 host such as "[::1]:8080" keeps its brackets as the host, and the port is
    // read after "]:".
    if (startsWith(authority, "[")) {
        const size_t close = authority.find(']');
        if (close == std::string::npos) return address;
        host = authority.substr(0, close + 1);
        if (close + 1 < authority.size() && authority[close + 1] == ':') port = authority.substr(close + 2);
    } else {
        const size_t portColon = authority.find(':');
        host = authority.substr(0, portColon);
        if (portColon != std::string::npos) port = authority.substr(portColon + 1);
    }
    if (host.empty()) return address;
    address.kind = PageAddress::Web;
    address.scheme = scheme;
    address.host = lowerCase(host);
    address.port = port.empty() ? (scheme == "https" ? 443 : 80) : std::atoi(port.c_str());
    return address;
}

PageAddress embeddedPageAddress() {
    PageAddress address;
    address.kind = PageAddress::Embedded;
    return address;
}

bool samePage(const PageAddress& own, const std::string& uri) {
    switch (own.kind) {
        case PageAddress::None:
            return false;
        case PageAddress::Embedded: {
            // With no colon, find returns npos and adding 1 wraps to 0, so the scheme is empty and
            // only a literal "about:blank" can still match.
            const std::string scheme = lowerCase(uri.substr(0, uri.find(':') + 1));
            return scheme == "data:" || lowerCase(uri) == "about:blank";
        }
        case PageAddress::File: {
            const PageAddress other = parsePageAddress(uri);
            return other.kind == PageAddress::File && other.path == own.path;
        }
        case PageAddress::Web: {
            const PageAddress other = parsePageAddress(uri);
            return other.kind == PageAddress::Web && other.scheme == own.scheme && other.host == own.host &&
                   other.port == own.port;
        }
    }
    return false;
}

bool isWebAddress(const std::string& uri) {
    const std::string start = lowerCase(uri.substr(0, 8));
    return startsWith(start, "http://") || startsWith(start, "https://");
}

}  // namespace kelmarn::webview2
