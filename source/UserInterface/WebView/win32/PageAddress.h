// What counts as the launcher's own page in the Windows web view: the same file for file
// addresses (compared without case and with %XX escapes decoded, as the runtime reports
// them escaped), the same origin (scheme, host, port) for http and https, and for the
// embedded copy the addresses a page shown from a string has (about:blank, data:).
#pragma once

#include <string>

namespace kelmarn::webview2 {

struct PageAddress {
    enum Kind { None, File, Web, Embedded } kind = None;
    std::string scheme;
    std::string host;
    int port = 0;
    std::string path;  // file path, lower case, "/" separators, escapes decoded
};

// None for anything that is not a file, http or https address.
PageAddress parsePageAddress(const std::string& uri);
PageAddress embeddedPageAddress();
bool samePage(const PageAddress& own, const std::string& uri);
bool isWebAddress(const std::string& uri);

}  // namespace kelmarn::webview2
