/*
 * Implements the platform window interface on GTK 3 with one fixed-size toplevel window, GLib
 * timers and the GTK main loop. createWindow initialises the toolkit once, builds the window,
 * records it in g_liveWindow and counts it in g_openWindows. Every later window call acts only
 * when its handle still equals g_liveWindow, so a handle to a destroyed window is ignored. The
 * destroy signal clears g_liveWindow, frees the NativeWindow and quits gtk_main once no windows
 * remain, which is how runMessageLoop returns.
 */
#include "Platform/Window.h"

#include <gtk/gtk.h>

#include <cmath>
#include <cstdio>

// The object behind a WindowHandle. lastWidth and lastHeight start at -1 so the first size
// allocation always differs and fires onResize once.
struct kelmarn::platform::NativeWindow {
    GtkWidget* widget = nullptr;
    WindowEvents events;
    int lastWidth = -1;
    int lastHeight = -1;
};

namespace kelmarn::platform {

namespace {

// Window-thread state. Only one launcher window exists per process; a close request
// from another thread is matched against it before anything is touched.
NativeWindow* g_liveWindow = nullptr;
// Raised by createWindow and lowered by onDestroy; runMessageLoop returns at once while it is
// zero.
int g_openWindows = 0;
// gtk_main_quit is called only while gtk_main runs, so a window destroyed before the loop starts
// does not quit a loop that never began.
bool g_loopRunning = false;

bool toolkitReady() {
    static int state = 0;  // 0 not tried, 1 ready, 2 no display
    // gtk_init_check is tried only once. A failure is cached, so later calls without a display
    // return false without retrying.
    if (state == 0) state = gtk_init_check(nullptr, nullptr) ? 1 : 2;
    return state == 1;
}

// A 128x128 emblem drawn in code, so the executable needs no image file beside it.
GdkPixbuf* makeIcon() {
    const int size = 128;
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, size, size);
    if (!pixbuf) return nullptr;
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const double centre = (size - 1) / 2.0;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            // Four bytes per RGBA pixel. Rows are addressed by rowstride, which can exceed size *
            // 4.
            guchar* p = pixels + y * stride + x * 4;
            const double dx = x - centre, dy = y - centre;
            const double r = std::sqrt(dx * dx + dy * dy);
            // The disc drives only the alpha channel. A corner pixel such as (0,0) has r ≈ 89.8,
            // beyond 62, so it is fully transparent.
            const bool disc = r <= 62.0;
            const bool ring = r >= 52.0 && r <= 60.0;
            // A "K": one upright stroke and two diagonals meeting at its middle.
            const bool upright = x >= 38 && x <= 50 && y >= 30 && y <= 97;
            const double rise = std::fabs(dy);
            // Two lines leave x = 50 at the vertical centre, climbing 0.8 px per column up and
            // down with ±7 px of slack. For example, x = 60 gives 8, so y = 55 (|dy| = 8.5) is
            // gold.
            const bool arms = x >= 50 && x <= 92 && rise <= 34.0 && std::fabs(rise - (x - 50) * 0.8) <= 7.0;
            const bool gold = ring || upright || arms;
            p[0] = gold ? 214 : 11;
            p[1] = gold ? 170 : 14;
            p[2] = gold ? 84 : 20;
            p[3] = disc ? 255 : 0;
        }
    }
    return pixbuf;
}

// Returns a reference the caller must unref. It returns null when there are no bytes, the loader
// cannot be made, or the data does not decode as PNG.
GdkPixbuf* decodeIcon(const void* png, unsigned long size) {
    if (!png || size == 0) return nullptr;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
    if (!loader) return nullptr;
    GdkPixbuf* icon = nullptr;
    if (gdk_pixbuf_loader_write(loader, static_cast<const guchar*>(png), size, nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
        icon = gdk_pixbuf_loader_get_pixbuf(loader);
        // The pixbuf belongs to the loader; the extra reference keeps it alive after the loader is
        // released.
        if (icon) g_object_ref(icon);
    } else {
        // The loader is closed on failure as well, so it is finished before its last reference
        // goes.
        gdk_pixbuf_loader_close(loader, nullptr);
    }
    g_object_unref(loader);
    return icon;
}

void onDestroy(GtkWidget*, gpointer data) {
    NativeWindow* window = static_cast<NativeWindow*>(data);
    if (g_liveWindow == window) g_liveWindow = nullptr;
    --g_openWindows;
    // After this the handle dangles, but g_liveWindow no longer equals it, so the other calls
    // ignore it.
    delete window;
    if (g_openWindows <= 0 && g_loopRunning) gtk_main_quit();
}

void onSizeAllocate(GtkWidget*, GdkRectangle* allocation, gpointer data) {
    NativeWindow* window = static_cast<NativeWindow*>(data);
    // Allocations of an unchanged size are dropped, so onResize fires only when the size really
    // changes.
    if (allocation->width == window->lastWidth && allocation->height == window->lastHeight) return;
    window->lastWidth = allocation->width;
    window->lastHeight = allocation->height;
    if (window->events.onResize) window->events.onResize(window->events.context);
}

gboolean closeWhenIdle(gpointer data) {
    NativeWindow* window = static_cast<NativeWindow*>(data);
    // This runs on the loop's thread, and the comparison makes a request for a window that is
    // already gone a no-op. Returning G_SOURCE_REMOVE makes it run only once.
    if (window && window == g_liveWindow) gtk_window_close(GTK_WINDOW(window->widget));
    return G_SOURCE_REMOVE;
}

struct Timer {
    void (*onTick)(void*) = nullptr;
    void* context = nullptr;
};

gboolean timerTick(gpointer data) {
    Timer* timer = static_cast<Timer*>(data);
    timer->onTick(timer->context);
    // The tick repeats until stopTimer removes the source; GLib then calls freeTimer to delete the
    // Timer.
    return G_SOURCE_CONTINUE;
}

void freeTimer(gpointer data) { delete static_cast<Timer*>(data); }

}  // namespace

