// The game's own settings file (config/config.cfg), its language file (language.cvt)
// and the display resolutions offered to the player. Window thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/Display.h"

namespace kelmarn::desktop {

inline constexpr const char kConfigFolder[] = "config";
inline constexpr const char kConfigPath[] = "config/config.cfg";
inline constexpr const char kLanguagePath[] = "language.cvt";
inline constexpr const char kDefaultLanguage[] = "en";

// The first white-space-delimited word of language.cvt, "en" when there is none.
std::string readLanguage();
// Replaces language.cvt with the code and a line break; false (and the previous file
// unchanged) when it could not be written.
bool writeLanguage(const std::string& code);

// Every line of config/config.cfg without its line end; empty when the file is missing.
std::vector<std::string> readConfigLines();
// Key, blanks, value: true and the two parts when the line is a settings line.
bool parseConfigLine(const std::string& line, std::string& key, std::string& value);
// Sets the first line of the key (or appends one) and writes the file back with CR LF
// line ends. A key or value the file cannot hold (line breaks, NUL, blanks in the key,
// a value that is empty or only blanks) is refused: false, and the file is left alone. False as well when the file
// cannot be read or the new one cannot be written; the previous file then stays whole.
bool setConfigValue(const std::string& key, const std::string& value);

struct Resolution {
    int32_t width = 0;
    int32_t height = 0;
    bool operator==(const Resolution& other) const { return width == other.width && height == other.height; }
};

// Modes of at least 1024x720 at 32 bits per pixel, one per size, by width then height.
std::vector<Resolution> filterResolutions(const std::vector<platform::DisplayMode>& modes);
std::vector<Resolution> listResolutions();

// Where listResolutions takes its modes from; nullptr restores the display's own list.
using DisplayModeSource = std::vector<platform::DisplayMode> (*)();
void setDisplayModeSource(DisplayModeSource source);

}  // namespace kelmarn::desktop
