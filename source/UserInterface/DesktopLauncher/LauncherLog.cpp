/*
 * Formats each log line with the local time, a level, the source file's base name and line, then
 * writes it to the platform's debug output and, when a log file was opened, to that file as well.
 * logDev and logErr only gather their variable arguments and pass them to logLine. The file is
 * decided once, on the first logged line, under std::call_once: it is opened only if
 * launcher_debug.txt exists at that moment, and every later call just reads g_logFile.
 */
#include "DesktopLauncher/LauncherLog.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "Platform/Diagnostics.h"
#include "Platform/FileSystem.h"

namespace kelmarn {

namespace {

constexpr size_t kMessageBuffer = 2048;
// 256 bytes more than the message buffer leaves room for the time, level, file and line prefix.
constexpr size_t kLineBuffer = 2304;

std::once_flag g_fileDecided;
FILE* g_logFile = nullptr;  // written once under g_fileDecided, read-only afterwards

void decideLogFile() {
    if (!platform::fileExists("launcher_debug.txt")) return;
    // Truncated at every start that finds the marker; readable by other programs meanwhile.
    g_logFile = std::fopen("launcher_log.txt", "w");
}

// Keeps the text after the last '/' or '\\', so "a/b\\c.cpp" gives "c.cpp".
const char* baseName(const char* path) {
    const char* base = path;
    for (const char* p = path; *p; ++p) {
        if (*p == '/' || *p == '\\') base = p + 1;
    }
    return base;
}

}  // namespace

void logLine(const char* level, const char* file, int line, const char* format, va_list args) {
    char message[kMessageBuffer];
    std::vsnprintf(message, sizeof(message), format, args);

    const platform::TimeOfDay now = platform::localTimeOfDay();
    char text[kLineBuffer];
    int length = std::snprintf(text, sizeof(text), "%02d:%02d:%02d %s [%s:%d] %s\n", now.hour, now.minute, now.second,
                               level, baseName(file ? file : ""), line, message);
    if (length < 0) return;
    // snprintf returns the length it would have needed; a longer line is clamped to 2303 bytes,
    // and the cut text then ends without its newline.
    size_t used = static_cast<size_t>(length) < sizeof(text) ? static_cast<size_t>(length) : sizeof(text) - 1;

    std::call_once(g_fileDecided, decideLogFile);
    if (g_logFile) {
        // One call per line: the stream's lock keeps lines of different threads apart.
        std::fwrite(text, 1, used, g_logFile);
        // Flushing after every line puts each line in the file before the call returns.
        std::fflush(g_logFile);
    }
    platform::writeDebugOutput(text, used);
}

void logDev(const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logLine("DEV", file, line, format, args);
    va_end(args);
}

void logErr(const char* file, int line, const char* format, ...) {
    va_list args;
    va_start(args, format);
    logLine("ERR", file, line, format, args);
    va_end(args);
}

}  // namespace kelmarn