WindowHandle createWindow(const WindowDescription& description, const WindowEvents& events) {
    if (!toolkitReady()) return nullptr;
    g_set_prgname("KelmarnLauncher");

    GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    if (!widget) return nullptr;
    NativeWindow* window = new NativeWindow;
    window->widget = widget;
    window->events = events;

    GtkWindow* gtkWindow = GTK_WINDOW(widget);
    gtk_window_set_title(gtkWindow, description.title);
    gtk_window_set_default_size(gtkWindow, description.clientWidth, description.clientHeight);
    // A size request together with a non-resizable window keeps the client area at exactly the
    // described size.
    gtk_widget_set_size_request(widget, description.clientWidth, description.clientHeight);
    gtk_window_set_resizable(gtkWindow, FALSE);
    gtk_window_set_position(gtkWindow, GTK_WIN_POS_CENTER);

    // The longest result, with rgb(255,255,255), is 47 characters, well within 96.
    char css[96];
    std::snprintf(css, sizeof css, "window { background-color: rgb(%u,%u,%u); }", description.backgroundRed,
                  description.backgroundGreen, description.backgroundBlue);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    gtk_style_context_add_provider(gtk_widget_get_style_context(widget), GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    // The style context keeps its own reference to the provider, so this one can be released.
    g_object_unref(provider);

    GdkPixbuf* icon = decodeIcon(description.iconPng, description.iconPngSize);
    // The drawn emblem is used when no PNG is given or it fails to decode.
    if (!icon) icon = makeIcon();
    if (icon) {
        gtk_window_set_icon(gtkWindow, icon);
        g_object_unref(icon);
    }

    g_signal_connect(widget, "destroy", G_CALLBACK(onDestroy), window);
    g_signal_connect(widget, "size-allocate", G_CALLBACK(onSizeAllocate), window);
    g_liveWindow = window;
    ++g_openWindows;
    return window;
}

void showWindow(WindowHandle window) {
    if (window && window == g_liveWindow) gtk_widget_show_all(window->widget);
}

void setWindowTitle(WindowHandle window, const char* title) {
    if (window && window == g_liveWindow) gtk_window_set_title(GTK_WINDOW(window->widget), title ? title : "");
}

void destroyWindow(WindowHandle window) {
    if (window && window == g_liveWindow) gtk_widget_destroy(window->widget);
}

void postWindowClose(WindowHandle window) {
    // Nothing about the window is read here; the idle callback checks the pointer on the window
    // thread.
    if (window) g_idle_add(closeWhenIdle, window);
}

void* nativeWindowObject(WindowHandle window) {
    return window && window == g_liveWindow ? window->widget : nullptr;
}

// The window's own size is its client area: the frame belongs to the window manager.
bool windowClientSize(WindowHandle window, int& width, int& height) {
    if (!window || window != g_liveWindow) return false;
    // gtk_window_get_size reports the size without the window manager's frame.
    gtk_window_get_size(GTK_WINDOW(window->widget), &width, &height);
    return true;
}

TimerId startTimer(unsigned periodMs, void (*onTick)(void*), void* context) {
    if (!onTick) return 0;
    Timer* timer = new Timer{onTick, context};
    // The GLib source id is the TimerId; freeTimer deletes the Timer when the source is removed.
    return g_timeout_add_full(G_PRIORITY_DEFAULT, periodMs, timerTick, timer, freeTimer);
}

void stopTimer(TimerId timer) {
    if (timer != 0) g_source_remove(timer);
}

void runMessageLoop() {
    if (g_openWindows <= 0) return;
    g_loopRunning = true;
    // This blocks until onDestroy calls gtk_main_quit.
    gtk_main();
    g_loopRunning = false;
}

void showMessageBox(WindowHandle owner, const char* caption, const char* text) {
    if (!toolkitReady()) return;
    // A stale or null owner gives a dialog with no parent.
    GtkWindow* parent = owner && owner == g_liveWindow ? GTK_WINDOW(owner->widget) : nullptr;
    GtkWidget* dialog = gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                                               GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s", text);
    gtk_window_set_title(GTK_WINDOW(dialog), caption);
    // This runs a nested loop and blocks until OK is pressed or the dialog is closed.
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
}

}  // namespace kelmarn::platform
