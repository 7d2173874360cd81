// Messages from the page over arbitrary bytes (a page is remote content): the bridge
// must not crash, hand only web addresses to the browser, and answer only with
// messages of its own protocol.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "DesktopLauncher/GameSettings.h"
#include "DesktopLauncher/PageBridge.h"
#include "FuzzFolder.h"

namespace {

bool startsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

bool openOnlyWebAddresses(const std::string& url) {
    if (!startsWith(url, "https://") && !startsWith(url, "http://")) std::abort();
    return true;
}

std::vector<kelmarn::platform::DisplayMode> someModes() { return {{1920, 1080, 32}, {1280, 720, 32}, {800, 600, 16}}; }

void checkReply(const std::string& message) {
    static const char* const kReplies[] = {"boot\t", "cfg\t", "res\t", "gamestate\t", "patch\t", "patchdone"};
    for (const char* reply : kReplies) {
        if (startsWith(message, reply)) return;
    }
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    kelmarn::fuzz::enterOwnFolder("kelmarn-bridge-fuzz");
    kelmarn::desktop::setPageSink(checkReply);
    kelmarn::desktop::setUrlOpener(openOnlyWebAddresses);
    kelmarn::desktop::setDisplayModeSource(someModes);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string message(reinterpret_cast<const char*>(data), size);
    const std::string command = kelmarn::desktop::splitFields(message)[0];
    // Starting patch cycles and games, and closing the window, are process-level
    // effects that the launcher's own tests drive; everything else is fuzzed.
    if (command == "play" || command == "repair" || command == "quit") return 0;
    kelmarn::desktop::handlePageMessage(message);
    return 0;
}
