// The Windows web view's own pieces, built for Windows and run under Wine: the local
// page's file address, the web view's data folder from LOCALAPPDATA, what counts as the
// launcher's own page, the runtime's registration as our loader reads it (written into
// the test's own Wine prefix), the installer download's limit, and the COM adapters'
// counting and answers.
#include <winsock2.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "Platform/WebViewRuntime.h"
#include "Platform/win32/WinCommon.h"
#include "WebView/win32/ComAdapters.h"
#include "WebView/win32/PageAddress.h"
#include "WebView/win32/WebView2Loader.h"
#include "support/TestSupport.h"

using namespace kelmarn::test;
namespace platform = kelmarn::platform;
namespace wv = kelmarn::webview2;

namespace {

TEST(WindowsWebViewUnitTest, LocalPageAddressesTurnBackslashesIntoSlashes) {
    const struct {
        const char* path;
        const char* url;
    } cases[] = {
        {"C:\\Games\\My Game\\launcher\\index.html", "file:///C:/Games/My Game/launcher/index.html"},
        {"C:\\Oyunlar\\Kelmarn \xc3\x87" "a\xc4\x9f\\launcher\\index.html",
         "file:///C:/Oyunlar/Kelmarn \xc3\x87" "a\xc4\x9f/launcher/index.html"},
        // Characters that would end the path part of the address are escaped.
        {"D:\\Oyun #1\\100%\\a?b\\index.html", "file:///D:/Oyun %231/100%25/a%3Fb/index.html"},
    };
    for (const auto& c : cases) EXPECT_EQ(platform::pageFileUrl(c.path), c.url) << c.path;
}

// Sets or removes one environment variable for the life of the object.
class EnvironmentOverride {
public:
    EnvironmentOverride(const wchar_t* name, const std::wstring* value) : name_(name) {
        const DWORD size = GetEnvironmentVariableW(name, nullptr, 0);
        if (size > 0) {
            saved_.resize(size);
            saved_.resize(GetEnvironmentVariableW(name, &saved_[0], size));
            hadValue_ = true;
        }
        SetEnvironmentVariableW(name, value ? value->c_str() : nullptr);
    }
    ~EnvironmentOverride() { SetEnvironmentVariableW(name_, hadValue_ ? saved_.c_str() : nullptr); }

private:
    const wchar_t* name_;
    std::wstring saved_;
    bool hadValue_ = false;
};

TEST(WindowsWebViewUnitTest, UserDataFolderComesFromLocalAppDataBelowTwoHundredSixtyCharacters) {
    const std::wstring longest = L"C:\\" + std::wstring(256, L'a');  // 259 characters
    const std::wstring tooLong = longest + L"b";                      // 260
    const std::wstring empty;
    const std::wstring turkish = L"C:\\Users\\Ay\u015fe\\AppData\\Local";
    const struct {
        const std::wstring* value;
        std::string folder;
    } cases[] = {
        {nullptr, ".\\Kelmarn\\WebView2"},
        {&empty, ".\\Kelmarn\\WebView2"},
        {&turkish, "C:\\Users\\Ay\xc5\x9f" "e\\AppData\\Local\\Kelmarn\\WebView2"},
        {&longest, platform::win32::narrow(longest) + "\\Kelmarn\\WebView2"},
        {&tooLong, ".\\Kelmarn\\WebView2"},
    };
    for (const auto& c : cases) {
        EnvironmentOverride localAppData(L"LOCALAPPDATA", c.value);
        EXPECT_EQ(platform::webViewUserDataFolder(), c.folder) << (c.value ? c.value->size() : 0) << " characters";
    }
}

TEST(WindowsWebViewUnitTest, OwnPageIsTheSameFileTheSameOriginOrTheEmbeddedCopy) {
    const wv::PageAddress local = wv::parsePageAddress("file:///C:/Games/My Game/launcher/index.html");
    const wv::PageAddress remote = wv::parsePageAddress("https://127.0.0.1:19343/launcher/index.html");
    const wv::PageAddress embedded = wv::embeddedPageAddress();
    const struct {
        const wv::PageAddress* own;
        const char* uri;
        bool same;
    } cases[] = {
        // The runtime reports file addresses escaped; Windows file names ignore case.
        {&local, "file:///c:/games/my%20game/launcher/index.html", true},
        {&local, "file:///C:/Games/My Game/launcher/index.html#news", true},
        {&local, "file:///C:/Games/My Game/launcher/other.html", false},
        {&local, "https://127.0.0.1:19343/launcher/index.html", false},
        {&remote, "https://127.0.0.1:19343/launcher/news.html?x=1", true},
        {&remote, "HTTPS://127.0.0.1:19343/", true},
        {&remote, "https://127.0.0.1:19344/launcher/index.html", false},
        {&remote, "http://127.0.0.1:19343/launcher/index.html", false},
        {&remote, "https://127.0.0.1:19343@evil.test/launcher/index.html", false},
        {&remote, "https://evil.test/launcher/index.html", false},
        {&remote, "about:blank", false},
        {&embedded, "about:blank", true},
        {&embedded, "data:text/html;charset=utf-8,<p>x</p>", true},
        {&embedded, "https://127.0.0.1:19343/launcher/index.html", false},
        {&embedded, "file:///C:/Games/My Game/launcher/index.html", false},
    };
    for (const auto& c : cases) EXPECT_EQ(wv::samePage(*c.own, c.uri), c.same) << c.uri;
    EXPECT_FALSE(wv::samePage(wv::PageAddress{}, "about:blank"));
    EXPECT_EQ(wv::parsePageAddress("javascript:alert(1)").kind, wv::PageAddress::None);
}

// The runtime's registration, written into this test's own Wine prefix and removed again.
constexpr const wchar_t* kUpdateKey = L"SOFTWARE\\Microsoft\\EdgeUpdate";
constexpr const wchar_t* kClients = L"Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";
constexpr const wchar_t* kClientState = L"ClientState\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}";

void removeRegistrations() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
        HKEY key = nullptr;
        if (RegOpenKeyExW(root, kUpdateKey, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS) {
            RegDeleteTreeW(key, L"Clients");
            RegDeleteTreeW(key, L"ClientState");
            RegCloseKey(key);
        }
    }
}

