#include "DesktopLauncher/GameSettings.h"

#include <algorithm>
#include <fstream>

#include "DesktopLauncher/LauncherLog.h"
#include "Platform/FileSystem.h"

namespace kelmarn::desktop {

namespace {

DisplayModeSource g_displayModeSource = nullptr;

bool isBlank(char c) { return c == ' ' || c == '\t'; }

bool holdsLineBreakOrNul(const std::string& text) { return text.find_first_of(std::string("\r\n\0", 3)) != std::string::npos; }

// Shows a refused text in the log on one line.
std::string printable(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        if (static_cast<unsigned char>(c) < 0x20) c = '?';
    }
    return out;
}

}  // namespace

std::string readLanguage() {
    std::ifstream in(kLanguagePath);
    std::string word;
    if (in && (in >> word) && !word.empty()) return word;
    return kDefaultLanguage;
}

void writeLanguage(const std::string& code) {
    {
        std::ofstream out(kLanguagePath, std::ios::out | std::ios::trunc);
        out << code << '\n';
    }
    KLOG_DEV("[Launcher] dil = %s", code.c_str());
}

std::vector<std::string> readConfigLines() {
    std::vector<std::string> lines;
    std::ifstream in(kConfigPath, std::ios::in | std::ios::binary);
    if (!in) return lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

bool parseConfigLine(const std::string& line, std::string& key, std::string& value) {
    size_t keyStart = 0;
    while (keyStart < line.size() && isBlank(line[keyStart])) ++keyStart;
    if (keyStart == line.size()) return false;
    size_t separator = keyStart;
    while (separator < line.size() && !isBlank(line[separator])) ++separator;
    if (separator == line.size()) return false;
    size_t valueStart = separator;
    while (valueStart < line.size() && isBlank(line[valueStart])) ++valueStart;
    if (valueStart == line.size()) return false;
    size_t valueEnd = line.size();
    while (valueEnd > valueStart && isBlank(line[valueEnd - 1])) --valueEnd;
    key = line.substr(keyStart, separator - keyStart);
    value = line.substr(valueStart, valueEnd - valueStart);
    return true;
}

bool setConfigValue(const std::string& key, const std::string& value) {
    // Such a line would read back as other keys or break the lines after it.
    if (key.empty() || holdsLineBreakOrNul(key) || holdsLineBreakOrNul(value) ||
        key.find_first_of(" \t") != std::string::npos) {
        KLOG_ERR("[Launcher] config set reddedildi (dosyaya yazilamaz): %s=%s", printable(key).c_str(),
                 printable(value).c_str());
        return false;
    }

    platform::createDirectories(kConfigFolder);
    std::vector<std::string> lines = readConfigLines();
    const std::string written = key + "\t\t\t\t" + value;
    bool replaced = false;
    for (std::string& line : lines) {
        std::string lineKey, lineValue;
        if (parseConfigLine(line, lineKey, lineValue) && lineKey == key) {
            line = written;
            replaced = true;
            break;
        }
    }
    if (!replaced) lines.push_back(written);

    {
        std::ofstream out(kConfigPath, std::ios::out | std::ios::binary | std::ios::trunc);
        for (const std::string& line : lines) out << line << "\r\n";
    }
    KLOG_DEV("[Launcher] config set %s=%s", key.c_str(), value.c_str());
    return true;
}

std::vector<Resolution> filterResolutions(const std::vector<platform::DisplayMode>& modes) {
    std::vector<Resolution> list;
    for (const platform::DisplayMode& mode : modes) {
        if (mode.width < 1024 || mode.height < 720 || mode.bitsPerPixel < 32) continue;
        const Resolution pair{mode.width, mode.height};
        if (std::find(list.begin(), list.end(), pair) == list.end()) list.push_back(pair);
    }
    std::sort(list.begin(), list.end(), [](const Resolution& a, const Resolution& b) {
        return a.width != b.width ? a.width < b.width : a.height < b.height;
    });
    return list;
}

std::vector<Resolution> listResolutions() {
    return filterResolutions(g_displayModeSource ? g_displayModeSource() : platform::listDisplayModes());
}

void setDisplayModeSource(DisplayModeSource source) { g_displayModeSource = source; }

}  // namespace kelmarn::desktop
