// The test helpers of support/TestSupport.h for test programs built for Windows and run
// under Wine: temporary folders, files, child processes and the captured standard error.
#include "support/TestSupport.h"

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <winsock2.h>
#include <windows.h>

#include <cryptopp/hex.h>
#include <cryptopp/sha.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include "BuildConfig.h"

namespace kelmarn::test {

namespace {

// u8path reads the text as UTF-8, so non-ASCII names reach the wide Windows file calls unchanged.
std::filesystem::path fsPath(const std::string& utf8) { return std::filesystem::u8path(utf8); }

// Empty text returns early because MultiByteToWideChar reports 0 for a zero length. The length is
// passed explicitly, so no terminating null is written into out.
std::wstring wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    const int n = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &out[0], n);
    return out;
}

std::wstring quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
        } else {
            if (c == L'"') out.append(backslashes + 1, L'\\');
            backslashes = 0;
        }
        out += c;
    }
    out.append(backslashes, L'\\');
    return out + L"\"";
}

// The build's own paths (KELMARN_BIN_DIR and the like) are Linux paths: under Wine they
// are on drive Z:, whatever the current drive is.
std::string onBuildDrive(const std::string& path) { return !path.empty() && path[0] == '/' ? "Z:" + path : path; }

}  // namespace

// Draws a random name under the temp folder, up to 100 times. create_directory returns false for a
// name that already exists, so an existing folder is never taken. If every try fails, path_ stays
// empty. The seed mixes in the process id so parallel test programs draw different names.
TempDir::TempDir() {
    std::error_code ec;
    const std::filesystem::path base = std::filesystem::temp_directory_path(ec);
    std::random_device seed;
    std::mt19937 rnd(seed() ^ GetCurrentProcessId());
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
        // Names are "kelmarn-test-" followed by up to eight digits.
        const std::filesystem::path candidate = base / ("kelmarn-test-" + std::to_string(rnd() % 100000000u));
        // generic_u8string gives forward slashes, matching the "/" that tests use to join paths.
        if (std::filesystem::create_directory(candidate, ec)) path_ = candidate.generic_u8string();
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // Errors are swallowed, so a folder that cannot be removed is left behind.
    if (!path_.empty()) std::filesystem::remove_all(fsPath(path_), ec);
}

