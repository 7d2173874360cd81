// Log assertions by level and message, shared by the Linux and the Windows test builds.
#include "support/TestSupport.h"

namespace kelmarn::test {

size_t logLines(const std::string& log, const char* level, const std::string& message) {
    const std::string levelField = std::string(" ") + level + " [";
    size_t count = 0;
    for (size_t begin = 0; begin < log.size();) {
        size_t end = log.find('\n', begin);
        end = end == std::string::npos ? log.size() : end + 1;  // the line with its line feed
        const std::string line = log.substr(begin, end - begin);
        begin = end;
        // "HH:MM:SS" is eight characters; the level follows it.
        if (line.size() < 8 + levelField.size() || line.compare(8, levelField.size(), levelField) != 0) continue;
        const size_t text = line.find("] ", 8 + levelField.size());
        if (text != std::string::npos && line.find(message, text + 2) != std::string::npos) ++count;
    }
    return count;
}

}  // namespace kelmarn::test
