// The web view runtime: on Linux the module libKelmarnWebView.so beside the launcher,
// loaded at run time so that the launcher also runs where WebKitGTK is missing; on
// Windows a WebView2 runtime, found by our own loader. Everything here runs on the window
// thread; events arrive there from the message loop.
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

// Linux: loads the module from `folder` (with the web engine it needs) unless it is loaded
// already. Windows: asks whether a WebView2 runtime is installed (WebView2Loader.dll in
// `folder`, else the registered Evergreen runtime); asked again after an installation.
// True exactly when a web view can be made; otherwise webViewRuntimeError says why.
bool loadWebViewRuntime(const std::string& folder);
// The engine version ("2.50.6"); empty while no runtime is loaded.
std::string webViewRuntimeVersion();
std::string webViewRuntimeError();

// Where the runtime keeps its data. Windows: %LOCALAPPDATA%\Kelmarn\WebView2, or
// .\Kelmarn\WebView2 when the variable is missing, empty or 260 characters or longer.
// Linux: $XDG_DATA_HOME (else ~/.local/share) + "/Kelmarn/WebView2". Not created here.
std::string webViewUserDataFolder();
// Whether the web view reads the build's extra authorities from a file (Linux); WebView2
// trusts the system store only.
bool webViewUsesExtraCaFile();
// The address of a local page from its absolute path. Windows: "file:///" and the path
// with "\" turned into "/"; Linux: "file://" and the path. Either way "%", "#" and "?"
// are escaped, since they would end the path part of the address.
std::string pageFileUrl(const std::string& absolutePath);

// The runtime installer (Windows: the WebView2 bootstrapper; Linux has none, and every
// call below reports failure).
bool webViewRuntimeInstallerAvailable();
// %TEMP%\MicrosoftEdgeWebView2Setup.exe (the file name alone when the temporary folder
// is unknown).
std::string webViewInstallerPath();
// Downloads `url` to `path`; false for an empty URL (nothing is tried), when the
// download fails, or when it has not finished within limitMs (webViewRuntimeError says why).
bool downloadWebViewInstaller(const std::string& url, const std::string& path, unsigned limitMs);
// Runs the installer silently ("/silent /install", hidden) and waits for it up to
// timeoutMs; false when it could not be started.
bool runWebViewInstaller(const std::string& path, unsigned timeoutMs);

struct WebViewEvents {
    // A string posted by the launcher's own page (other posts never arrive).
    std::function<void(const std::string& text)> messageReceived;
    // Once per finished top-level load; errorStatus is 0 on success.
    std::function<void(bool success, int errorStatus)> navigationCompleted;
    // An http or https address the page tried to open; the web view stayed where it was.
    std::function<void(const std::string& uri)> externalLink;
    // A line for the launcher's log.
    std::function<void(bool isError, const std::string& text)> log;
    // The web view exists and can load pages: inside create where the engine makes it at
    // once (Linux), later from the message loop where it is made asynchronously (Windows).
    std::function<void()> ready;
    // A step of the creation failed ("create", "env", "controller") with this code; no
    // web view follows.
    std::function<void(const char* step, unsigned long code)> creationFailed;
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
    // False when the creation failed at once (creationFailed has been called).
    bool create(void* window, const std::string& userDataFolder, const std::string& extraCaFile, WebViewEvents events);
    // Made or being made.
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
