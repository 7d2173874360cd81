// The launcher window, its poll timer and the message loop. Everything here runs on
// the window thread, except postWindowClose, which any thread may call.
#pragma once

namespace kelmarn::platform {

struct NativeWindow;
using WindowHandle = NativeWindow*;

struct WindowDescription {
    int clientWidth = 1000;
    int clientHeight = 620;
    const char* title = "";
    unsigned char backgroundRed = 0;
    unsigned char backgroundGreen = 0;
    unsigned char backgroundBlue = 0;
    // The window icon as PNG bytes; without one (or when it does not decode) a plain
    // emblem is drawn instead.
    const void* iconPng = nullptr;
    unsigned long iconPngSize = 0;
};

struct WindowEvents {
    void* context = nullptr;
    // The client area changed size (also once when the window is first laid out).
    void (*onResize)(void* context) = nullptr;
};

// A fixed-size window centred on the screen, not shown yet. Null when no window can
// be made at all (no display): the caller then runs without one.
WindowHandle createWindow(const WindowDescription& description, const WindowEvents& events);
void showWindow(WindowHandle window);
// Replaces the title bar's text (UTF-8).
void setWindowTitle(WindowHandle window, const char* title);
// Destroys the window at once; the message loop then ends.
void destroyWindow(WindowHandle window);
// Thread-safe: asks the window thread to close the window as its close button would.
// Harmless once the window is gone or the loop has ended.
void postWindowClose(WindowHandle window);
// The toolkit's own window object (a GtkWindow*), for the web view module.
void* nativeWindowObject(WindowHandle window);
// The size of the client area in pixels; false once the window is gone.
bool windowClientSize(WindowHandle window, int& width, int& height);

using TimerId = unsigned;
// A periodic callback on the window thread while the message loop runs; 0 on failure.
TimerId startTimer(unsigned periodMs, void (*onTick)(void* context), void* context);
void stopTimer(TimerId timer);

// Runs until the last window created by createWindow has been destroyed.
void runMessageLoop();

// Modal information box with one OK button, owned by the window (may be null).
void showMessageBox(WindowHandle owner, const char* caption, const char* text);

}  // namespace kelmarn::platform
