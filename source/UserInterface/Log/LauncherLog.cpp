#include "Log/LauncherLog.h"

#include <cstdio>
#include <cstring>
#include <mutex>

#include "Platform/Diagnostics.h"
#include "Platform/FileSystem.h"

namespace kelmarn {

namespace {

constexpr size_t kMessageBuffer = 2048;
constexpr size_t kLineBuffer = 2304;

std::once_flag g_fileDecided;
// Set once under g_fileDecided, read-only afterwards; never destroyed, since a worker
// left running at the end of the process may still write a line.
platform::BinaryFile* g_logFile = nullptr;

void decideLogFile() {
    if (!platform::fileExists("launcher_debug.txt")) return;
    // A new file at every start that finds the marker, readable by other programs
    // meanwhile. Whatever had the name goes first: a link planted under it is removed,
    // never followed, and the descriptor is not handed on to the games.
    auto* file = new platform::BinaryFile;
    if (file->open("launcher_log.txt", platform::BinaryFile::Mode::CreateFresh)) {
        g_logFile = file;
    } else {
        delete file;
    }
}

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
    size_t used = static_cast<size_t>(length) < sizeof(text) ? static_cast<size_t>(length) : sizeof(text) - 1;

    std::call_once(g_fileDecided, decideLogFile);
    if (g_logFile) {
        // One unbuffered write per line: the system keeps lines of different threads
        // apart, and each line is in the file when the call returns.
        g_logFile->write(text, used);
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
