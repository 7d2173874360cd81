// Process services on Windows: the module path (whole, however deep), the working
// directory, the tick count, the environment, child processes.
// System libraries: kernel32 (GetModuleFileNameW, SetCurrentDirectoryW, GetTickCount,
// GetEnvironmentVariableW, GetShortPathNameW, CreateProcessW, WaitForSingleObject, CloseHandle).
#include "Platform/Process.h"
#include "Platform/win32/WinCommon.h"

#include <map>
#include <mutex>

namespace kelmarn::platform {

using win32::recordError;
using win32::recordLastError;

namespace {

// Process handles of the children started here, by process id: the launcher keeps ids,
// the zero-time wait needs the handle.
std::mutex g_childrenLock;
std::map<int, HANDLE> g_children;

// One argument of a command line, quoted when it holds a blank, a tab or a quote
// (backslashes before a quote doubled, as the runtime's argument parser expects).
std::wstring quoteArgument(const std::wstring& argument, bool always) {
    if (!always && !argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
        } else {
            if (c == L'"') quoted.append(backslashes + 1, L'\\');
            backslashes = 0;
        }
        quoted += c;
    }
    quoted.append(backslashes, L'\\');
    quoted += L'"';
    return quoted;
}

}  // namespace

std::string modulePath() {
    // The buffer grows until the whole path fits: a cut path would name an ancestor folder.
    std::wstring buffer(260, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, &buffer[0], static_cast<DWORD>(buffer.size()));
        if (length == 0) {
            recordLastError();
            return std::string();
        }
        if (length < buffer.size()) {
            buffer.resize(length);
            return win32::narrow(buffer);
        }
        if (buffer.size() >= 32768 * 2) return std::string();  // longer than any Windows path
        buffer.resize(buffer.size() * 2);
    }
}

bool setCurrentDirectory(const std::string& dir) {
    if (SetCurrentDirectoryW(win32::widePath(dir).c_str())) return true;
    recordLastError();
    return false;
}

std::string currentDirectory() {
    const DWORD size = GetCurrentDirectoryW(0, nullptr);
    if (size == 0) return std::string();
    std::wstring buffer(size, L'\0');
    const DWORD length = GetCurrentDirectoryW(size, &buffer[0]);
    if (length == 0 || length >= size) return std::string();
    buffer.resize(length);
    return win32::narrow(buffer);
}

uint32_t tickCount() { return static_cast<uint32_t>(GetTickCount()); }

bool lowerThreadPriority() { return SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_BELOW_NORMAL) != 0; }

std::string environmentVariable(const char* name) {
    const std::wstring wideName = win32::widen(name);
    const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
    if (size == 0) return std::string();
    std::wstring value(size, L'\0');
    const DWORD length = GetEnvironmentVariableW(wideName.c_str(), &value[0], size);
    if (length == 0 || length >= size) return std::string();
    value.resize(length);
    return win32::narrow(value);
}


SpawnResult spawnProcess(const std::string& path, const std::vector<std::string>& argv, bool) {
    SpawnResult result;
    // The program's name in double quotes, then the arguments: "kelmarn.exe" --game.
    std::wstring commandLine;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) commandLine += L' ';
        commandLine += quoteArgument(win32::widen(argv[i]), i == 0);
    }
    std::wstring application = win32::widePath(path);
    if (application.size() >= MAX_PATH) {
        // Process creation takes no program path of MAX_PATH characters or more: the same
        // file under its short name, where the volume has short names.
        const DWORD size = GetShortPathNameW(application.c_str(), nullptr, 0);
        std::wstring shortName(size, L'\0');
        const DWORD length = size ? GetShortPathNameW(application.c_str(), &shortName[0], size) : 0;
        if (length > 0 && length < size) application.assign(shortName.c_str(), length);
        if (application.size() >= MAX_PATH) {
            result.error = ERROR_FILENAME_EXCED_RANGE;
            recordError(ERROR_FILENAME_EXCED_RANGE);
            return result;
        }
    }
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    // No inherited handles, no creation flags, this environment and working directory.
    if (!CreateProcessW(application.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        result.error = GetLastError();
        recordError(static_cast<DWORD>(result.error));
        return result;
    }
    CloseHandle(process.hThread);
    result.ok = true;
    result.pid = static_cast<int>(process.dwProcessId);
    std::lock_guard<std::mutex> guard(g_childrenLock);
    auto old = g_children.find(result.pid);
    if (old != g_children.end()) CloseHandle(old->second);
    g_children[result.pid] = process.hProcess;
    return result;
}

ProcessPoll pollProcess(int pid) {
    std::lock_guard<std::mutex> guard(g_childrenLock);
    auto child = g_children.find(pid);
    if (child == g_children.end()) {
        recordError(ERROR_INVALID_PARAMETER);
        return ProcessPoll::Failed;
    }
    const DWORD wait = WaitForSingleObject(child->second, 0);
    if (wait == WAIT_TIMEOUT) return ProcessPoll::Running;
    if (wait == WAIT_OBJECT_0) {
        CloseHandle(child->second);
        g_children.erase(child);
        return ProcessPoll::Ended;
    }
    recordLastError();
    return ProcessPoll::Failed;
}

}  // namespace kelmarn::platform
