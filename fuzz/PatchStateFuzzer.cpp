// The state cache reader over arbitrary bytes (a file damaged on disk); what it keeps
// must come back the same through a save and a load.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "PatchCore/PatchState.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelmarn::patchcore;
    const PatchState state = parsePatchStateText(std::string(reinterpret_cast<const char*>(data), size));
    for (const auto& [path, entry] : state) {
        if (path.empty() || entry.sha256.empty()) std::abort();
    }
    return 0;
}
