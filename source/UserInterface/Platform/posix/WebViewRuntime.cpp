#include "Platform/WebViewRuntime.h"

#include "Platform/Process.h"
#include "WebView/KelmarnWebViewApi.h"

#include <dlfcn.h>

namespace kelmarn::platform {

namespace {

constexpr const char* kModuleName = "libKelmarnWebView.so";
constexpr const char* kUserDataSuffix = "/Kelmarn/WebView2";
// The failure code of a web view that could not be made: the module reports the
// reason in its own log line, the code only marks the step.
constexpr unsigned long kCreateFailed = 0x80004005UL;

struct ModuleFunctions {
    kelmarn_webview_engine_version_fn engineVersion = nullptr;
    kelmarn_webview_create_fn create = nullptr;
    kelmarn_webview_navigate_fn navigate = nullptr;
    kelmarn_webview_load_html_fn loadHtml = nullptr;
    kelmarn_webview_post_message_fn postMessage = nullptr;
    kelmarn_webview_set_size_fn setSize = nullptr;
    kelmarn_webview_destroy_fn destroy = nullptr;
};

// Filled once the module is loaded; the module stays loaded for the life of the
// process (the toolkit's type registrations cannot be unloaded).
ModuleFunctions g_module;
bool g_loaded = false;
std::string g_error;

template <class Function>
bool resolve(void* handle, const char* name, Function& function) {
    function = reinterpret_cast<Function>(dlsym(handle, name));
    if (!function) g_error = std::string("missing ") + name + " in " + kModuleName;
    return function != nullptr;
}

}  // namespace

bool loadWebViewRuntime(const std::string& folder) {
    if (g_loaded) return true;
    const std::string path = (folder.empty() ? std::string(".") : folder) + "/" + kModuleName;
    // RTLD_NOW: a web engine library that is missing or incomplete fails here, not at
    // the first call.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* reason = dlerror();
        g_error = reason ? reason : path + ": cannot be loaded";
        return false;
    }
    kelmarn_webview_api_version_fn apiVersion = nullptr;
    ModuleFunctions functions;
    bool ok = resolve(handle, "kelmarn_webview_api_version", apiVersion);
    if (ok && apiVersion() != KELMARN_WEBVIEW_API_VERSION) {
        g_error = path + ": interface version " + std::to_string(apiVersion()) + ", expected " +
                  std::to_string(KELMARN_WEBVIEW_API_VERSION);
        ok = false;
    }
    ok = ok && resolve(handle, "kelmarn_webview_engine_version", functions.engineVersion) &&
         resolve(handle, "kelmarn_webview_create", functions.create) &&
         resolve(handle, "kelmarn_webview_navigate", functions.navigate) &&
         resolve(handle, "kelmarn_webview_load_html", functions.loadHtml) &&
         resolve(handle, "kelmarn_webview_post_message", functions.postMessage) &&
         resolve(handle, "kelmarn_webview_set_size", functions.setSize) &&
         resolve(handle, "kelmarn_webview_destroy", functions.destroy);
    if (!ok) {
        dlclose(handle);
        return false;
    }
    g_module = functions;
    g_loaded = true;
    g_error.clear();
    return true;
}

std::string webViewRuntimeVersion() {
    const char* version = g_loaded ? g_module.engineVersion() : nullptr;
    return version ? version : "";
}

std::string webViewRuntimeError() { return g_error; }

// $XDG_DATA_HOME, else ~/.local/share, else the working directory, as the base of the
// web view's data folder. A relative XDG_DATA_HOME is not a valid setting and is passed over.
std::string webViewUserDataFolder() {
    const std::string dataHome = environmentVariable("XDG_DATA_HOME");
    if (dataHome.rfind('/', 0) == 0) return dataHome + kUserDataSuffix;
    const std::string home = environmentVariable("HOME");
    if (!home.empty()) return home + "/.local/share" + kUserDataSuffix;
    return std::string(".") + kUserDataSuffix;
}

bool webViewUsesExtraCaFile() { return true; }

// "file://" and the absolute path as it is; only the characters that would end the
// path part of the address, or read as an escape, are escaped.
std::string pageFileUrl(const std::string& absolutePath) {
    std::string url = "file://";
    for (char c : absolutePath) {
        switch (c) {
            case '%': url += "%25"; break;
            case '#': url += "%23"; break;
            case '?': url += "%3F"; break;
            default: url += c; break;
        }
    }
    return url;
}

// No installer here: a missing module or engine is a matter for the system's packages.
bool webViewRuntimeInstallerAvailable() { return false; }
std::string webViewInstallerPath() { return std::string(); }
bool downloadWebViewInstaller(const std::string&, const std::string&, unsigned) { return false; }
bool runWebViewInstaller(const std::string&, unsigned) { return false; }

WebView::~WebView() { close(); }

bool WebView::create(void* window, const std::string& userDataFolder, const std::string& extraCaFile,
                     WebViewEvents events) {
    if (!g_loaded || view_) {
        if (events.creationFailed) events.creationFailed("create", kCreateFailed);
        return false;
    }
    events_ = std::move(events);
    KelmarnWebViewCallbacks callbacks{};
    callbacks.user_data = this;
    callbacks.message_received = &WebView::onMessage;
    callbacks.navigation_completed = &WebView::onNavigation;
    callbacks.external_link = &WebView::onExternalLink;
    callbacks.log = &WebView::onLog;
    view_ = g_module.create(window, userDataFolder.c_str(), extraCaFile.c_str(), &callbacks);
    if (!view_) {
        if (events_.creationFailed) events_.creationFailed("create", kCreateFailed);
        return false;
    }
    // The engine's view exists at once; its page loads through the message loop.
    if (events_.ready) events_.ready();
    return true;
}

bool WebView::navigate(const std::string& uri) { return view_ && g_module.navigate(view_, uri.c_str()) != 0; }

bool WebView::loadHtml(const std::string& html, const std::string& baseUri) {
    return view_ && g_module.loadHtml(view_, html.c_str(), baseUri.c_str()) != 0;
}

bool WebView::postMessage(const std::string& text) {
    return view_ && g_module.postMessage(view_, text.c_str()) != 0;
}

void WebView::setSize(int width, int height) {
    if (view_) g_module.setSize(view_, width, height);
}

// The event functions stay in place: close may run inside one of them.
void WebView::close() {
    KelmarnWebView* view = view_;
    view_ = nullptr;
    if (view) g_module.destroy(view);
}

void WebView::onMessage(void* self, const char* text, size_t length) {
    auto* webView = static_cast<WebView*>(self);
    if (webView->view_ && webView->events_.messageReceived) webView->events_.messageReceived(std::string(text, length));
}

void WebView::onNavigation(void* self, int success, int errorStatus) {
    auto* webView = static_cast<WebView*>(self);
    if (webView->view_ && webView->events_.navigationCompleted)
        webView->events_.navigationCompleted(success != 0, errorStatus);
}

void WebView::onExternalLink(void* self, const char* uri) {
    auto* webView = static_cast<WebView*>(self);
    if (webView->view_ && webView->events_.externalLink) webView->events_.externalLink(uri);
}

void WebView::onLog(void* self, int isError, const char* text) {
    auto* webView = static_cast<WebView*>(self);
    if (webView->events_.log) webView->events_.log(isError != 0, text);
}

}  // namespace kelmarn::platform
