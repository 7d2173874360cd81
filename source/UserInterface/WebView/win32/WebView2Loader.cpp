/*
 * Implements the two WebView2 entry points without requiring the vendor's loader. Each call first
 * goes through loaderLibrary(), which forwards to a WebView2Loader.dll in the folder given by
 * setLoaderFolder when that DLL exports both functions. Otherwise the call falls back to the
 * registry-registered Evergreen runtime and calls its client library's internal creation export.
 * g_mutex guards the loader folder, the loaderLibrary cache flags and the one-line status text
 * that every path leaves for lastLoaderError. Call setLoaderFolder before the first entry-point
 * call; until then the current directory is searched and nothing is cached.
 */
#include "WebView/win32/WebView2Loader.h"

#include "Platform/win32/WinCommon.h"

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <mutex>

// System libraries: kernel32 (LoadLibraryExW, GetProcAddress, GetFileAttributesW),
// advapi32 (RegOpenKeyExW, RegGetValueW), ole32 (CoTaskMemAlloc).
namespace kelmarn::webview2 {

namespace {

constexpr const wchar_t* kClientsKey = L"SOFTWARE\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kClientStateKey =
    L"SOFTWARE\\Microsoft\\EdgeUpdate\\ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kLoaderLibrary = L"WebView2Loader.dll";

using InternalCreateFunction = HRESULT(STDMETHODCALLTYPE*)(bool checkRunningInstance, int runtimeType,
                                                           LPCWSTR userDataFolder, IUnknown* environmentOptions,
                                                           ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler*);

// Guards g_loaderFolder, g_lastError and the statics inside loaderLibrary(); no lock is held while
// a DLL loads or a registry key is read.
std::mutex g_mutex;
std::wstring g_loaderFolder;
std::string g_lastError;

void setError(const std::string& text) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_lastError = text;
}

std::string utf8(const std::wstring& text) { return platform::win32::narrow(text); }

std::string hex(HRESULT code) {
    char text[16];
    // The unsigned cast prints failure codes as eight hex digits instead of a signed number, e.g.
    // E_POINTER becomes "0x80004003", which fits the 16-byte buffer with its NUL.
    std::snprintf(text, sizeof text, "0x%08lx", static_cast<unsigned long>(code));
    return text;
}

bool fileExists(const std::wstring& path) {
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // A directory that happens to carry the DLL's name does not count as the file.
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// A REG_SZ value as a terminated string; empty when missing or of another type.
std::wstring readString(HKEY root, const wchar_t* subKey, const wchar_t* name) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, subKey, 0, KEY_QUERY_VALUE | KEY_WOW64_32KEY, &key) != ERROR_SUCCESS) return L"";
    std::wstring value;
    DWORD bytes = 0;
    // The first call passes no buffer and only asks for the size in bytes, terminator included; a
    // zero-byte value is treated as missing.
    if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, nullptr, &bytes) == ERROR_SUCCESS && bytes >= sizeof(wchar_t)) {
        value.resize(bytes / sizeof(wchar_t));
        if (RegGetValueW(key, nullptr, name, RRF_RT_REG_SZ, nullptr, &value[0], &bytes) == ERROR_SUCCESS) {
            // RegGetValueW guarantees a terminator, so the string is trimmed to it. For
            // "120.0.2210.91" the value is 28 bytes, the buffer is resized to 14 wide characters
            // and the string ends at 13. If the value grew between the two calls, the second call
            // fails and the result stays empty.
            value.resize(std::wcslen(value.c_str()));
        } else {
            value.clear();
        }
    }
    RegCloseKey(key);
    return value;
}

std::wstring joinPath(std::wstring folder, const std::wstring& name) {
    // "C:\\a" plus "b" gives "C:\\a\\b". A trailing slash or backslash is not doubled, and an
    // empty folder yields the bare name.
    if (!folder.empty() && folder.back() != L'\\' && folder.back() != L'/') folder += L'\\';
    return folder + name;
}

