#include "PatchCore/PatchCoreInternal.h"

#include <algorithm>

#include "Platform/FileSystem.h"

namespace kelmarn::patchcore {

std::string readWholeFile(const std::string& path) {
    std::string text;
    if (platform::statPath(path).isDirectory) return text;
    platform::BinaryFile file;
    if (!file.open(path, platform::BinaryFile::Mode::Read)) return text;
    char block[16384];
    for (;;) {
        size_t got = file.read(block, sizeof(block));
        if (got == 0) break;
        text.append(block, got);
    }
    return text;
}

std::string toFileSystemPath(const std::string& rootDir, const std::string& relative) {
    std::string path = rootDir + "/" + relative;
    std::replace(path.begin() + static_cast<std::ptrdiff_t>(rootDir.size()), path.end(), '\\', '/');
    return path;
}

}  // namespace kelmarn::patchcore
