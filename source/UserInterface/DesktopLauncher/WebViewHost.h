// The web view that shows the launcher page inside the window. The host calls these
// on the window thread, in this order of use; the window is LauncherState::mainWindow.
// While a web view exists the host routes the page bridge through setPageSink.
#pragma once

namespace kelmarn::desktop {

// True when a web view can be made; false (after telling the player) when the
// launcher must run without its page.
bool ensureWebViewRuntime();
// Starts the asynchronous creation of the web view and the loading of the page.
void startWebView();
// The window's client area changed size.
void resizeWebView();
// After the message loop: the web view goes, and with it the page sink.
void closeWebView();

}  // namespace kelmarn::desktop
