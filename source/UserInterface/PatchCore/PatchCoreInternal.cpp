#include "PatchCore/PatchCoreInternal.h"

#include <algorithm>

#include "Platform/FileSystem.h"

namespace kelmarn::patchcore {

std::string readWholeFile(const std::string& path) {
    std::string text;
    const platform::FileInfo info = platform::statPath(path);
    if (!info.exists || info.isDirectory) return text;
    platform::BinaryFile file;
    if (!file.open(path, platform::BinaryFile::Mode::Read)) return text;
    // Read into room for the size seen plus a block, so a file that grows meanwhile
    // is still read to its end.
    constexpr size_t kBlock = 65536;
    size_t used = 0;
    text.resize(static_cast<size_t>(info.size > 0 ? info.size : 0) + kBlock);
    for (;;) {
        if (text.size() - used < kBlock) text.resize(text.size() * 2);
        const size_t got = file.read(&text[used], text.size() - used);
        if (got == 0) break;
        used += got;
    }
    if (file.readFailed()) return std::string();
    text.resize(used);
    return text;
}

}  // namespace kelmarn::patchcore