// The registration under one root; false with `reason` when it names no usable runtime.
bool runtimeUnder(HKEY root, const char* rootName, InstalledRuntime& runtime, std::string& reason) {
    // `reason` is shared with the other root's call, so the entries are joined with "; " and the
    // final message lists the HKLM causes before the HKCU ones.
    const std::wstring version = readString(root, kClientsKey, L"pv");
    if (!usableRuntimeVersion(version)) {
        reason += std::string(reason.empty() ? "" : "; ") + rootName + ": kayitli surum yok" +
                  (version.empty() ? "" : " (" + utf8(version) + ")");
        return false;
    }
    // The ClientState folder is tried before location + version. The first candidate whose client
    // library exists wins, and every missing library adds its path to `reason`.
    std::wstring candidates[2];
    candidates[0] = readString(root, kClientStateKey, L"EBWebView");
    const std::wstring location = readString(root, kClientsKey, L"location");
    if (!location.empty()) candidates[1] = joinPath(location, version);
    for (const std::wstring& folder : candidates) {
        if (folder.empty()) continue;
        const std::wstring library = clientLibraryPath(folder);
        if (fileExists(library)) {
            runtime.version = version;
            runtime.clientLibrary = library;
            runtime.registeredUnder = rootName;
            return true;
        }
        reason += std::string(reason.empty() ? "" : "; ") + rootName + ": " + utf8(library) + " yok";
    }
    // This entry is added only when neither folder is registered at all; a registered folder whose
    // library is missing was already reported in the loop.
    if (candidates[0].empty() && location.empty())
        reason += std::string(reason.empty() ? "" : "; ") + rootName + ": kurulum klasoru kayitli degil";
    return false;
}

template <class Function>
Function exportOf(HMODULE module, const char* name, const char* decorated) {
    // The undecorated name is tried first, then the stdcall-decorated one. The result is null when
    // neither is exported, and the cast through void* turns the FARPROC into the requested
    // function-pointer type.
    FARPROC address = GetProcAddress(module, name);
    if (!address) address = GetProcAddress(module, decorated);
    return reinterpret_cast<Function>(reinterpret_cast<void*>(address));
}

struct LoaderLibrary {
    GetAvailableBrowserVersionStringFunction version = nullptr;
    CreateEnvironmentWithOptionsFunction create = nullptr;
};

// WebView2Loader.dll beside the launcher, when it is there and has both entry points.
// Loaded once; a library without them is left loaded but not used.
LoaderLibrary loaderLibrary() {
    static LoaderLibrary loaded;
    static bool tried = false;
    // The folder is copied under the lock; the file check and the load then run unlocked, and the
    // result is published under a second lock.
    std::wstring folder;
    {
        std::lock_guard<std::mutex> lock(g_mutex);
        if (tried) return loaded;
        folder = g_loaderFolder;
    }
    // With no folder set, ".\\WebView2Loader.dll" is resolved against the process's current
    // directory.
    const std::wstring path = joinPath(folder.empty() ? L"." : folder, kLoaderLibrary);
    LoaderLibrary found;
    if (fileExists(path)) {
        // The altered search path makes the DLL's own folder the first place its dependencies are
        // searched.
        if (HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
            found.version = exportOf<GetAvailableBrowserVersionStringFunction>(
                module, "GetAvailableCoreWebView2BrowserVersionString", "GetAvailableCoreWebView2BrowserVersionString@8");
            found.create = exportOf<CreateEnvironmentWithOptionsFunction>(
                module, "CreateCoreWebView2EnvironmentWithOptions", "CreateCoreWebView2EnvironmentWithOptions@16");
            // If either export is missing, both are dropped, so the two entry points never mix
            // forwarding with the registry path.
            if (!found.version || !found.create) found = LoaderLibrary{};
        }
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    // Looked for once the launcher's folder is known; a missing file is looked for again
    // only after a new folder is set.
    if (!folder.empty()) tried = true;
    loaded = found;
    return loaded;
}

}  // namespace

bool usableRuntimeVersion(const std::wstring& version) { return !version.empty() && version != L"0.0.0.0"; }

std::wstring clientLibraryPath(const std::wstring& versionedFolder) {
    return joinPath(versionedFolder, L"EBWebView\\x86\\EmbeddedBrowserWebView.dll");
}

// HKCU is read only when HKLM yields no runtime. On success, the status line records the runtime
// that was chosen.
bool findInstalledRuntime(InstalledRuntime& runtime) {
    std::string reason;
    if (runtimeUnder(HKEY_LOCAL_MACHINE, "HKLM", runtime, reason) ||
        runtimeUnder(HKEY_CURRENT_USER, "HKCU", runtime, reason)) {
        setError("WebView2 Runtime " + utf8(runtime.version) + " (" + runtime.registeredUnder +
                 "): " + utf8(runtime.clientLibrary));
        return true;
    }
    setError("WebView2 Runtime bulunamadi: " + reason);
    return false;
}

