/* The web view module's C interface: libKelmarnWebView.so puts the launcher page into
 * the launcher window through WebKitGTK. The launcher loads it at run time, so that a
 * machine without WebKitGTK still runs the launcher (without its page).
 *
 * Only plain C types cross this boundary. Every function must be called on the thread
 * that runs the GTK main loop, and every callback arrives on that thread from the loop.
 * Strings are UTF-8. */
#ifndef KELMARN_WEBVIEW_API_H
#define KELMARN_WEBVIEW_API_H

#include <stddef.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KELMARN_WEBVIEW_API_VERSION 1

#if defined(__GNUC__)
#define KELMARN_WEBVIEW_EXPORT __attribute__((visibility("default")))
#else
#define KELMARN_WEBVIEW_EXPORT
#endif

typedef struct KelmarnWebView KelmarnWebView;

/* Why a navigation failed, numbered like the web error statuses of the Windows web view,
 * so that the launcher's "err=%d" log lines read the same on every platform. */
enum {
    KELMARN_WEBVIEW_STATUS_UNKNOWN = 0,
    KELMARN_WEBVIEW_STATUS_CERTIFICATE_IS_INVALID = 5,
    KELMARN_WEBVIEW_STATUS_SERVER_UNREACHABLE = 6,
    KELMARN_WEBVIEW_STATUS_TIMEOUT = 7,
    KELMARN_WEBVIEW_STATUS_HTTP_ERROR = 8, /* the server answered with status 400 or above */
    KELMARN_WEBVIEW_STATUS_CONNECTION_ABORTED = 9,
    KELMARN_WEBVIEW_STATUS_CONNECTION_RESET = 10,
    KELMARN_WEBVIEW_STATUS_CANNOT_CONNECT = 12,
    KELMARN_WEBVIEW_STATUS_HOST_NAME_NOT_RESOLVED = 13,
    KELMARN_WEBVIEW_STATUS_OPERATION_CANCELED = 14,
    KELMARN_WEBVIEW_STATUS_REDIRECT_FAILED = 15,
    KELMARN_WEBVIEW_STATUS_UNEXPECTED_ERROR = 16
};

typedef struct KelmarnWebViewCallbacks {
    void* user_data;
    /* A string the page posted with window.chrome.webview.postMessage; `length` bytes
     * (the text may contain NUL). Posts of other values, and posts from anything but
     * the page the launcher loaded itself, never arrive here. */
    void (*message_received)(void* user_data, const char* text, size_t length);
    /* Once per finished top-level load; `error_status` is a KELMARN_WEBVIEW_STATUS_*
     * value and 0 on success. */
    void (*navigation_completed)(void* user_data, int success, int error_status);
    /* The page tried to open an http or https address outside itself by a link or a
     * user action. The web view refused to go there; the launcher may open the address
     * in the user's browser. */
    void (*external_link)(void* user_data, const char* uri);
    /* A line for the launcher's log (`is_error` non-zero for failures). */
    void (*log)(void* user_data, int is_error, const char* text);
} KelmarnWebViewCallbacks;

/* KELMARN_WEBVIEW_API_VERSION of the module. */
KELMARN_WEBVIEW_EXPORT int kelmarn_webview_api_version(void);

/* Version of the web engine the module runs on, e.g. "2.50.6"; a static string. */
KELMARN_WEBVIEW_EXPORT const char* kelmarn_webview_engine_version(void);

/* Creates a web view filling `gtk_container` (the launcher's GtkWindow, which must
 * have no child yet). `user_data_folder` holds the engine's data and cache; it is
 * created when missing. `extra_ca_file` (NULL or empty for none) is a PEM file of
 * certificate authorities trusted for https pages besides the system's. The callbacks
 * are copied. Returns NULL on failure, after a log callback. */
KELMARN_WEBVIEW_EXPORT KelmarnWebView* kelmarn_webview_create(void* gtk_container,
                                                             const char* user_data_folder,
                                                             const char* extra_ca_file,
                                                             const KelmarnWebViewCallbacks* callbacks);

/* Loads `uri` (file, http or https) as the launcher's own page. Returns 0 when the
 * address cannot be loaded at all (then no navigation_completed follows), else 1. */
KELMARN_WEBVIEW_EXPORT int kelmarn_webview_navigate(KelmarnWebView* view, const char* uri);

/* Shows `html` as the launcher's own page, as if it had been loaded from `base_uri`
 * (NULL or empty: "about:blank"). Returns 0 on bad arguments, else 1. */
KELMARN_WEBVIEW_EXPORT int kelmarn_webview_load_html(KelmarnWebView* view, const char* html,
                                                    const char* base_uri);

/* Delivers `text` to the page's "message" listeners as event.data, unchanged. Posts made
 * before the page has installed its listeners are lost. Returns 0 when nothing was sent. */
KELMARN_WEBVIEW_EXPORT int kelmarn_webview_post_message(KelmarnWebView* view, const char* text);

/* Gives the web view this size in pixels (the launcher window's client area). */
KELMARN_WEBVIEW_EXPORT void kelmarn_webview_set_size(KelmarnWebView* view, int width, int height);

/* Removes the web view from its window and frees it; no callback arrives afterwards.
 * Safe while the window is already destroyed, and from inside a callback. The engine's
 * processes end as soon as the main loop runs again, or with the process. */
KELMARN_WEBVIEW_EXPORT void kelmarn_webview_destroy(KelmarnWebView* view);

/* Function pointer types for the loader. */
typedef int (*kelmarn_webview_api_version_fn)(void);
typedef const char* (*kelmarn_webview_engine_version_fn)(void);
typedef KelmarnWebView* (*kelmarn_webview_create_fn)(void*, const char*, const char*,
                                                     const KelmarnWebViewCallbacks*);
typedef int (*kelmarn_webview_navigate_fn)(KelmarnWebView*, const char*);
typedef int (*kelmarn_webview_load_html_fn)(KelmarnWebView*, const char*, const char*);
typedef int (*kelmarn_webview_post_message_fn)(KelmarnWebView*, const char*);
typedef void (*kelmarn_webview_set_size_fn)(KelmarnWebView*, int, int);
typedef void (*kelmarn_webview_destroy_fn)(KelmarnWebView*);

#ifdef __cplusplus
}
#endif

#endif