bool setValue(HKEY root, const wchar_t* subKey, const wchar_t* name, const std::wstring& value) {
    HKEY key = nullptr;
    const std::wstring path = std::wstring(kUpdateKey) + L"\\" + subKey;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_32KEY, nullptr, &key, nullptr) !=
        ERROR_SUCCESS)
        return false;
    const LONG result = RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(key);
    return result == ERROR_SUCCESS;
}

std::wstring windowsPath(const std::string& path) {
    std::wstring wide = platform::win32::widen(path);
    for (wchar_t& c : wide) {
        if (c == L'/') c = L'\\';
    }
    return wide;
}

// A runtime folder with its client library (an empty file is enough for the lookup).
std::wstring placeRuntime(const TempDir& dir, const std::string& versionedFolder) {
    EXPECT_TRUE(writeFile(dir / (versionedFolder + "/EBWebView/x86/EmbeddedBrowserWebView.dll"), ""));
    return windowsPath(dir / versionedFolder);
}

struct Registration {
    HKEY root;
    std::wstring pv;
    std::wstring location;   // Clients "location"; empty: not written
    std::wstring ebWebView;  // ClientState "EBWebView"; empty: not written
};

void registerRuntime(const Registration& r) {
    ASSERT_TRUE(setValue(r.root, kClients, L"pv", r.pv));
    if (!r.location.empty()) {
        ASSERT_TRUE(setValue(r.root, kClients, L"location", r.location));
    }
    if (!r.ebWebView.empty()) {
        ASSERT_TRUE(setValue(r.root, kClientState, L"EBWebView", r.ebWebView));
    }
}

