// Request variants that the jobs and batches of this layer use and its callers do not.
#pragma once

#include <cstdint>
#include <string>

namespace kelmarn::http {

class FrontierDigest;
class Sha256Stream;

// httpGetToFile, with the digest of the bytes written left in `digest` (when given).
bool httpGetToFile(const std::string& url, const std::string& path, Sha256Stream* digest, int64_t maxBytes);

// httpGetRangeToFile, reporting its bytes as part `part` of `digest`.
bool httpGetRangeToFile(const std::string& url, const std::string& path, int64_t first, int64_t last,
                        FrontierDigest* digest, int part);

}  // namespace kelmarn::http
