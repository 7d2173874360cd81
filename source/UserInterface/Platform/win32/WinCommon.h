// Helpers shared by the Windows backend: UTF-8 <-> UTF-16 at the system boundary and the
// per-thread code of the last failed call.
// System libraries: kernel32.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <string>

namespace kelmarn::platform::win32 {

// Strings inside the launcher are UTF-8; the wide calls take UTF-16.
std::wstring widen(const std::string& text);
std::string narrow(const wchar_t* text, size_t length);
inline std::string narrow(const std::wstring& text) { return narrow(text.data(), text.size()); }
// A path for the wide file calls: UTF-16 with "\" separators.
std::wstring widePath(const std::string& path);

// Remembers the code of a failed call for lastErrorCode()/lastErrorText().
void recordError(DWORD code);
inline void recordLastError() { recordError(GetLastError()); }

}  // namespace kelmarn::platform::win32
