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
constexpr const char* kUserDataSuffix = "/Kelmarn/WebView2";
// The web view reads the build's extra authorities from a file; it lives with the
// web view's own data.
constexpr const char* kExtraCaFileName = "/launcher-ca.pem";
// The failure code of a web view that could not be made: the module reports the
// reason in its own log line, the code only marks the step.
constexpr unsigned long kCreateFailed = 0x80004005UL;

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

// $XDG_DATA_HOME, else ~/.local/share, else the working directory, as the base of the
// web view's data folder. A relative XDG_DATA_HOME is not a valid setting and is passed over.
std::string webViewUserDataFolder() {
    const std::string dataHome = platform::environmentVariable("XDG_DATA_HOME");
    if (startsWith(dataHome, "/")) return dataHome + kUserDataSuffix;
    const std::string home = platform::environmentVariable("HOME");
    if (!home.empty()) return home + "/.local/share" + kUserDataSuffix;
    return std::string(".") + kUserDataSuffix;
}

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

// "file://" and the absolute path as it is; only the characters that would end the
// path part of the address, or read as an escape, are escaped.
std::string fileUrl(const std::string& absolute) {
    std::string url = "file://";
    for (char c : absolute) {
        switch (c) {
            case '%': url += "%25"; break;
            case '#': url += "%23"; break;
            case '?': url += "%3F"; break;
            default: url += c; break;
        }
    }
    return url;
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
        s.view.navigate(fileUrl(local));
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

}  // namespace

// Without a bootstrapper to fetch here, a missing or unloadable module is final for
// this run: the player is told once and the launcher goes on without its page.
bool ensureWebViewRuntime() {
    if (platform::loadWebViewRuntime(launcherFolder())) return true;
    KLOG_DEV("[Launcher] web view modulu yuklenemedi: %s", platform::webViewRuntimeError().c_str());
    KLOG_ERR("[Launcher] WebView2 Runtime kurulamadi — UI'siz devam (patch + otomatik oyun)");
    if (platform::WindowHandle window = launcherState().mainWindow.load()) {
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

// The web view is made at once here; its page arrives later through the message loop.
void startWebView() {
    WebViewHostState& s = host();
    const platform::WindowHandle window = launcherState().mainWindow.load();
    const std::string folder = webViewUserDataFolder();
    platform::WebViewEvents events;
    events.messageReceived = [](const std::string& text) { handlePageMessage(text); };
    events.navigationCompleted = onNavigationCompleted;
    events.externalLink = onExternalLink;
    events.log = onModuleLog;
    if (!s.view.create(platform::nativeWindowObject(window), folder, writeExtraCaFile(folder), std::move(events))) {
        KLOG_ERR("[Launcher] WebView2 create fail: 0x%08lx", kCreateFailed);
        return;
    }
    setPageSink([](const std::string& message) { host().view.postMessage(message); });
    resizeWebView();
    loadPage();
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
