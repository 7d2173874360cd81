// The launcher log: every line goes to the debugger output; with the marker file
// "launcher_debug.txt" present at the first line, also to "launcher_log.txt".
// Thread-safe: any thread may log at any time, and each line is written whole.
#pragma once

#include <cstdarg>

namespace kelmarn {

void logDev(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void logErr(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
void logLine(const char* level, const char* file, int line, const char* format, va_list args);

}  // namespace kelmarn

#define KLOG_DEV(...) ::kelmarn::logDev(__FILE__, __LINE__, __VA_ARGS__)
#define KLOG_ERR(...) ::kelmarn::logErr(__FILE__, __LINE__, __VA_ARGS__)
