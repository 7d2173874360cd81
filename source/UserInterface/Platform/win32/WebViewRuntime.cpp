// The web view on Windows: a WebView2 control filling the launcher window, reached through
// our own loader (WebView/win32/WebView2Loader.h) and the COM adapters of
// WebView/win32/ComAdapters.h. Environment, controller and web view are made one after the
// other through completion handlers that the runtime calls on the window thread while the
// message loop runs; the launcher page is loaded once the web view exists.
//
// The view stays on the launcher's own page: a navigation to any other address is
// cancelled (NavigationStarting), http and https links the player follows go to the
// browser, new windows are never opened (NewWindowRequested, Handled), and the bridge
// takes messages only from the own page (WebMessageReceived's Source). A page answered
// with an HTTP error status counts as a failed load.
//
// What the host relies on from the runtime, beyond the calls' published meaning:
// - the environment, controller and events arrive on the window thread through the
//   message loop; a failed CreateCoreWebView2Controller call brings no completion;
// - WebMessageReceived's get_Source gives the address of the document that posted: the
//   file address of the local page (escapes such as %20 and letter case do not matter),
//   an address of the remote page's origin, or for a page shown with NavigateToString
//   "about:blank" or a "data:" address; a message from anything else is dropped;
// - NavigationStarting reports every top-level navigation, the host's own included, with
//   its address, whether the user started it, whether it is a redirect and its id;
//   NavigationCompleted reports the same id (0 or a failing get_NavigationId: not matched);
// - after Close the runtime releases the handlers it holds.
//
// System libraries: ole32 (CoInitializeEx, CoTaskMemFree), urlmon (URLDownloadToFileW),
// shell32 (ShellExecuteExW), user32 (GetClientRect), kernel32.
#include "Platform/WebViewRuntime.h"
#include "Platform/win32/WinCommon.h"
#include "WebView/win32/ComAdapters.h"
#include "WebView/win32/PageAddress.h"
#include "WebView/win32/WebView2Loader.h"

#include <shellapi.h>
#include <urlmon.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

namespace kelmarn::platform {

namespace {

namespace wv = kelmarn::webview2;

constexpr const wchar_t* kUserDataSuffix = L"\\Kelmarn\\WebView2";
constexpr DWORD kLocalAppDataBufferUnits = 260;
constexpr const char* kInstallerFileName = "MicrosoftEdgeWebView2Setup.exe";
// Navigations refused while they started are remembered by id so that their (failed)
// completions do not read as failed page loads; a few suffice.
constexpr size_t kRememberedRefusals = 16;

std::string g_error;
std::string g_version;

std::string format(const char* pattern, ...) {
    char text[1024];
    va_list args;
    va_start(args, pattern);
    std::vsnprintf(text, sizeof text, pattern, args);
    va_end(args);
    return text;
}

std::string takeString(LPWSTR text) {
    std::string utf8 = text ? win32::narrow(text, wcslen(text)) : std::string();
    if (text) CoTaskMemFree(text);
    return utf8;
}

void initialiseCom() {
    // A single-threaded apartment for the window thread; a second call only counts up.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
}

}  // namespace

// One web view being made or shown. Shared by the launcher's WebView object and the
// adapters' function objects, so that a callback arriving after close finds it closed
// instead of gone.
struct WebViewSession {
    HWND window = nullptr;
    WebViewEvents events;
    wv::ICoreWebView2Controller* controller = nullptr;
    wv::ICoreWebView2* webView = nullptr;
    bool closed = false;
    wv::PageAddress ownPage;
    std::vector<UINT64> refusedNavigations;

    void log(bool isError, const std::string& text) const {
        if (events.log) events.log(isError, text);
    }
    void failed(const char* step, HRESULT code) const {
        if (events.creationFailed) events.creationFailed(step, static_cast<unsigned long>(code));
    }
};

}  // namespace kelmarn::platform

struct KelmarnWebView {
    std::shared_ptr<kelmarn::platform::WebViewSession> session;
};

