/*
 * Lists the modes of the default X screen's chosen output through RandR, each tagged with the
 * screen's bits per pixel. listDisplayModes opens its own X connection, uses the two helpers
 * within it, and closes it before returning. When RandR yields nothing, the screen's current size
 * is the single mode.
 */
#include "Platform/Display.h"

#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

namespace kelmarn::platform {

namespace {

// Bits per pixel of the screen's pixmap format for its depth (24-bit depth is 32 bpp).
int32_t screenBitsPerPixel(Display* display, int screen) {
    const int depth = DefaultDepth(display, screen);
    int count = 0;
    XPixmapFormatValues* formats = XListPixmapFormats(display, &count);
    int32_t bpp = depth;
    for (int i = 0; formats && i < count; ++i) {
        // The last format matching the depth wins. For example, depth 24 with a 32-bit format
        // gives 32, and with no match bpp stays equal to the depth.
        if (formats[i].depth == depth) bpp = formats[i].bits_per_pixel;
    }
    if (formats) XFree(formats);
    return bpp;
}

// The primary output, else the first connected one; 0 when there is none.
RROutput pickOutput(Display* display, Window root, XRRScreenResources* resources) {
    RROutput primary = XRRGetOutputPrimary(display, root);
    // Zero means no primary output is set, so the first connected output is searched for instead.
    if (primary != 0) return primary;
    for (int i = 0; i < resources->noutput; ++i) {
        XRROutputInfo* info = XRRGetOutputInfo(display, resources, resources->outputs[i]);
        const bool connected = info && info->connection == RR_Connected;
        if (info) XRRFreeOutputInfo(info);
        if (connected) return resources->outputs[i];
    }
    return 0;
}

}  // namespace

// The result is empty only when no X display can be opened.
std::vector<DisplayMode> listDisplayModes() {
    std::vector<DisplayMode> modes;
    Display* display = XOpenDisplay(nullptr);
    if (!display) return modes;
    const int screen = DefaultScreen(display);
    const int32_t bpp = screenBitsPerPixel(display, screen);
    const Window root = RootWindow(display, screen);

    int eventBase = 0, errorBase = 0;
    XRRScreenResources* resources =
        XRRQueryExtension(display, &eventBase, &errorBase) ? XRRGetScreenResourcesCurrent(display, root) : nullptr;
    if (resources) {
        const RROutput output = pickOutput(display, root, resources);
        XRROutputInfo* info = output ? XRRGetOutputInfo(display, resources, output) : nullptr;
        // The output lists mode ids, and each is looked up in the screen resources to get its
        // size. Modes that differ only in refresh rate, such as 1920x1080 at 60 and 144 Hz,
        // produce identical entries.
        for (int m = 0; info && m < info->nmode; ++m) {
            for (int k = 0; k < resources->nmode; ++k) {
                const XRRModeInfo& mode = resources->modes[k];
                if (mode.id != info->modes[m]) continue;
                modes.push_back(DisplayMode{static_cast<int32_t>(mode.width), static_cast<int32_t>(mode.height), bpp});
            }
        }
        if (info) XRRFreeOutputInfo(info);
        XRRFreeScreenResources(resources);
    }
    // Without RandR the screen's own size is the only mode there is.
    if (modes.empty()) {
        // This is the fallback used without RandR, without a usable output, or when the output has
        // no modes.
        modes.push_back(DisplayMode{DisplayWidth(display, screen), DisplayHeight(display, screen), bpp});
    }
    XCloseDisplay(display);
    return modes;
}

}  // namespace kelmarn::platform
