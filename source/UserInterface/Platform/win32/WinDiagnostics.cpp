// The debugger output channel and the local time on Windows.
// System libraries: kernel32 (OutputDebugStringA, GetStdHandle, WriteFile, GetLocalTime,
// AcquireSRWLockExclusive, ReleaseSRWLockExclusive).
#include "Platform/Console.h"
#include "Platform/Diagnostics.h"
#include "Platform/win32/WinCommon.h"

#include <cstring>

namespace kelmarn::platform {

namespace {

HANDLE usableStdHandle(DWORD which) {
    HANDLE h = GetStdHandle(which);
    return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

void writeAll(HANDLE h, const char* data, size_t length) {
    while (h && length > 0) {
        DWORD written = 0;
        if (!WriteFile(h, data, static_cast<DWORD>(length), &written, nullptr) || written == 0) return;
        data += written;
        length -= written;
    }
}

}  // namespace

void writeDebugOutput(const char* text, size_t length) {
    // The debugger wants a terminated string; the line is copied to the stack (no heap per line).
    char line[4096];
    const size_t used = length < sizeof(line) - 1 ? length : sizeof(line) - 1;
    std::memcpy(line, text, used);
    line[used] = '\0';
    OutputDebugStringA(line);
    // A launcher started from a console or a script has a standard error: the lines go
    // there too, in one write each. A launcher started from the desktop has none.
    // Threads take turns: whether the system keeps concurrent writes to one handle apart
    // depends on the kind of handle (Wine's appending files do not), and a line must
    // never be torn or lost. A static lock without a destructor, for workers that still
    // write while the process ends.
    static SRWLOCK turn = SRWLOCK_INIT;
    AcquireSRWLockExclusive(&turn);
    writeAll(usableStdHandle(STD_ERROR_HANDLE), line, used);
    ReleaseSRWLockExclusive(&turn);
}

TimeOfDay localTimeOfDay() {
    SYSTEMTIME now{};
    GetLocalTime(&now);
    return TimeOfDay{now.wHour, now.wMinute, now.wSecond};
}

bool stdoutIsTerminal() {
    HANDLE h = usableStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    return h && GetConsoleMode(h, &mode) != 0;
}

void writeStdout(const std::string& text) { writeAll(usableStdHandle(STD_OUTPUT_HANDLE), text.data(), text.size()); }

}  // namespace kelmarn::platform
