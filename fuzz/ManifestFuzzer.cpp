// The manifest reader over arbitrary bytes: whatever a server sends must parse without a
// crash or undefined behaviour, and what survives must satisfy the reader's promises.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "PatchCore/Manifest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelmarn::patchcore;
    const Manifest m = parseManifestText(std::string(reinterpret_cast<const char*>(data), size));
    for (const ManifestFile& f : m.files) {
        if (!isPathSafe(f.path) || f.sha256.empty()) std::abort();
    }
    for (const std::string& r : m.removes) {
        if (!isPathSafe(r)) std::abort();
    }
    if (m.ok != !m.files.empty()) std::abort();
    return 0;
}
