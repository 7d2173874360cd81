#include "DesktopLauncher/GameSettings.h"

#include <algorithm>

#include "Log/LauncherLog.h"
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

// The whole file; false when it is there but cannot be read whole (a missing file
// reads as empty).
bool readSettingsFile(const char* path, std::string& text) {
    bool ok = false;
    text = platform::readWholeFile(path, &ok);
    return ok || !platform::entryExists(path);
}

}  // namespace

std::string readLanguage() {
    std::string text;
    readSettingsFile(kLanguagePath, text);
    const char* const space = " \t\r\n\v\f";
    const size_t start = text.find_first_not_of(space);
    if (start == std::string::npos) return kDefaultLanguage;
    return text.substr(start, text.find_first_of(space, start) - start);
}

bool writeLanguage(const std::string& code) {
    // The previous file stays whole until the new one is on disk.
    if (!platform::replaceFileContents(kLanguagePath, code + "\n")) {
        KLOG_ERR("[Launcher] dil dosyasi yazilamadi (%s): %s", platform::lastErrorText().c_str(),
                 printable(code).c_str());
        return false;
    }
    KLOG_DEV("[Launcher] dil = %s", code.c_str());
    return true;
}

namespace {

// The settings file's lines; false when the file is there but cannot be read whole
// (then writing it back would lose the lines that were not read).
bool loadConfigLines(std::vector<std::string>& lines) {
    lines.clear();
    std::string text;
    if (!readSettingsFile(kConfigPath, text)) return false;
    for (size_t start = 0; start < text.size();) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
        start = end + 1;
    }
    return true;
}

}  // namespace

std::vector<std::string> readConfigLines() {
    std::vector<std::string> lines;
    loadConfigLines(lines);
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
    // Such a line would read back as other keys, break the lines after it, or (without a
    // value) be no settings line at all.
    if (key.empty() || holdsLineBreakOrNul(key) || holdsLineBreakOrNul(value) ||
        key.find_first_of(" \t") != std::string::npos || value.find_first_not_of(" \t") == std::string::npos) {
        KLOG_ERR("[Launcher] config set reddedildi (dosyaya yazilamaz): %s=%s", printable(key).c_str(),
                 printable(value).c_str());
        return false;
    }

    std::vector<std::string> lines;
    if (!loadConfigLines(lines)) {
        KLOG_ERR("[Launcher] config okunamadi, yazilmadi: %s=%s", key.c_str(), value.c_str());
        return false;
    }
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

    std::string text;
    for (const std::string& line : lines) text += line + "\r\n";
    // A fresh sibling, flushed, then renamed over the file: a full disk or a crash
    // leaves the previous settings whole.
    if (!platform::createDirectories(kConfigFolder) || !platform::replaceFileContents(kConfigPath, text)) {
        KLOG_ERR("[Launcher] config yazilamadi (%s): %s=%s", platform::lastErrorText().c_str(), key.c_str(),
                 value.c_str());
        return false;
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
