// The launcher's request for a URL: the access headers for the URL's own origin,
// `headers` (such as a Range line) for every address a redirect leads to.
#pragma once

#include <string>

#include "Platform/HttpTransport.h"

namespace kelmarn::http {

platform::HttpRequest launcherRequest(const std::string& url, std::string headers = std::string());

}  // namespace kelmarn::http
