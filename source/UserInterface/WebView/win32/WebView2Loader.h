// Our own WebView2 loader: the two entry points the web view host calls, found the way a
// launcher can rely on without shipping the vendor's loader library.
//
// 1. WebView2Loader.dll beside the launcher (the redistributable loader that operators
//    often ship): when it loads and exports both entry points (undecorated names, as the
//    vendor's build exports them, or the stdcall-decorated "...@8" / "...@16"), every call
//    goes to it.
// 2. Otherwise the installed Evergreen runtime, from its registration by the updater:
//      key    SOFTWARE\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}
//      under  HKEY_LOCAL_MACHINE, read through the 32-bit registry view (KEY_WOW64_32KEY,
//             the WOW6432Node key on 64-bit Windows), then HKEY_CURRENT_USER
//      value  "pv" (REG_SZ): the runtime's version, e.g. "120.0.2210.91"; missing, empty
//             or "0.0.0.0" means no runtime under that root (the updater leaves
//             "0.0.0.0" behind after an uninstall)
//      value  "location" (REG_SZ): the runtime's install folder without the version, e.g.
//             "C:\Program Files (x86)\Microsoft\EdgeWebView\Application"
//    and, under the same root and view,
//      key    SOFTWARE\Microsoft\EdgeUpdate\ClientState\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}
//      value  "EBWebView" (REG_SZ, optional): the runtime's versioned folder, e.g.
//             "C:\Program Files (x86)\Microsoft\EdgeWebView\Application\120.0.2210.91"
//    The versioned folder is "EBWebView" when given, else location + "\" + pv. The client
//    library for this 32-bit process is <versioned folder>\EBWebView\x86\EmbeddedBrowserWebView.dll;
//    a root whose version is usable but whose library file is missing is passed over.
//    The environment is created through the client library's export
//      HRESULT __stdcall CreateWebViewEnvironmentWithOptionsInternal(
//          bool checkRunningInstance,   // passed as true; one 32-bit stack slot, low byte counts
//          int runtimeType,             // passed as 0 (an installed runtime)
//          LPCWSTR userDataFolder,
//          IUnknown* environmentOptions, // passed as given (the launcher passes null)
//          ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler)
//    (undecorated, or "...@20"). The library stays loaded for the life of the process.
//
// Failures are failure codes, never crashes; lastLoaderError() says why in a line for the log.
#pragma once

#include "WebView/win32/WebView2Api.h"

#include <string>

namespace kelmarn::webview2 {

// "0.0.0.0" and the empty string are no version.
bool usableRuntimeVersion(const std::wstring& version);
// <versioned folder>\EBWebView\x86\EmbeddedBrowserWebView.dll
std::wstring clientLibraryPath(const std::wstring& versionedFolder);

struct InstalledRuntime {
    std::wstring version;
    std::wstring clientLibrary;
    const char* registeredUnder = "";  // "HKLM" or "HKCU"
};
// The machine's registration first, then the user's. False (with lastLoaderError set)
// when neither names a usable runtime whose client library exists.
bool findInstalledRuntime(InstalledRuntime& runtime);

// Where WebView2Loader.dll is looked for: the launcher's folder (UTF-16, no trailing "\").
void setLoaderFolder(const std::wstring& folder);

// The entry points. A version string handed back is NUL-terminated, allocated with
// CoTaskMemAlloc; the caller frees it with CoTaskMemFree. Only a null browser folder (the
// installed runtime) is supported.
HRESULT STDMETHODCALLTYPE GetAvailableCoreWebView2BrowserVersionString(LPCWSTR browserExecutableFolder,
                                                                       LPWSTR* versionInfo);
HRESULT STDMETHODCALLTYPE CreateCoreWebView2EnvironmentWithOptions(
    LPCWSTR browserExecutableFolder, LPCWSTR userDataFolder, IUnknown* environmentOptions,
    ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler* handler);

// Why the last entry point call failed, or what it used (UTF-8), for a DEV log line.
std::string lastLoaderError();

}  // namespace kelmarn::webview2