TEST(WindowsWebViewUnitTest, RegisteredRuntimeIsFoundPerMachineThenPerUser) {
    TempDir dir;
    const std::wstring machineApp = windowsPath(dir / "machine/Application");
    const std::wstring userApp = windowsPath(dir / "user/Application");
    placeRuntime(dir, "machine/Application/121.0.2277.83");
    // What an uninstall leaves: the files may linger, the version says no runtime.
    placeRuntime(dir, "machine/Application/0.0.0.0");
    const std::wstring stateFolder = placeRuntime(dir, "state/121.0.2277.83");
    placeRuntime(dir, "user/Application/120.0.2210.91");
    const std::wstring missingApp = windowsPath(dir / "nothing/Application");

    const struct {
        const char* name;
        std::vector<Registration> registrations;
        bool found;
        std::wstring version;
        std::string under;
        std::wstring library;
    } cases[] = {
        {"nothing registered", {}, false, L"", "", L""},
        {"per user",
         {{HKEY_CURRENT_USER, L"120.0.2210.91", userApp, L""}},
         true, L"120.0.2210.91", "HKCU", userApp + L"\\120.0.2210.91\\EBWebView\\x86\\EmbeddedBrowserWebView.dll"},
        {"per machine before per user",
         {{HKEY_LOCAL_MACHINE, L"121.0.2277.83", machineApp, L""}, {HKEY_CURRENT_USER, L"120.0.2210.91", userApp, L""}},
         true, L"121.0.2277.83", "HKLM", machineApp + L"\\121.0.2277.83\\EBWebView\\x86\\EmbeddedBrowserWebView.dll"},
        {"the updater's versioned folder before location + version",
         {{HKEY_LOCAL_MACHINE, L"121.0.2277.83", missingApp, stateFolder}},
         true, L"121.0.2277.83", "HKLM", stateFolder + L"\\EBWebView\\x86\\EmbeddedBrowserWebView.dll"},
        {"0.0.0.0 per machine is no runtime",
         {{HKEY_LOCAL_MACHINE, L"0.0.0.0", machineApp, L""}, {HKEY_CURRENT_USER, L"120.0.2210.91", userApp, L""}},
         true, L"120.0.2210.91", "HKCU", userApp + L"\\120.0.2210.91\\EBWebView\\x86\\EmbeddedBrowserWebView.dll"},
        {"a missing client library is passed over",
         {{HKEY_LOCAL_MACHINE, L"121.0.2277.83", missingApp, L""}, {HKEY_CURRENT_USER, L"120.0.2210.91", userApp, L""}},
         true, L"120.0.2210.91", "HKCU", userApp + L"\\120.0.2210.91\\EBWebView\\x86\\EmbeddedBrowserWebView.dll"},
        {"empty version and no folder",
         {{HKEY_LOCAL_MACHINE, L"", machineApp, L""}, {HKEY_CURRENT_USER, L"120.0.2210.91", L"", L""}},
         false, L"", "", L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        removeRegistrations();
        for (const Registration& r : c.registrations) registerRuntime(r);
        wv::InstalledRuntime runtime;
        ASSERT_EQ(wv::findInstalledRuntime(runtime), c.found) << wv::lastLoaderError();
        LPWSTR version = reinterpret_cast<LPWSTR>(1);
        const HRESULT result = wv::GetAvailableCoreWebView2BrowserVersionString(nullptr, &version);
        if (!c.found) {
            EXPECT_TRUE(FAILED(result));
            EXPECT_EQ(version, nullptr);
            EXPECT_NE(wv::lastLoaderError(), "");
            continue;
        }
        EXPECT_EQ(runtime.version, c.version);
        EXPECT_EQ(runtime.registeredUnder, c.under);
        EXPECT_EQ(runtime.clientLibrary, c.library);
        // The entry point hands back a whole, terminated copy the caller frees.
        ASSERT_EQ(result, S_OK);
        ASSERT_NE(version, nullptr);
        EXPECT_EQ(std::wstring(version), c.version);
        CoTaskMemFree(version);
    }
    removeRegistrations();
}

// Takes connections and never answers, like a server that hangs.
class SilentListener {
public:
    SilentListener() {
        WSADATA data;
        started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
        socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        int length = sizeof address;
        if (socket_ != INVALID_SOCKET && bind(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            listen(socket_, 8) == 0 && getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port_ = ntohs(address.sin_port);
    }
    ~SilentListener() {
        if (socket_ != INVALID_SOCKET) closesocket(socket_);
        if (started_) WSACleanup();
    }
    int port() const { return port_; }

private:
    bool started_ = false;
    SOCKET socket_ = INVALID_SOCKET;
    int port_ = 0;
};

TEST(WindowsWebViewUnitTest, AnInstallerDownloadEndsAtItsLimitOrWithoutAnAddress) {
    TempDir dir;
    const std::string path = dir / "MicrosoftEdgeWebView2Setup.exe";
    EXPECT_FALSE(platform::downloadWebViewInstaller("", path, 2000));
    EXPECT_NE(platform::webViewRuntimeError().find("KELMARN_WEBVIEW2_BOOTSTRAPPER_URL"), std::string::npos);

    // Without the limit this call never returns: the server takes the connection and
    // says nothing.
    SilentListener silent;
    ASSERT_GT(silent.port(), 0);
    const std::string url = "https://127.0.0.1:" + std::to_string(silent.port()) + "/webview2/MicrosoftEdgeWebView2Setup.exe";
    EXPECT_FALSE(platform::downloadWebViewInstaller(url, path, 2000));
    EXPECT_NE(platform::webViewRuntimeError().find("2000 ms icinde bitmedi"), std::string::npos)
        << platform::webViewRuntimeError();
    EXPECT_FALSE(pathExists(path));
}

TEST(WindowsWebViewUnitTest, RuntimeVersionsThatMeanNone) {
    EXPECT_FALSE(wv::usableRuntimeVersion(L""));
    EXPECT_FALSE(wv::usableRuntimeVersion(L"0.0.0.0"));
    EXPECT_TRUE(wv::usableRuntimeVersion(L"120.0.2210.91"));
}

// The adapters answer QueryInterface for IUnknown and their own interface only, count
// with every AddRef and Release, pass Invoke's arguments through, and delete themselves
// (and what their function captured) at zero.
TEST(WindowsWebViewUnitTest, AdaptersCountAnswerAndDeleteThemselvesAtZero) {
    auto captured = std::make_shared<int>(0);
    HRESULT seenResult = S_OK;
    wv::ICoreWebView2Controller* seenController = nullptr;
    auto* handler = new wv::ComHandler<wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler,
                                       wv::ICoreWebView2Controller>(
        [captured, &seenResult, &seenController](HRESULT result, wv::ICoreWebView2Controller* controller) {
            seenResult = result;
            seenController = controller;
            return E_ABORT;
        });
    EXPECT_EQ(captured.use_count(), 2);
    // The table's fourth slot is Invoke, reached through the interface as the runtime does.
    wv::ICoreWebView2CreateCoreWebView2ControllerCompletedHandler* asInterface = handler;
    auto* fakeController = reinterpret_cast<wv::ICoreWebView2Controller*>(0x1234);
    EXPECT_EQ(asInterface->Invoke(E_FAIL, fakeController), E_ABORT);
    EXPECT_EQ(seenResult, E_FAIL);
    EXPECT_EQ(seenController, fakeController);

    const IID other = wv::IID_ICoreWebView2WebMessageReceivedEventHandler;
    const struct {
        const IID* id;
        HRESULT answer;
        bool storesObject;
    } cases[] = {
        {&wv::IID_IUnknownInterface, S_OK, true},
        {&wv::IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, S_OK, true},
        {&other, E_NOINTERFACE, false},
    };
    ULONG expected = 1;
    for (const auto& c : cases) {
        void* out = reinterpret_cast<void*>(1);
        EXPECT_EQ(handler->QueryInterface(*c.id, &out), c.answer);
        EXPECT_EQ(out, c.storesObject ? static_cast<void*>(handler) : nullptr);
        if (c.storesObject) ++expected;
    }
    EXPECT_EQ(handler->QueryInterface(wv::IID_IUnknownInterface, nullptr), E_POINTER);
    EXPECT_EQ(handler->AddRef(), expected + 1);
    for (ULONG count = expected + 1; count > 1; --count) EXPECT_EQ(handler->Release(), count - 1);
    EXPECT_EQ(captured.use_count(), 2);
    EXPECT_EQ(handler->Release(), 0u);
    EXPECT_EQ(captured.use_count(), 1);  // the function object went with the adapter

    auto* events = new wv::ComEventHandler<wv::ICoreWebView2NavigationCompletedEventHandler, wv::ICoreWebView2,
                                           wv::ICoreWebView2NavigationCompletedEventArgs>(
        [captured](wv::ICoreWebView2* sender, wv::ICoreWebView2NavigationCompletedEventArgs* args) {
            return sender == nullptr && args == nullptr ? S_FALSE : S_OK;
        });
    void* out = nullptr;
    EXPECT_EQ(events->QueryInterface(wv::IID_ICoreWebView2NavigationCompletedEventHandler, &out), S_OK);
    EXPECT_EQ(events->QueryInterface(wv::IID_ICoreWebView2CreateCoreWebView2ControllerCompletedHandler, &out),
              E_NOINTERFACE);
    EXPECT_EQ(events->Invoke(nullptr, nullptr), S_FALSE);
    EXPECT_EQ(events->Release(), 1u);
    EXPECT_EQ(events->Release(), 0u);
    EXPECT_EQ(captured.use_count(), 1);
}

}  // namespace
