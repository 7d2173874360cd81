/* A stand-in for the WebView2 Evergreen bootstrapper: run with "/silent /install" it
 * "installs" the stand-in runtime the way a real one is found afterwards:
 *  - the files: <Application>\<version>\EBWebView\x86\EmbeddedBrowserWebView.dll (the
 *    stand-in client library, carried as resource 1 of this program);
 *  - the registration under the EdgeUpdate keys of the Evergreen runtime's client id,
 *    per machine (HKLM, 32-bit view; <Application> under Program Files) or per user
 *    (HKCU; <Application> under the local application-data folder):
 *      Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}: pv (version), name, location
 *      ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}: EBWebView (<Application>\<version>)
 * KELMARN_STANDIN_SETUP picks the case: machine (default), user, fail (installs nothing,
 * exit code 1) or zero-version (registers version 0.0.0.0, which means no runtime).
 * KELMARN_STANDIN_VERSION overrides the version. It logs the launcher window's title as it
 * sees it. Each run is logged to KELMARN_STANDIN_LOG. */
#include <shlobj.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>
#include <windows.h>

static const wchar_t kClientId[] = L"{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

static void logLine(const char* text, const wchar_t* detail) {
    wchar_t path[1024];
    char line[4096];
    char utf8[3000] = "";
    HANDLE file;
    DWORD written;
    int n;
    if (!GetEnvironmentVariableW(L"KELMARN_STANDIN_LOG", path, 1024)) return;
    if (detail) WideCharToMultiByte(CP_UTF8, 0, detail, -1, utf8, sizeof utf8, NULL, NULL);
    n = snprintf(line, sizeof line, "%s%s%s\n", text, detail ? " " : "", utf8);
    file = CreateFileW(path, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, NULL, OPEN_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return;
    WriteFile(file, line, (DWORD)n, &written, NULL);
    CloseHandle(file);
}

static BOOL setString(HKEY root, const wchar_t* key, const wchar_t* name, const wchar_t* value) {
    HKEY handle;
    LONG rc = RegCreateKeyExW(root, key, 0, NULL, 0, KEY_SET_VALUE | KEY_WOW64_32KEY, NULL, &handle, NULL);
    if (rc != ERROR_SUCCESS) return FALSE;
    rc = RegSetValueExW(handle, name, 0, REG_SZ, (const BYTE*)value, (DWORD)((wcslen(value) + 1) * sizeof(wchar_t)));
    RegCloseKey(handle);
    return rc == ERROR_SUCCESS;
}

static BOOL makeFolders(const wchar_t* path) {
    wchar_t partial[MAX_PATH];
    size_t i;
    for (i = 0; path[i] && i < MAX_PATH - 1; ++i) {
        partial[i] = path[i];
        if ((path[i] == L'\\' || path[i] == L'/') && i > 2) {
            partial[i] = 0;
            CreateDirectoryW(partial, NULL);
            partial[i] = path[i];
        }
    }
    partial[i] = 0;
    return CreateDirectoryW(partial, NULL) || GetLastError() == ERROR_ALREADY_EXISTS;
}

static BOOL placeClientLibrary(const wchar_t* folder) {
    HRSRC found = FindResourceW(NULL, MAKEINTRESOURCEW(1), (LPCWSTR)RT_RCDATA);
    HGLOBAL loaded = found ? LoadResource(NULL, found) : NULL;
    const void* bytes = loaded ? LockResource(loaded) : NULL;
    DWORD size = found ? SizeofResource(NULL, found) : 0;
    wchar_t path[MAX_PATH];
    HANDLE file;
    DWORD written = 0;
    if (!bytes || !makeFolders(folder)) return FALSE;
    swprintf(path, MAX_PATH, L"%ls\\EmbeddedBrowserWebView.dll", folder);
    file = CreateFileW(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file == INVALID_HANDLE_VALUE) return FALSE;
    WriteFile(file, bytes, size, &written, NULL);
    CloseHandle(file);
    return written == size;
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show) {
    const wchar_t* line = GetCommandLineW();
    wchar_t mode[32], version[64], base[MAX_PATH], application[MAX_PATH], versionFolder[MAX_PATH],
        clientFolder[MAX_PATH], key[256];
    HKEY root;
    BOOL perUser;
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;
    logLine("setup-run", line);
    {
        /* What the launcher's window says while this runs (read from the system: the
         * launcher's thread is waiting for this process and handles no messages). */
        wchar_t title[256] = L"";
        HWND launcher = FindWindowW(L"KelmarnLauncher", NULL);
        if (launcher) GetWindowTextW(launcher, title, 256);
        logLine("setup-sees-title", launcher ? title : L"(no window)");
    }
    if (!wcsstr(line, L"/silent") || !wcsstr(line, L"/install")) {
        logLine("setup-bad-arguments", NULL);
        return 2;
    }
    if (!GetEnvironmentVariableW(L"KELMARN_STANDIN_SETUP", mode, 32)) wcscpy(mode, L"machine");
    if (!GetEnvironmentVariableW(L"KELMARN_STANDIN_VERSION", version, 64)) wcscpy(version, L"120.0.2210.91");
    if (!wcscmp(mode, L"fail")) {
        logLine("setup-failed", NULL);
        return 1;
    }
    if (!wcscmp(mode, L"zero-version")) wcscpy(version, L"0.0.0.0");
    perUser = !wcscmp(mode, L"user");
    root = perUser ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    if (FAILED(SHGetFolderPathW(NULL, perUser ? CSIDL_LOCAL_APPDATA : CSIDL_PROGRAM_FILES, NULL, 0, base))) {
        logLine("setup-no-folder", NULL);
        return 3;
    }
    swprintf(application, MAX_PATH, L"%ls\\Microsoft\\EdgeWebView\\Application", base);
    swprintf(versionFolder, MAX_PATH, L"%ls\\%ls", application, version);
    swprintf(clientFolder, MAX_PATH, L"%ls\\EBWebView\\x86", versionFolder);
    if (!placeClientLibrary(clientFolder)) {
        logLine("setup-files-failed", clientFolder);
        return 4;
    }
    swprintf(key, 256, L"%ls\\Microsoft\\EdgeUpdate\\Clients\\%ls", perUser ? L"Software" : L"SOFTWARE", kClientId);
    if (!setString(root, key, L"pv", version) || !setString(root, key, L"name", L"Microsoft Edge WebView2 Runtime") ||
        !setString(root, key, L"location", application)) {
        logLine("setup-registry-failed", key);
        return 5;
    }
    swprintf(key, 256, L"%ls\\Microsoft\\EdgeUpdate\\ClientState\\%ls", perUser ? L"Software" : L"SOFTWARE", kClientId);
    if (!setString(root, key, L"EBWebView", versionFolder)) {
        logLine("setup-registry-failed", key);
        return 5;
    }
    logLine(perUser ? "setup-installed user" : "setup-installed machine", versionFolder);
    return 0;
}
