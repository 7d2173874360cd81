// The web view runtime on Windows: not part of this build yet. Every window runs the
// missing-runtime path (a message box, then the patch and the game start by themselves).
// System libraries: none.
#include "Platform/WebViewRuntime.h"

namespace kelmarn::platform {

bool loadWebViewRuntime(const std::string&) { return false; }
std::string webViewRuntimeVersion() { return std::string(); }
std::string webViewRuntimeError() { return "bu derlemede WebView2 destegi yok"; }

WebView::~WebView() { close(); }
bool WebView::create(void*, const std::string&, const std::string&, WebViewEvents) { return false; }
bool WebView::navigate(const std::string&) { return false; }
bool WebView::loadHtml(const std::string&, const std::string&) { return false; }
bool WebView::postMessage(const std::string&) { return false; }
void WebView::setSize(int, int) {}
void WebView::close() { view_ = nullptr; }

}  // namespace kelmarn::platform
