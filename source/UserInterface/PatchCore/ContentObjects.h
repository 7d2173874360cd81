// Content-addressed objects: file digests as text, object URLs on the patch server,
// and blocking downloads that report progress while the background job runs.
#pragma once

#include <cstdint>
#include <string>

namespace kelmarn::patchcore {

// Status text and a fraction from 0 to 1; a null callback reports nothing.
using PatchProgress = void (*)(const char* status, float fraction);

// 64 lower-case hex characters, or "" when the file cannot be opened or read to its end.
std::string sha256File(const std::string& path);

// base (or the patch server's base URL when empty), all trailing "/" removed,
// then "/f/" and the digest as given.
std::string buildObjectUrl(const std::string& baseUrl, const std::string& digest);

// Runs one background download job to its end, polling every 16 ms and reporting
// base + doneBytes * span / totalBytes while it runs. True when the job ended Done.
// The partial file of a failed job is left to the caller. With `sha256`, the digest
// of the bytes written when the download layer took it on the way (empty otherwise).
// A body longer than `maxBytes` fails the job; 0 or less sets no limit.
bool downloadToFile(const std::string& url, const std::string& path, const char* statusText,
                    PatchProgress progress, float baseFraction, float span, std::string* sha256 = nullptr,
                    int64_t maxBytes = 0);

// Fetches the object into destPath + ".tmp", checks its digest and only then moves it
// into place. True when destPath now holds the verified object. `size` is the object's
// size from the manifest: more bytes than that are refused (0: not given, no limit).
bool downloadObject(const std::string& baseUrl, const std::string& digest, const std::string& destPath,
                    PatchProgress progress, const char* statusText, float baseFraction, float span,
                    int64_t size = 0);

// The patch server's base URL (HTTPS, ends with "/"): the build's value unless
// overridePatchBaseUrl was called. Tools and tests override it before any patch
// work starts; it is not meant to change while downloads run.
const std::string& patchBaseUrl();
void overridePatchBaseUrl(const std::string& url);

}  // namespace kelmarn::patchcore
