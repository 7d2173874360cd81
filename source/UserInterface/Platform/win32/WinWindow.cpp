// The launcher window on Windows: window class "KelmarnLauncher", a fixed-size frame around
// the client area, centred, the icon from resource 100, window timers, the message loop.
// Window texts cross to the system as UTF-16 (SetWindowTextW, MessageBoxW).
// System libraries: user32 (RegisterClassExW, CreateWindowExW, SetTimer, GetMessageW,
// DispatchMessageW, PostMessageW, MessageBoxW, AdjustWindowRectEx), gdi32 (CreateSolidBrush).
#include "Platform/Window.h"
#include "Platform/win32/WinCommon.h"

#include <atomic>
#include <map>

struct kelmarn::platform::NativeWindow {
    HWND hwnd = nullptr;
    WindowEvents events;
    int lastWidth = -1;
    int lastHeight = -1;
};

namespace kelmarn::platform {

namespace {

constexpr wchar_t kClassName[] = L"KelmarnLauncher";
constexpr int kIconResource = 100;
constexpr DWORD kStyle = WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;

// Window-thread state. One launcher window per process; other threads only compare
// against the live handle before posting to it.
std::atomic<NativeWindow*> g_liveWindow{nullptr};
std::atomic<HWND> g_liveHwnd{nullptr};
int g_openWindows = 0;

struct Timer {
    void (*onTick)(void*) = nullptr;
    void* context = nullptr;
};
std::map<UINT_PTR, Timer> g_timers;  // window thread only
UINT_PTR g_nextTimerId = 1;

NativeWindow* windowOf(HWND hwnd) { return reinterpret_cast<NativeWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA)); }

void runTimer(UINT_PTR id) {
    auto timer = g_timers.find(id);
    if (timer != g_timers.end()) timer->second.onTick(timer->second.context);
}

void CALLBACK threadTimerProc(HWND, UINT, UINT_PTR id, DWORD) { runTimer(id); }

LRESULT CALLBACK launcherWndProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    NativeWindow* window = windowOf(hwnd);
    switch (message) {
        case WM_SIZE:
            if (window) {
                const int width = LOWORD(lParam), height = HIWORD(lParam);
                if (width != window->lastWidth || height != window->lastHeight) {
                    window->lastWidth = width;
                    window->lastHeight = height;
                    if (window->events.onResize) window->events.onResize(window->events.context);
                }
            }
            return 0;
        case WM_CLOSE:
            DestroyWindow(hwnd);
            return 0;
        case WM_TIMER:
            if (window && g_timers.count(wParam)) {
                runTimer(wParam);
                return 0;
            }
            break;
        case WM_DESTROY:
            if (window) {
                NativeWindow* expected = window;
                g_liveWindow.compare_exchange_strong(expected, nullptr);
                if (g_liveHwnd.load() == hwnd) g_liveHwnd.store(nullptr);
                SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
                delete window;
                --g_openWindows;
            }
            if (g_openWindows <= 0) PostQuitMessage(0);
            return 0;
        default:
            break;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
}

bool registerClass(const WindowDescription& description) {
    static bool registered = false;
    if (registered) return true;
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    wc.style = 0;
    wc.lpfnWndProc = launcherWndProc;
    wc.hInstance = instance;
    wc.hIcon = LoadIconW(instance, MAKEINTRESOURCEW(kIconResource));
    wc.hIconSm = static_cast<HICON>(LoadImageW(instance, MAKEINTRESOURCEW(kIconResource), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON), 0));
    wc.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    wc.hbrBackground = CreateSolidBrush(
        RGB(description.backgroundRed, description.backgroundGreen, description.backgroundBlue));
    wc.lpszClassName = kClassName;
    // The outcome is not examined: a failed registration shows as a failed window.
    RegisterClassExW(&wc);
    registered = true;
    return true;
}

}  // namespace

WindowHandle createWindow(const WindowDescription& description, const WindowEvents& events) {
    registerClass(description);
    RECT frame{0, 0, description.clientWidth, description.clientHeight};
    AdjustWindowRectEx(&frame, kStyle, FALSE, 0);
    const int outerWidth = frame.right - frame.left;
    const int outerHeight = frame.bottom - frame.top;
    const int x = (GetSystemMetrics(SM_CXSCREEN) - outerWidth) / 2;
    const int y = (GetSystemMetrics(SM_CYSCREEN) - outerHeight) / 2;

    NativeWindow* window = new NativeWindow;
    window->events = events;
    HWND hwnd = CreateWindowExW(0, kClassName, win32::widen(description.title ? description.title : "").c_str(), kStyle,
                                x, y, outerWidth, outerHeight, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!hwnd) {
        win32::recordLastError();
        delete window;
        return nullptr;  // no display: the caller runs headless
    }
    window->hwnd = hwnd;
    SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(window));
    g_liveWindow.store(window);
    g_liveHwnd.store(hwnd);
    ++g_openWindows;
    return window;
}

void showWindow(WindowHandle window) {
    if (window && window == g_liveWindow.load()) {
        ShowWindow(window->hwnd, SW_SHOW);
        UpdateWindow(window->hwnd);
    }
}

void setWindowTitle(WindowHandle window, const char* title) {
    if (window && window == g_liveWindow.load()) SetWindowTextW(window->hwnd, win32::widen(title ? title : "").c_str());
}

void destroyWindow(WindowHandle window) {
    if (window && window == g_liveWindow.load()) DestroyWindow(window->hwnd);
}

void postWindowClose(WindowHandle window) {
    // Any thread: the window object is not touched, only its live handle is posted to.
    if (!window || window != g_liveWindow.load()) return;
    if (HWND hwnd = g_liveHwnd.load()) PostMessageW(hwnd, WM_CLOSE, 0, 0);
}

void* nativeWindowObject(WindowHandle window) {
    return window && window == g_liveWindow.load() ? window->hwnd : nullptr;
}

bool windowClientSize(WindowHandle window, int& width, int& height) {
    if (!window || window != g_liveWindow.load()) return false;
    RECT client{};
    if (!GetClientRect(window->hwnd, &client)) return false;
    width = client.right - client.left;
    height = client.bottom - client.top;
    return true;
}

TimerId startTimer(unsigned periodMs, void (*onTick)(void*), void* context) {
    if (!onTick) return 0;
    // A window timer (WM_TIMER to the launcher window) when there is a window, else a
    // thread timer delivered through the message loop.
    NativeWindow* window = g_liveWindow.load();
    UINT_PTR id = 0;
    if (window) {
        id = SetTimer(window->hwnd, g_nextTimerId, periodMs, nullptr);
        if (id) ++g_nextTimerId;
    } else {
        id = SetTimer(nullptr, 0, periodMs, threadTimerProc);
    }
    if (id == 0) return 0;
    g_timers[id] = Timer{onTick, context};
    return static_cast<TimerId>(id);
}

void stopTimer(TimerId timer) {
    if (timer == 0) return;
    if (HWND hwnd = g_liveHwnd.load()) KillTimer(hwnd, timer);
    KillTimer(nullptr, timer);
    g_timers.erase(timer);
}

void runMessageLoop() {
    if (g_openWindows <= 0) return;
    MSG message;
    // 0 is the quit message, -1 an error: both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
}

void showMessageBox(WindowHandle owner, const char* caption, const char* text) {
    HWND parent = owner && owner == g_liveWindow.load() ? owner->hwnd : nullptr;
    MessageBoxW(parent, win32::widen(text ? text : "").c_str(), win32::widen(caption ? caption : "").c_str(),
                MB_OK | MB_ICONINFORMATION);
}

}  // namespace kelmarn::platform