std::string readFile(const std::string& path) {
    // Only readFile, start and the build-path helpers map Linux paths onto Z:. The other file
    // helpers use the path as given.
    std::ifstream in(fsPath(onBuildDrive(path)), std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

bool writeFile(const std::string& path, const std::string& content) {
    std::error_code ec;
    const std::filesystem::path p = fsPath(path);
    // Parent folders are made first. If that fails, it shows up as the stream failing and a false
    // return.
    if (p.has_parent_path()) std::filesystem::create_directories(p.parent_path(), ec);
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    return static_cast<bool>(out);
}

bool pathExists(const std::string& path) {
    std::error_code ec;
    return std::filesystem::exists(fsPath(path), ec);
}

int64_t fileSizeOf(const std::string& path) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(fsPath(path), ec);
    // Returns -1 for a missing or unreadable file, so an empty file's 0 stays distinct.
    return ec ? -1 : static_cast<int64_t>(size);
}




// The child's handle is kept by its process id, like the launcher's own children.
namespace {
// A function-local static made on first use. It holds each child's process handle by id between
// start, wait and kill, which all find it through pid_.
std::map<int, HANDLE>& childHandles() {
    static std::map<int, HANDLE> handles;
    return handles;
}
}  // namespace

ChildProcess::~ChildProcess() { kill(); }

bool ChildProcess::start(const std::string& program, const std::vector<std::string>& args, const std::string& workDir,
                         const std::map<std::string, std::string>& env, const std::string& outputFile) {
    // The program path gets Z: when it is a Linux path. Arguments are passed exactly as given.
    std::wstring commandLine = quoted(wide(onBuildDrive(program)));
    for (const std::string& a : args) commandLine += L" " + quoted(wide(a));
    // This environment plus the additions, as a sorted block.
    std::map<std::wstring, std::wstring> variables;
    if (wchar_t* block = GetEnvironmentStringsW()) {
        // The block is a run of null-terminated NAME=VALUE strings ended by an empty string.
        // Searching for '=' from index 1 keeps entries such as "=C:=C:\dir", whose name begins
        // with '=', in one piece.
        for (const wchar_t* p = block; *p; p += wcslen(p) + 1) {
            const std::wstring entry = p;
            const size_t eq = entry.find(L'=', 1);
            if (eq != std::wstring::npos) variables[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
        FreeEnvironmentStringsW(block);
    }
    // Additions replace inherited values of the same name. std::map keeps the names sorted for the
    // block.
    for (const auto& [name, value] : env) variables[wide(name)] = wide(value);
    std::wstring environment;
    for (const auto& [name, value] : variables) environment += name + L"=" + value + L'\0';
    // Each entry ends in its own null; one more null ends the block.
    environment += L'\0';

    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    HANDLE output = INVALID_HANDLE_VALUE;
    if (!outputFile.empty()) {
        // The handle is inheritable so the child gets it, opened for appending so several runs add
        // to one file, and shared so the test can read it while the child writes.
        SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
        output = CreateFileW(wide(outputFile).c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                             &inherit, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = output;
        startup.hStdError = output;
        // STARTF_USESTDHANDLES uses all three handles, so this program's standard input is passed
        // on as well.
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION process{};
    // Handles are inherited only when an output file was opened.
    const BOOL ok = CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, output != INVALID_HANDLE_VALUE,
                                   CREATE_UNICODE_ENVIRONMENT, &environment[0],
                                   workDir.empty() ? nullptr : wide(workDir).c_str(), &startup, &process);
    // The parent's copy is closed at once; the child keeps its own inherited copy.
    if (output != INVALID_HANDLE_VALUE) CloseHandle(output);
    if (!ok) return false;
    CloseHandle(process.hThread);
    pid_ = static_cast<int>(process.dwProcessId);
    // The process handle is kept until wait sees the end or kill runs. The thread handle is not
    // needed and was closed above.
    childHandles()[pid_] = process.hProcess;
    exitCode_ = -1;
    return true;
}

int ChildProcess::wait(std::chrono::milliseconds timeout) {
    if (pid_ < 0) return exitCode_;
    HANDLE h = childHandles()[pid_];
    // A timeout of 0 only polls, as running() does. Any result other than signalled, a failure
    // included, reads as still running.
    if (WaitForSingleObject(h, static_cast<DWORD>(timeout.count())) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(h, &code);
    CloseHandle(h);
    childHandles().erase(pid_);
    pid_ = -1;
    // The exit code stays cached after the handle is closed, so later waits return it at once.
    exitCode_ = static_cast<int>(code);
    return exitCode_;
}

bool ChildProcess::running() { return pid_ >= 0 && wait(std::chrono::milliseconds(0)) < 0; }

void ChildProcess::kill() {
    if (pid_ < 0) return;
    HANDLE h = childHandles()[pid_];
    // 137 is what WineProcess::wait reports for a SIGKILL (128 + 9). The child is then given up to
    // 10 s to end before its handle is dropped.
    TerminateProcess(h, 137);
    WaitForSingleObject(h, 10000);
    CloseHandle(h);
    childHandles().erase(pid_);
    pid_ = -1;
}

bool writeStandInGame(const std::string& path) {
    // FALSE lets the copy overwrite a file already at path.
    return CopyFileW(wide(onBuildDrive(std::string(KELMARN_BIN_DIR) + "/StandInGame.exe")).c_str(), wide(path).c_str(), FALSE) != 0;
}

std::string launcherProbeProgram() { return onBuildDrive(std::string(KELMARN_BIN_DIR) + "/launcher_probe.exe"); }

std::string restartRecorderBuild() { return readFile(std::string(KELMARN_BIN_DIR) + "/RestartRecorder.exe"); }

// No second user is offered here: tests get an empty id, and handing a file over is refused.
std::string currentUserId() { return std::string(); }
bool giveToAnotherUser(const std::string&) { return false; }

// The launcher keeps a handle of each game it started, so the process object (and its id)
// stays until the launcher closes it.
bool childHasEnded(int pid) {
    // False when the id no longer opens a process, for example because the object is gone or
    // access is refused.
    HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
    if (!h) return false;
    const bool ended = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return ended;
}

bool collectChildStatus(int) { return false; }

// Reports that POSIX file modes and links are not available here.
bool posixModesAndLinks() { return false; }

bool setLastWriteTime(const std::string& path, int64_t unixNs) {
    HANDLE h = CreateFileW(wide(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Converts to FILETIME's 100 ns units and adds the offset between the two epochs. For example,
    // unixNs 1000000000 (one second) gives 116444736010000000.
    const uint64_t ticks = static_cast<uint64_t>(unixNs / 100 + 116444736000000000LL);  // 100 ns since 1601
    FILETIME time{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    // Only the last-write time changes; the nulls leave the creation and access times as they are.
    const bool ok = SetFileTime(h, nullptr, nullptr, &time) != 0;
    CloseHandle(h);
    return ok;
}

namespace {
// FormatMessage's text, trimmed as platform::lastErrorText trims it.
std::string systemText(DWORD code) {
    wchar_t* buffer = nullptr;
    // FormatMessage allocates the buffer itself, which is why it is freed with LocalFree. Language
    // 0 lets the system choose the language.
    const DWORD length =
        FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                       nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    std::string text;
    if (length) {
        const int n = WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
        text.assign(static_cast<size_t>(n), '\0');
        WideCharToMultiByte(CP_UTF8, 0, buffer, static_cast<int>(length), &text[0], n, nullptr, nullptr);
    }
    if (buffer) LocalFree(buffer);
    // Strips trailing CR, LF, spaces and full stops, so a text ending in ".\r\n" loses all three.
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
        text.pop_back();
    return text;
}
}  // namespace

// Creating a file where a folder stands is refused as access denied on Windows.
std::string folderInTheWayReason() { return systemText(ERROR_ACCESS_DENIED); }
// The system's own text for a full disk, trimmed like the access-denied text above.
std::string diskFullReason() { return systemText(ERROR_DISK_FULL); }

const char* const kProgramSuffix = ".exe";
const char* const kTooSlowReason = "aktarim cok yavas";  // the WinINet transport's own watchdog

// Empty, so FaultServer::start sends the broker no PKI folder.
std::string testPkiDir() { return std::string(); }

int buildPatchPort() {
    const std::string url = config::kPatchBaseUrl;
    const size_t hostStart = url.find("://");
    if (hostStart == std::string::npos) return 0;
    const size_t colon = url.find(':', hostStart + 3);
    if (colon == std::string::npos) return 0;
    return std::atoi(url.c_str() + colon + 1);
}

// Binds port 0 on loopback so the system picks a free port, reads it back, then closes the socket.
// The port stays free only until something else binds it. Returns 0 on any failure.
int freeTcpPort() {
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return 0;
    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    int port = 0;
    if (s != INVALID_SOCKET) {
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int len = sizeof(addr);
        if (bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 &&
            getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
            port = ntohs(addr.sin_port);
        closesocket(s);
    }
    WSACleanup();
    return port;
}

// The launcher's log writes each line to the standard error handle: it is pointed at a
// file while the capture lives.
StderrCapture::StderrCapture() {
    // The process id plus a serial number give each capture its own file, so successive or nested
    // captures never share one.
    static int serial = 0;
    wchar_t folder[MAX_PATH];
    GetTempPathW(MAX_PATH, folder);
    const std::wstring file = std::wstring(folder) + L"kelmarn-stderr-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(++serial) + L".txt";
    HANDLE h = CreateFileW(file.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    const int n = WideCharToMultiByte(CP_UTF8, 0, file.c_str(), -1, nullptr, 0, nullptr, nullptr);
    // n counts the terminating null, so path_ is sized without it. The conversion's final null
    // lands in the string's own terminator slot.
    path_.assign(static_cast<size_t>(n > 0 ? n - 1 : 0), '\0');
    if (n > 1) WideCharToMultiByte(CP_UTF8, 0, file.c_str(), -1, &path_[0], n, nullptr, nullptr);
    // The previous handle is stored so the destructor can put it back.
    savedFd_ = static_cast<int>(reinterpret_cast<intptr_t>(GetStdHandle(STD_ERROR_HANDLE)));
    // If the file could not be made, standard error is left as it was, and text() reads an empty
    // or missing file.
    if (h != INVALID_HANDLE_VALUE) SetStdHandle(STD_ERROR_HANDLE, h);
}

// The old handle goes back before the capture's own is closed, then the file is deleted. text()
// has to be read before this runs.
StderrCapture::~StderrCapture() {
    HANDLE mine = GetStdHandle(STD_ERROR_HANDLE);
    SetStdHandle(STD_ERROR_HANDLE, reinterpret_cast<HANDLE>(static_cast<intptr_t>(savedFd_)));
    CloseHandle(mine);
    DeleteFileW(wide(path_).c_str());
}

std::string StderrCapture::text() { return readFile(path_); }

// A full disk is a small tmpfs, mounted by the fixture broker on the Linux side at the
// folder's Linux name (servers of ServersWindows.cpp). Filling it is done from here, so
// the bytes go through Wine's file calls like the launcher's own.
bool mountFullDiskOnBroker(const std::string& folder, std::string& error);
void unmountFullDiskOnBroker(const std::string& folder);

FullDisk::FullDisk(const std::string& folder) : folder_(folder) {
    std::error_code ec;
    // The folder is made first so the broker has a mount point at its Linux name.
    std::filesystem::create_directories(fsPath(folder_), ec);
    mounted_ = mountFullDiskOnBroker(folder_, error_);
}

FullDisk::~FullDisk() {
    if (mounted_) unmountFullDiskOnBroker(folder_);
}

// Writes 4 KiB blocks until one is refused or written short, then single bytes to use up whatever
// is left, leaving no free byte. Returns false only when the filler file cannot be created.
bool FullDisk::fill() {
    HANDLE filler = CreateFileW(wide(folder_ + "/filler").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (filler == INVALID_HANDLE_VALUE) return false;
    const std::string block(4096, 'f');
    DWORD written = 0;
    while (WriteFile(filler, block.data(), static_cast<DWORD>(block.size()), &written, nullptr) && written == block.size()) {
    }
    while (WriteFile(filler, "f", 1, &written, nullptr) && written == 1) {
    }
    CloseHandle(filler);
    return true;
}

}  // namespace kelmarn::test