namespace {

// Without the loader library: the installed Evergreen runtime, or the code both entry
// points return when there is none (a fixed-version runtime folder is not supported).
HRESULT evergreenRuntime(LPCWSTR browserExecutableFolder, InstalledRuntime& runtime) {
    // A non-null browser folder is rejected before any registry read.
    if (browserExecutableFolder) {
        setError("WebView2: sabit surumlu runtime klasoru desteklenmiyor");
        return HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED);
    }
    return findInstalledRuntime(runtime) ? S_OK : HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
}

}  // namespace

void setLoaderFolder(const std::wstring& folder) {
    std::lock_guard<std::mutex> lock(g_mutex);
    g_loaderFolder = folder;
}

HRESULT STDMETHODCALLTYPE GetAvailableCoreWebView2BrowserVersionString(LPCWSTR browserExecutableFolder,
                                                                       LPWSTR* versionInfo) {
    // E_POINTER leaves the caller's pointer untouched. Past this check, *versionInfo is null on
    // every failure.
    if (!versionInfo) return E_POINTER;
    *versionInfo = nullptr;
    if (const LoaderLibrary loader = loaderLibrary(); loader.version) {
        // The string comes from the forwarding library's own allocation and is handed back
        // unchanged.
        const HRESULT result = loader.version(browserExecutableFolder, versionInfo);
        setError(std::string("WebView2Loader.dll: ") + (SUCCEEDED(result) ? "surum sorgulandi" : "hata " + hex(result)));
        return result;
    }
    InstalledRuntime runtime;
    if (const HRESULT found = evergreenRuntime(browserExecutableFolder, runtime); FAILED(found)) return found;
    // The byte count includes the terminator: "120.0.2210.91" needs (13 + 1) * 2 = 28 bytes, and
    // memcpy copies the NUL from c_str().
    const size_t bytes = (runtime.version.size() + 1) * sizeof(wchar_t);
    auto* copy = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
    if (!copy) {
        setError("WebView2: bellek ayrilamadi");
        return E_OUTOFMEMORY;
    }
    std::memcpy(copy, runtime.version.c_str(), bytes);
    *versionInfo = copy;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR browserExecutableFolder, LPCWSTR userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler) {
    if (!handler) return E_POINTER;
    if (const LoaderLibrary loader = loaderLibrary(); loader.create) {
        const HRESULT result = loader.create(browserExecutableFolder, userDataFolder, environmentOptions, handler);
        if (FAILED(result)) setError("WebView2Loader.dll: ortam olusturulamadi: " + hex(result));
        return result;
    }
    InstalledRuntime runtime;
    if (const HRESULT found = evergreenRuntime(browserExecutableFolder, runtime); FAILED(found)) return found;
    HMODULE client = LoadLibraryExW(runtime.clientLibrary.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!client) {
        const DWORD code = GetLastError();
        setError("WebView2: " + utf8(runtime.clientLibrary) + " yuklenemedi (hata " + std::to_string(code) + ")");
        // HRESULT_FROM_WIN32(0) would be S_OK, so a zero last-error is reported as
        // ERROR_MOD_NOT_FOUND to keep the result a failure.
        return HRESULT_FROM_WIN32(code ? code : ERROR_MOD_NOT_FOUND);
    }
    auto create = exportOf<InternalCreateFunction>(client, "CreateWebViewEnvironmentWithOptionsInternal",
                                                   "CreateWebViewEnvironmentWithOptionsInternal@20");
    if (!create) {
        setError("WebView2: " + utf8(runtime.clientLibrary) + " icinde CreateWebViewEnvironmentWithOptionsInternal yok");
        return HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    }
    // The result is returned unchanged; only a failure replaces the runtime-found status line
    // written by findInstalledRuntime.
    const HRESULT result = create(true, 0, userDataFolder, environmentOptions, handler);
    if (FAILED(result)) setError("WebView2: ortam olusturulamadi: " + hex(result));
    return result;
}

// Returns a copy taken under the lock, so a concurrent setError cannot tear it.
std::string lastLoaderError() {
    std::lock_guard<std::mutex> lock(g_mutex);
    return g_lastError;
}

}  // namespace kelmarn::webview2
