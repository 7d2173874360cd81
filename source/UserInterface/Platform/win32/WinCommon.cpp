// System libraries: kernel32.
#include "Platform/win32/WinCommon.h"

#include "Platform/FileSystem.h"
#include "Platform/Process.h"

namespace kelmarn::platform {

namespace win32 {

namespace {
// Kept per thread, so a failure recorded on one thread never replaces the code another thread
// reads; 0 means nothing recorded.
thread_local DWORD t_lastError = 0;
}

std::wstring widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int size = static_cast<int>(text.size());
    // With a null buffer the call only measures: it returns the UTF-16 unit count for exactly size
    // bytes, with no terminator added.
    const int count = MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
    // If measuring fails, the result is an empty string rather than partial text.
    if (count <= 0) return std::wstring();
    std::wstring wide(static_cast<size_t>(count), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), size, &wide[0], count);
    return wide;
}

std::string narrow(const wchar_t* text, size_t length) {
    if (!text || length == 0) return std::string();
    const int size = static_cast<int>(length);
    const int count = WideCharToMultiByte(CP_UTF8, 0, text, size, nullptr, 0, nullptr, nullptr);
    if (count <= 0) return std::string();
    std::string utf8(static_cast<size_t>(count), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, size, &utf8[0], count, nullptr, nullptr);
    return utf8;
}

std::wstring widePath(const std::string& path) {
    std::wstring wide = widen(path);
    for (wchar_t& c : wide) {
        if (c == L'/') c = L'\\';
    }
    return wide;
}

void recordError(DWORD code) { t_lastError = code; }

}  // namespace win32

unsigned long lastErrorCode() { return win32::t_lastError; }

std::string lastErrorText() {
    const DWORD code = win32::t_lastError;
    // Nothing recorded on this thread gives empty text, not a system message.
    if (code == 0) return std::string();
    wchar_t* buffer = nullptr;
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text = length ? win32::narrow(buffer, length) : std::string();
    if (buffer) LocalFree(buffer);
    // Strips trailing line breaks, spaces and dots, so "Access is denied.\r\n" becomes "Access is
    // denied".
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    // A code with no system message, or one that trims to nothing, still gives text such as "error
    // 5".
    if (text.empty()) text = "error " + std::to_string(code);
    return text;
}

}  // namespace kelmarn::platform
