#include "DesktopLauncher/WebViewHost.h"

#include <string>

#include "BuildConfig.h"
#include "DesktopLauncher/EmbeddedPage.h"
#include "DesktopLauncher/LauncherState.h"
#include "DesktopLauncher/PageBridge.h"
#include "Log/LauncherLog.h"
#include "Platform/FileSystem.h"
#include "Platform/Process.h"
#include "Platform/WebViewRuntime.h"
#include "Platform/Window.h"

namespace kelmarn::desktop {

namespace {

constexpr const char* kLocalPage = "launcher/index.html";
// The web view reads the build's extra authorities from a file; it lives with the
// web view's own data.
constexpr const char* kExtraCaFileName = "/launcher-ca.pem";
constexpr const char* kWindowTitle = "Kelmarn Online";
constexpr const char* kInstallingTitle = "Kelmarn Online — bileşen kuruluyor, lütfen bekleyin...";
// The runtime installer is waited for this long, whatever it does meanwhile.
constexpr unsigned kInstallerWaitMs = 180000;
// Its download is given this long: a server that takes the connection and never answers
// must not hold the window (and the patch after it) for good.
constexpr unsigned kInstallerDownloadLimitMs = 300000;

struct WebViewHostState {
    platform::WebView view;
    // The last navigation went to the remote page: its failed completion falls back to
    // the embedded copy.
    bool remotePageTried = false;
};

WebViewHostState& host() {
    static WebViewHostState state;
    return state;
}

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

// Writes the build's extra authorities where the web view can read them; empty when
// the build has none or the file cannot be written (then only the system store counts).
std::string writeExtraCaFile(const std::string& folder) {
    const std::string pem = config::kExtraCaPem;
    if (pem.empty()) return "";
    const std::string path = folder + kExtraCaFileName;
    const std::string temporary = path + ".tmp";
    platform::BinaryFile file;
    bool written = platform::createDirectories(folder) &&
                   file.open(temporary, platform::BinaryFile::Mode::CreateTruncate) &&
                   file.write(pem.data(), pem.size()) == pem.size();
    written = file.close() && written && platform::renameFile(temporary, path);
    if (!written) {
        platform::removeFile(temporary);
        KLOG_ERR("[Launcher] web view CA dosyasi yazilamadi: %s", path.c_str());
        return "";
    }
    return path;
}

// The host part of an address such as https://host:port/path (IPv6 in brackets kept).
std::string hostName(const std::string& url) {
    const size_t scheme = url.find("://");
    size_t start = scheme == std::string::npos ? 0 : scheme + 3;
    const size_t end = url.find_first_of("/?#", start);
    std::string authority = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const size_t at = authority.rfind('@');
    if (at != std::string::npos) authority.erase(0, at + 1);
    if (startsWith(authority, "[")) return authority.substr(0, authority.find(']') + 1);
    return authority.substr(0, authority.find(':'));
}

void loadEmbeddedPage() {
    WebViewHostState& s = host();
    if (!s.view.exists()) return;
    s.remotePageTried = false;
    // Shown because the remote page failed: it gets an origin of its own (no base
    // address), so it asks that server for nothing and shares none of its storage.
    s.view.loadHtml(std::string(kEmbeddedPage, kEmbeddedPageSize), "");
    KLOG_DEV("[Launcher] sayfa: gomulu kopya");
}

void loadPage() {
    WebViewHostState& s = host();
    if (!s.view.exists()) return;
    const std::string local = platform::absolutePath(kLocalPage);
    const platform::FileInfo info = local.empty() ? platform::FileInfo{} : platform::statPath(local);
    if (info.exists && !info.isDirectory) {
        s.view.navigate(platform::pageFileUrl(local));
        KLOG_DEV("[Launcher] sayfa: launcher/index.html (yerel dosya)");
        return;
    }
    s.remotePageTried = true;
    if (!s.view.navigate(config::kRemotePageUrl)) {
        loadEmbeddedPage();
        return;
    }
    KLOG_DEV("[Launcher] sayfa: remote (%s/launcher)", hostName(config::kRemotePageUrl).c_str());
}

void onNavigationCompleted(bool success, int errorStatus) {
    WebViewHostState& s = host();
    if (success) {
        s.remotePageTried = false;
        return;
    }
    if (!s.remotePageTried) return;
    KLOG_ERR("[Launcher] remote sayfa yuklenemedi (err=%d) — gomulu kopya", errorStatus);
    loadEmbeddedPage();
}

// Links and new windows that would leave the page: the user's browser shows them.
void onExternalLink(const std::string& uri) { openUrl(uri); }

void onModuleLog(bool isError, const std::string& text) {
    if (isError) {
        KLOG_ERR("%s", text.c_str());
    } else {
        KLOG_DEV("%s", text.c_str());
    }
}

// Where the system has a runtime installer (Windows: the bootstrapper), it is fetched
// and run while the window shows that a component is being installed; the window
// thread waits for it. Whether it worked, the second check tells.
bool installWebViewRuntime(platform::WindowHandle window) {
    KLOG_ERR("[Launcher] WebView2 Runtime yok — bootstrapper indiriliyor");
    platform::setWindowTitle(window, kInstallingTitle);
    const std::string installer = platform::webViewInstallerPath();
    if (platform::downloadWebViewInstaller(config::kWebView2BootstrapperUrl, installer, kInstallerDownloadLimitMs)) {
        if (!platform::runWebViewInstaller(installer, kInstallerWaitMs))
            KLOG_DEV("[Launcher] bootstrapper baslatilamadi: %s", platform::webViewRuntimeError().c_str());
    } else {
        KLOG_ERR("[Launcher] bootstrapper indirilemedi");
        KLOG_DEV("[Launcher] bootstrapper: %s", platform::webViewRuntimeError().c_str());
    }
    platform::setWindowTitle(window, kWindowTitle);
    return platform::loadWebViewRuntime(launcherFolder());
}

}  // namespace

// A runtime that cannot be had even after the installer (or where there is none to
// fetch) is final for this run: the player is told once and the launcher goes on
// without its page.
bool ensureWebViewRuntime() {
    if (platform::loadWebViewRuntime(launcherFolder())) return true;
    KLOG_DEV("[Launcher] web view modulu yuklenemedi: %s", platform::webViewRuntimeError().c_str());
    const platform::WindowHandle window = launcherState().mainWindow.load();
    if (platform::webViewRuntimeInstallerAvailable()) {
        if (installWebViewRuntime(window)) {
            KLOG_DEV("[Launcher] WebView2 Runtime kuruldu");
            return true;
        }
        KLOG_DEV("[Launcher] web view modulu yuklenemedi: %s", platform::webViewRuntimeError().c_str());
    }
    KLOG_ERR("[Launcher] WebView2 Runtime kurulamadi — UI'siz devam (patch + otomatik oyun)");
    if (window) {
        // The log keeps what the player was told, on one line.
        std::string told = platform::kWebViewMissingText;
        for (char& c : told) {
            if (c == '\n') c = ' ';
        }
        KLOG_DEV("[Launcher] oyuncuya gosterilen mesaj: %s", told.c_str());
        platform::showMessageBox(window, "Kelmarn Online", platform::kWebViewMissingText);
    }
    return false;
}

// The web view is made here, at once or through the message loop; the page is loaded
// once it exists.
void startWebView() {
    WebViewHostState& s = host();
    const platform::WindowHandle window = launcherState().mainWindow.load();
    const std::string folder = platform::webViewUserDataFolder();
    platform::WebViewEvents events;
    events.messageReceived = [](const std::string& text) { handlePageMessage(text); };
    events.navigationCompleted = onNavigationCompleted;
    events.externalLink = onExternalLink;
    events.log = onModuleLog;
    events.ready = [] { loadPage(); };
    events.creationFailed = [](const char* step, unsigned long code) {
        KLOG_ERR("[Launcher] WebView2 %s fail: 0x%08lx", step, code);
    };
    const std::string caFile = platform::webViewUsesExtraCaFile() ? writeExtraCaFile(folder) : std::string();
    if (!s.view.create(platform::nativeWindowObject(window), folder, caFile, std::move(events))) return;
    setPageSink([](const std::string& message) { host().view.postMessage(message); });
    resizeWebView();
}

void resizeWebView() {
    WebViewHostState& s = host();
    int width = 0, height = 0;
    if (s.view.exists() && platform::windowClientSize(launcherState().mainWindow.load(), width, height))
        s.view.setSize(width, height);
}

void closeWebView() {
    setPageSink(nullptr);
    WebViewHostState& s = host();
    s.view.close();
    s.remotePageTried = false;
}

}  // namespace kelmarn::desktop
