// A working folder of the fuzzer's own, so that the settings files it writes land there.
#pragma once

#include <filesystem>
#include <string>

#include "Platform/Process.h"

namespace kelmarn::fuzz {

inline void enterOwnFolder(const char* name) {
    const std::filesystem::path dir = std::filesystem::temp_directory_path() / name;
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir / "config");
    platform::setCurrentDirectory(dir.string());
}

}  // namespace kelmarn::fuzz
