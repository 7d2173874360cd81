// The settings file over arbitrary bytes (a file edited by hand or by the game) and a
// setting written into it: the reader must not crash, and a write must change exactly
// the one line of its key (or add one), never lose or alter another line.
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "DesktopLauncher/GameSettings.h"
#include "FuzzFolder.h"

using kelmarn::desktop::parseConfigLine;
using kelmarn::desktop::readConfigLines;
using kelmarn::desktop::setConfigValue;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kelmarn::fuzz::enterOwnFolder("kelmarn-config-fuzz");
    return 0;
}

// Input: "<key>\t<value>\n<the settings file>".
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string input(reinterpret_cast<const char*>(data), size);
    const size_t newline = input.find('\n');
    const std::string head = input.substr(0, newline);
    const std::string file = newline == std::string::npos ? std::string() : input.substr(newline + 1);
    const size_t tab = head.find('\t');
    const std::string key = head.substr(0, tab);
    const std::string value = tab == std::string::npos ? std::string() : head.substr(tab + 1);
    std::ofstream(kelmarn::desktop::kConfigPath, std::ios::binary | std::ios::trunc) << file;

    const std::vector<std::string> before = readConfigLines();
    for (const std::string& line : before) {
        std::string k, v;
        if (parseConfigLine(line, k, v) && (k.empty() || v.empty())) std::abort();
    }
    const bool written = setConfigValue(key, value);
    const std::vector<std::string> after = readConfigLines();
    if (!written) {
        if (after != before) std::abort();
        return 0;
    }
    if (after.size() != before.size() && after.size() != before.size() + 1) std::abort();
    size_t changed = after.size() - before.size();
    for (size_t i = 0; i < before.size(); ++i) changed += after[i] != before[i] ? 1 : 0;
    if (changed > 1) std::abort();  // none when the line already read so
    // A value the file can give back is the one it gives back.
    std::string k, v;
    for (const std::string& line : after) {
        if (parseConfigLine(line, k, v) && k == key) {
            std::string expected;
            parseConfigLine(key + " " + value, k, expected);
            if (v != expected) std::abort();
            break;
        }
    }
    return 0;
}
