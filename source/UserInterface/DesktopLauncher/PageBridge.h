// The page bridge: short TAB-separated text messages between the launcher page and
// the host. Everything here runs on the window thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace kelmarn::desktop {

// Where postToPage delivers a message: set by the web view host while a web view
// exists (and by tests); while it is empty, messages are dropped.
using PageSink = std::function<void(const std::string& message)>;
void setPageSink(PageSink sink);

// The single way to send a bridge message.
void postToPage(const std::string& message);

// One incoming message, already UTF-8.
void handlePageMessage(const std::string& message);

// Fields between TABs; empty fields count, so the result always holds one at least.
std::vector<std::string> splitFields(const std::string& message);

// The word the page shows for a progress phase (taken modulo 3): check, down, ready.
const char* progressPhaseWord(int32_t phase);

void sendBootState();
void sendPatchProgress();
void sendGameState();
void sendConfigLines();
void sendResolutions();

// Opens an http or https address in the user's browser; any other scheme is ignored.
// Used for the page's "openurl" requests and for links the web view refuses to follow.
void openUrl(const std::string& url);

// How openUrl hands an address to the browser; nullptr restores the system browser.
using UrlOpener = bool (*)(const std::string& url);
void setUrlOpener(UrlOpener opener);

}  // namespace kelmarn::desktop