namespace kelmarn::platform {

namespace {

using Session = std::shared_ptr<WebViewSession>;

HRESULT onWebMessageReceived(const Session& session, wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
    if (session->closed || !args) return S_OK;
    LPWSTR source = nullptr;
    args->get_Source(&source);
    const std::string from = takeString(source);
    if (!wv::samePage(session->ownPage, from)) {
        session->log(true, format("[Launcher] web view: baska bir sayfadan gelen mesaj yok sayildi (%s)", from.c_str()));
        return S_OK;
    }
    LPWSTR message = nullptr;
    if (FAILED(args->TryGetWebMessageAsString(&message)) || !message) {
        if (message) CoTaskMemFree(message);
        return S_OK;  // not a string
    }
    const std::string text = takeString(message);
    if (session->events.messageReceived) session->events.messageReceived(text);
    return S_OK;
}

HRESULT onNavigationStarting(const Session& session, wv::ICoreWebView2NavigationStartingEventArgs* args) {
    if (session->closed || !args) return S_OK;
    LPWSTR uri = nullptr;
    args->get_Uri(&uri);
    const std::string target = takeString(uri);
    if (wv::samePage(session->ownPage, target)) return S_OK;
    args->put_Cancel(TRUE);
    BOOL redirected = FALSE;
    args->get_IsRedirected(&redirected);
    UINT64 id = 0;
    // A redirect keeps its navigation's id: that navigation, the page load itself, fails.
    if (!redirected && SUCCEEDED(args->get_NavigationId(&id)) && id != 0) {
        if (session->refusedNavigations.size() >= kRememberedRefusals)
            session->refusedNavigations.erase(session->refusedNavigations.begin());
        session->refusedNavigations.push_back(id);
    }
    BOOL byUser = FALSE;
    args->get_IsUserInitiated(&byUser);
    if (byUser && !redirected && wv::isWebAddress(target) && session->events.externalLink) {
        session->events.externalLink(target);
    } else {
        session->log(false, format("[Launcher] web view: sayfa disina gidilmedi: %s", target.c_str()));
    }
    return S_OK;
}

HRESULT onNewWindowRequested(const Session& session, wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
    if (!args) return S_OK;
    // Handled without a new web view: no window opens, here or anywhere.
    args->put_Handled(TRUE);
    if (session->closed) return S_OK;
    LPWSTR uri = nullptr;
    args->get_Uri(&uri);
    const std::string target = takeString(uri);
    BOOL byUser = FALSE;
    args->get_IsUserInitiated(&byUser);
    if (byUser && wv::isWebAddress(target) && session->events.externalLink) {
        session->events.externalLink(target);
    } else {
        session->log(false, format("[Launcher] web view: yeni pencere acilmadi: %s", target.c_str()));
    }
    return S_OK;
}

HRESULT onNavigationCompleted(const Session& session, wv::ICoreWebView2NavigationCompletedEventArgs* args) {
    if (session->closed || !args) return S_OK;
    UINT64 id = 0;
    if (SUCCEEDED(args->get_NavigationId(&id)) && id != 0) {
        auto refused = std::find(session->refusedNavigations.begin(), session->refusedNavigations.end(), id);
        if (refused != session->refusedNavigations.end()) {
            session->refusedNavigations.erase(refused);
            return S_OK;  // a navigation we cancelled; the page stayed
        }
    }
    BOOL isSuccess = FALSE;
    if (FAILED(args->get_IsSuccess(&isSuccess))) isSuccess = FALSE;
    int status = 0;
    if (!isSuccess) args->get_WebErrorStatus(&status);
    // Runtimes that report the HTTP status: an error status is a failed load, even where
    // the error page itself loaded.
    wv::ICoreWebView2NavigationCompletedEventArgs2* withStatus = nullptr;
    if (SUCCEEDED(args->QueryInterface(wv::IID_ICoreWebView2NavigationCompletedEventArgs2,
                                       reinterpret_cast<void**>(&withStatus))) &&
        withStatus) {
        int httpStatus = 0;
        if (SUCCEEDED(withStatus->get_HttpStatusCode(&httpStatus)) && httpStatus >= 400) {
            session->log(true, format("[Launcher] web view: sayfa HTTP %d dondu", httpStatus));
            isSuccess = FALSE;
        }
        withStatus->Release();
    }
    if (session->events.navigationCompleted) session->events.navigationCompleted(isSuccess != FALSE, isSuccess ? 0 : status);
    return S_OK;
}

void registerEvents(const Session& session) {
    wv::ICoreWebView2* webView = session->webView;
    wv::EventRegistrationToken token{};
    // The tokens are not kept: the handlers stay registered for the life of the web view.
    auto* messages = new wv::ComEventHandler<wv::ICoreWebView2WebMessageReceivedEventHandler, wv::ICoreWebView2,
                                             wv::ICoreWebView2WebMessageReceivedEventArgs>(
        [session](wv::ICoreWebView2*, wv::ICoreWebView2WebMessageReceivedEventArgs* args) {
            return onWebMessageReceived(session, args);
        });
    webView->add_WebMessageReceived(messages, &token);
    messages->Release();
    auto* completed = new wv::ComEventHandler<wv::ICoreWebView2NavigationCompletedEventHandler, wv::ICoreWebView2,
                                              wv::ICoreWebView2NavigationCompletedEventArgs>(
        [session](wv::ICoreWebView2*, wv::ICoreWebView2NavigationCompletedEventArgs* args) {
            return onNavigationCompleted(session, args);
        });
    webView->add_NavigationCompleted(completed, &token);
    completed->Release();
    auto* starting = new wv::ComEventHandler<wv::ICoreWebView2NavigationStartingEventHandler, wv::ICoreWebView2,
                                             wv::ICoreWebView2NavigationStartingEventArgs>(
        [session](wv::ICoreWebView2*, wv::ICoreWebView2NavigationStartingEventArgs* args) {
            return onNavigationStarting(session, args);
        });
    webView->add_NavigationStarting(starting, &token);
    starting->Release();
    auto* windows = new wv::ComEventHandler<wv::ICoreWebView2NewWindowRequestedEventHandler, wv::ICoreWebView2,
                                            wv::ICoreWebView2NewWindowRequestedEventArgs>(
        [session](wv::ICoreWebView2*, wv::ICoreWebView2NewWindowRequestedEventArgs* args) {
            return onNewWindowRequested(session, args);
        });
    webView->add_NewWindowRequested(windows, &token);
    windows->Release();
}

HRESULT onControllerCreated(const Session& session, HRESULT result, wv::ICoreWebView2Controller* controller) {
    if (FAILED(result) || !controller) {
        session->failed("controller", result);
        return S_OK;
    }
    if (session->closed) {
        controller->Close();  // closed while it was being made: not kept
        return S_OK;
    }
    if (session->controller != controller) {
        controller->AddRef();
        if (session->controller) session->controller->Release();
        session->controller = controller;
    }
    if (session->webView) {
        session->webView->Release();
        session->webView = nullptr;
    }
    if (FAILED(controller->get_CoreWebView2(&session->webView))) session->webView = nullptr;
    RECT bounds{};
    GetClientRect(session->window, &bounds);
    controller->put_Bounds(bounds);
    controller->put_IsVisible(TRUE);
    if (!session->webView) return S_OK;
    registerEvents(session);
    if (session->events.ready) session->events.ready();
    return S_OK;
}

HRESULT onEnvironmentCreated(const Session& session, HRESULT result, wv::ICoreWebView2Environment* environment) {
    if (session->closed) return S_OK;
    if (SUCCEEDED(result) && environment) {
        auto* handler = new wv::ComHandler<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                           wv::ICoreWebView2Controller>(
            [session](HRESULT created, wv::ICoreWebView2Controller* controller) {
                return onControllerCreated(session, created, controller);
            });
        const HRESULT requested = environment->CreateCoreWebView2Controller(session->window, handler);
        handler->Release();
        // No completion follows a refused request: said here, or the window stays empty unexplained.
        if (FAILED(requested)) session->failed("controller", requested);
        return requested;
    }
    session->failed("env", result);
    return result;
}

}  // namespace

bool loadWebViewRuntime(const std::string& folder) {
    initialiseCom();
    wv::setLoaderFolder(win32::widePath(folder));
    LPWSTR version = nullptr;
    const HRESULT result = wv::GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
    const bool installed = SUCCEEDED(result) && version && version[0] != L'\0';
    const std::string text = version ? win32::narrow(version, wcslen(version)) : std::string();
    if (version) CoTaskMemFree(version);
    if (installed) {
        g_version = text;
        g_error.clear();
        return true;
    }
    g_version.clear();
    g_error = wv::lastLoaderError();
    if (g_error.empty()) g_error = format("WebView2 Runtime yok (0x%08lx)", static_cast<unsigned long>(result));
    return false;
}

std::string webViewRuntimeVersion() { return g_version; }
std::string webViewRuntimeError() { return g_error; }

std::string webViewUserDataFolder() {
    wchar_t base[kLocalAppDataBufferUnits] = {};
    const DWORD length = GetEnvironmentVariableW(L"LOCALAPPDATA", base, kLocalAppDataBufferUnits);
    // 0: missing or empty; 260 and more: the size it would need, the buffer holds nothing.
    std::wstring folder = length >= 1 && length < kLocalAppDataBufferUnits ? std::wstring(base, length) : L".";
    folder += kUserDataSuffix;
    return win32::narrow(folder);
}

bool webViewUsesExtraCaFile() { return false; }

std::string pageFileUrl(const std::string& absolutePath) {
    std::string url = "file:///";
    for (char c : absolutePath) {
        switch (c) {
            case '\\': url += '/'; break;
            case '%': url += "%25"; break;
            case '#': url += "%23"; break;
            case '?': url += "%3F"; break;
            default: url += c; break;
        }
    }
    return url;
}

bool webViewRuntimeInstallerAvailable() { return true; }

std::string webViewInstallerPath() {
    wchar_t folder[MAX_PATH + 1] = {};
    const DWORD length = GetTempPathW(MAX_PATH + 1, folder);
    // On failure the file name alone, in the working directory.
    std::wstring path = length > 0 && length <= MAX_PATH ? std::wstring(folder, length) : std::wstring();
    return win32::narrow(path) + kInstallerFileName;
}

namespace {

// One download, shared by the waiting window thread and the thread that downloads: the
// event is set once the result is in.
struct InstallerDownload {
    HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HRESULT result = E_PENDING;
    ~InstallerDownload() {
        if (done) CloseHandle(done);
    }
};

}  // namespace

// The download runs on a thread of its own so that a server that never answers holds the
// window thread for limitMs at most; past that the download is left to itself (its file,
// should it arrive later, is never run) and counts as failed.
bool downloadWebViewInstaller(const std::string& url, const std::string& path, unsigned limitMs) {
    if (url.empty()) {
        g_error = "bu derlemede bootstrapper adresi yok (KELMARN_WEBVIEW2_BOOTSTRAPPER_URL bos)";
        return false;
    }
    auto download = std::make_shared<InstallerDownload>();
    if (!download->done) {
        g_error = format("bootstrapper indirmesi baslatilamadi: hata %lu", static_cast<unsigned long>(GetLastError()));
        return false;
    }
    const std::wstring source = win32::widen(url);
    const std::wstring target = win32::widePath(path);
    try {
        std::thread([download, source, target] {
            const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            download->result = URLDownloadToFileW(nullptr, source.c_str(), target.c_str(), 0, nullptr);
            if (SUCCEEDED(com)) CoUninitialize();
            SetEvent(download->done);
        }).detach();
    } catch (const std::system_error& error) {
        g_error = std::string("bootstrapper indirmesi baslatilamadi: ") + error.what();
        return false;
    }
    if (WaitForSingleObject(download->done, limitMs) != WAIT_OBJECT_0) {
        g_error = format("URLDownloadToFile %s: %u ms icinde bitmedi", url.c_str(), limitMs);
        return false;
    }
    if (download->result != S_OK) {
        g_error = format("URLDownloadToFile %s: 0x%08lx", url.c_str(), static_cast<unsigned long>(download->result));
        return false;
    }
    // URLDownloadToFile answers S_OK for a server's error page and for a connection closed
    // before any answer too (it saves that page, or nothing): only a program counts.
    char header[2] = {};
    DWORD got = 0;
    const HANDLE handle = CreateFileW(target.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) {
        if (!ReadFile(handle, header, sizeof header, &got, nullptr)) got = 0;
        CloseHandle(handle);
    }
    if (got == sizeof header && header[0] == 'M' && header[1] == 'Z') return true;
    DeleteFileW(target.c_str());
    g_error = format("URLDownloadToFile %s: indirilen dosya bir program degil", url.c_str());
    return false;
}

bool runWebViewInstaller(const std::string& path, unsigned timeoutMs) {
    initialiseCom();
    const std::wstring file = win32::widePath(path);
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof info;
    // No system error box when it cannot be started: the player hears of a missing runtime
    // once, from the launcher's own message box.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
    info.hwnd = nullptr;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = L"/silent /install";
    info.lpDirectory = nullptr;
    info.nShow = SW_HIDE;
    if (!ShellExecuteExW(&info)) {
        g_error = format("ShellExecuteEx %s: hata %lu", path.c_str(), static_cast<unsigned long>(GetLastError()));
        return false;
    }
    if (info.hProcess) {
        // Whatever the outcome: the second check decides.
        WaitForSingleObject(info.hProcess, timeoutMs);
        CloseHandle(info.hProcess);
    }
    return true;
}

WebView::~WebView() { close(); }

bool WebView::create(void* window, const std::string& userDataFolder, const std::string&, WebViewEvents events) {
    if (view_) {
        if (events.creationFailed) events.creationFailed("create", static_cast<unsigned long>(E_UNEXPECTED));
        return false;
    }
    initialiseCom();
    auto session = std::make_shared<WebViewSession>();
    session->window = static_cast<HWND>(window);
    session->events = std::move(events);
    // In place before the request, so that a runtime completing at once finds it.
    view_ = new KelmarnWebView{session};
    auto* handler = new wv::ComHandler<wv::ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
                                       wv::ICoreWebView2Environment>(
        [session](HRESULT result, wv::ICoreWebView2Environment* environment) {
            return onEnvironmentCreated(session, result, environment);
        });
    const std::wstring folder = win32::widen(userDataFolder);
    const HRESULT result = wv::CreateCoreWebView2EnvironmentWithOptions(nullptr, folder.c_str(), nullptr, handler);
    handler->Release();
    if (FAILED(result)) {
        delete view_;
        view_ = nullptr;
        session->closed = true;
        session->log(false, "[Launcher] WebView2 yukleyici: " + wv::lastLoaderError());
        session->failed("create", result);
        return false;
    }
    return true;
}

bool WebView::navigate(const std::string& uri) {
    if (!view_ || !view_->session->webView) return false;
    WebViewSession& session = *view_->session;
    const wv::PageAddress address = wv::parsePageAddress(uri);
    if (address.kind != wv::PageAddress::File && address.kind != wv::PageAddress::Web) return false;
    session.ownPage = address;
    const HRESULT result = session.webView->Navigate(win32::widen(uri).c_str());
    if (FAILED(result)) {
        session.log(true, format("[Launcher] web view: Navigate %s: 0x%08lx", uri.c_str(), static_cast<unsigned long>(result)));
        return false;
    }
    return true;
}

// The page gets no base address: it is shown as a page of its own.
bool WebView::loadHtml(const std::string& html, const std::string&) {
    if (!view_ || !view_->session->webView) return false;
    WebViewSession& session = *view_->session;
    session.ownPage = wv::embeddedPageAddress();
    return SUCCEEDED(session.webView->NavigateToString(win32::widen(html).c_str()));
}

bool WebView::postMessage(const std::string& text) {
    if (!view_ || !view_->session->webView) return false;
    return SUCCEEDED(view_->session->webView->PostWebMessageAsString(win32::widen(text).c_str()));
}

void WebView::setSize(int width, int height) {
    if (!view_ || !view_->session->controller) return;
    RECT bounds{0, 0, width, height};
    view_->session->controller->put_Bounds(bounds);
}

void WebView::close() {
    KelmarnWebView* view = view_;
    view_ = nullptr;
    if (!view) return;
    Session session = view->session;
    delete view;
    session->closed = true;
    if (session->controller) {
        session->controller->Close();
        session->controller->Release();
        session->controller = nullptr;
    }
    if (session->webView) {
        session->webView->Release();
        session->webView = nullptr;
    }
}

}  // namespace kelmarn::platform
