// The web view runtime: the module libKelmarnWebView.so beside the launcher, loaded at
// run time so that the launcher also runs where WebKitGTK is missing. Everything here
// runs on the window thread; events arrive there from the message loop.
#pragma once

#include <functional>
#include <string>

struct KelmarnWebView;

namespace kelmarn::platform {

// What the player reads when no web view can be had on this system: what happens
// meanwhile, and what to install for a lasting remedy.
#if defined(_WIN32)
inline constexpr const char kWebViewMissingText[] =
    "Launcher arayuzu icin gerekli WebView2 bileseni kurulamadi.\n"
    "Guncellemeler yine de indirilecek ve oyun otomatik baslatilacak.\n\n"
    "Kalici cozum icin 'Microsoft Edge WebView2 Runtime' kurun.";
#else
inline constexpr const char kWebViewMissingText[] =
    "Launcher arayuzu icin gerekli web gorunumu bileseni yuklenemedi.\n"
    "Guncellemeler yine de indirilecek ve oyun otomatik baslatilacak.\n\n"
    "Kalici cozum icin sisteminizin WebKitGTK 4.1 paketini kurun "
    "(Debian ve Ubuntu'da: libwebkit2gtk-4.1-0) ya da launcher'i web gorunumu moduluyle "
    "(libKelmarnWebView.so) birlikte yeniden kurun.";
#endif

// Loads the module from `folder` (with the web engine it needs) unless it is loaded
// already. True exactly when the module and the engine could be loaded; otherwise
// webViewRuntimeError says why.
bool loadWebViewRuntime(const std::string& folder);
// The engine version ("2.50.6"); empty while no runtime is loaded.
std::string webViewRuntimeVersion();
std::string webViewRuntimeError();

struct WebViewEvents {
    // A string posted by the launcher's own page (other posts never arrive).
    std::function<void(const std::string& text)> messageReceived;
    // Once per finished top-level load; errorStatus is 0 on success.
    std::function<void(bool success, int errorStatus)> navigationCompleted;
    // An http or https address the page tried to open; the web view stayed where it was.
    std::function<void(const std::string& uri)> externalLink;
    // A line for the launcher's log.
    std::function<void(bool isError, const std::string& text)> log;
};

// One web view inside the launcher window. Calls on a web view that does not exist do
// nothing and report false.
class WebView {
public:
    WebView() = default;
    ~WebView();
    WebView(const WebView&) = delete;
    WebView& operator=(const WebView&) = delete;

    // `window` is the toolkit's window object (nativeWindowObject); the web view fills it.
    bool create(void* window, const std::string& userDataFolder, const std::string& extraCaFile, WebViewEvents events);
    bool exists() const { return view_ != nullptr; }
    // Loads a file, http or https address as the launcher's own page.
    bool navigate(const std::string& uri);
    // Shows `html` as the launcher's own page, as if loaded from `baseUri`.
    bool loadHtml(const std::string& html, const std::string& baseUri);
    // Delivers `text` unchanged to the page's "message" listeners as event.data.
    bool postMessage(const std::string& text);
    void setSize(int width, int height);
    // Removes the web view; no event arrives afterwards. Safe inside an event. The
    // engine's processes end once the message loop runs again, or with the process.
    void close();

private:
    static void onMessage(void* self, const char* text, size_t length);
    static void onNavigation(void* self, int success, int errorStatus);
    static void onExternalLink(void* self, const char* uri);
    static void onLog(void* self, int isError, const char* text);

    KelmarnWebView* view_ = nullptr;
    WebViewEvents events_;
};

}  // namespace kelmarn::platform
