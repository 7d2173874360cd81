// A stand-in for the game executable on Windows: appends "<pid> <arguments>" to
// game-runs.txt and its whole command line to game-cmdlines.txt beside itself, then runs
// until "release-<pid>" or "release-all" appears beside it or its folder is gone (or, for
// the demo, for KELMARN_DEMO_GAME_SECONDS seconds).
#include <windows.h>

#include <cstdlib>
#include <string>

namespace {

std::wstring folderOfSelf() {
    std::wstring path(32768, L'\0');
    const DWORD n = GetModuleFileNameW(nullptr, &path[0], static_cast<DWORD>(path.size()));
    path.resize(n);
    return path.substr(0, path.find_last_of(L"\\/"));
}

void appendLine(const std::wstring& path, const std::wstring& line) {
    // Games started together append to one record: each takes the file for itself in turn
    // (under Wine two appending handles can write over each other's line).
    HANDLE f = INVALID_HANDLE_VALUE;
    for (int attempt = 0; attempt < 500; ++attempt) {
        f = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                        nullptr);
        if (f != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
        Sleep(10);
    }
    if (f == INVALID_HANDLE_VALUE) return;
    const std::wstring text = line + L"\n";
    const int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), &utf8[0], size, nullptr, nullptr);
    DWORD written = 0;
    WriteFile(f, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
    CloseHandle(f);
}

// The text after the program's name (quoted or not) and the blanks after it.
std::wstring argumentsOf(const wchar_t* line) {
    const wchar_t* p = line;
    if (*p == L'"') {
        ++p;
        while (*p && *p != L'"') ++p;
        if (*p) ++p;
    } else {
        while (*p && *p != L' ' && *p != L'\t') ++p;
    }
    while (*p == L' ' || *p == L'\t') ++p;
    return p;
}

}  // namespace

int main() {
    const std::wstring here = folderOfSelf();
    const wchar_t* line = GetCommandLineW();
    appendLine(here + L"\\game-cmdlines.txt", line);
    appendLine(here + L"\\game-runs.txt", std::to_wstring(GetCurrentProcessId()) + L" " + argumentsOf(line));
    wchar_t seconds[16] = {0};
    const DWORD limited = GetEnvironmentVariableW(L"KELMARN_DEMO_GAME_SECONDS", seconds, 16);
    const std::wstring releaseSelf = here + L"\\release-" + std::to_wstring(GetCurrentProcessId());
    const DWORD deadline = limited ? GetTickCount() + 1000u * static_cast<DWORD>(_wtoi(seconds)) : 0;
    for (;;) {
        if (limited && static_cast<int>(GetTickCount() - deadline) >= 0) break;
        if (GetFileAttributesW((here + L"\\release-all").c_str()) != INVALID_FILE_ATTRIBUTES) break;
        if (GetFileAttributesW(releaseSelf.c_str()) != INVALID_FILE_ATTRIBUTES) break;
        if (GetFileAttributesW(here.c_str()) == INVALID_FILE_ATTRIBUTES) break;
        Sleep(50);
    }
    return 0;
}
