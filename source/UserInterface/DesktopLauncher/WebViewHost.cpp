#include "DesktopLauncher/WebViewHost.h"

#include "DesktopLauncher/LauncherLog.h"
#include "DesktopLauncher/LauncherState.h"
#include "DesktopLauncher/PageBridge.h"
#include "Platform/Window.h"

namespace kelmarn::desktop {

// This build has no web view runtime: the launcher patches and starts the game by itself.
bool ensureWebViewRuntime() {
    KLOG_ERR("[Launcher] WebView2 Runtime kurulamadi — UI'siz devam (patch + otomatik oyun)");
    if (platform::WindowHandle window = launcherState().mainWindow.load()) {
        platform::showMessageBox(window, "Kelmarn Online",
                                 "Launcher arayuzu icin gerekli WebView2 bileseni kurulamadi.\n"
                                 "Guncellemeler yine de indirilecek ve oyun otomatik baslatilacak.\n\n"
                                 "Kalici cozum icin 'Microsoft Edge WebView2 Runtime' kurun.");
    }
    return false;
}

void startWebView() {}

void resizeWebView() {}

void closeWebView() { setPageSink(nullptr); }

}  // namespace kelmarn::desktop
