// The web view module on WebKitGTK 4.1: one WebKitWebView in the launcher window, the
// page's window.chrome.webview channel, and the rules that keep the view on the
// launcher's own page.
#include "KelmarnWebViewApi.h"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>

namespace {

// Name of the script message channel; the page never uses it directly, only through
// the window.chrome.webview object that the shim below builds on it.
constexpr const char* kChannel = "kelmarnPageBridge";

// Injected at document start into the top frame only. Every post carries a per-view
// token that only this script knows: a frame of another origin can reach the channel
// but cannot read the top frame's closure, so its posts are told apart and dropped.
constexpr const char* kShimSource = R"JS((function () {
  'use strict';
  var handlers = window.webkit && window.webkit.messageHandlers;
  var channel = handlers && handlers['@CHANNEL@'];
  if (!channel) return;
  var send = channel.postMessage.bind(channel);
  var token = '@TOKEN@';
  var listeners = [];
  var webview = {};
  function define(name, fn) { Object.defineProperty(webview, name, { value: fn }); }
  define('postMessage', function (message) { send([token, message]); });
  define('addEventListener', function (type, listener) {
    if (type === 'message' && listener && listeners.indexOf(listener) < 0) listeners.push(listener);
  });
  define('removeEventListener', function (type, listener) {
    var i = type === 'message' ? listeners.indexOf(listener) : -1;
    if (i >= 0) listeners.splice(i, 1);
  });
  define('__kelmarnHostMessage', function (text) {
    var event = { data: text };
    listeners.slice().forEach(function (listener) {
      try {
        if (typeof listener === 'function') listener.call(webview, event);
        else if (typeof listener.handleEvent === 'function') listener.handleEvent(event);
      } catch (e) {
        setTimeout(function () { throw e; });
      }
    });
  });
  if (typeof window.chrome !== 'object' || window.chrome === null) window.chrome = {};
  Object.defineProperty(window.chrome, 'webview', { value: Object.freeze(webview), enumerable: true });
})();)JS";

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

// A JSON string literal that JavaScript reads back as exactly `utf8`. Invalid UTF-8
// becomes U+FFFD; U+2028 and U+2029 are escaped because older engines end a string
// literal at them.
std::string jsonStringLiteral(const char* utf8) {
    gchar* valid = g_utf8_make_valid(utf8, -1);
    std::string out = "\"";
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(valid); *p; ++p) {
        const unsigned char c = *p;
        switch (c) {
            case '"': out += "\\\""; continue;
            case '\\': out += "\\\\"; continue;
            case '\n': out += "\\n"; continue;
            case '\r': out += "\\r"; continue;
            case '\t': out += "\\t"; continue;
            case '\b': out += "\\b"; continue;
            case '\f': out += "\\f"; continue;
            default: break;
        }
        if (c < 0x20) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
            out += escaped;
        } else if (c == 0xE2 && p[1] == 0x80 && (p[2] == 0xA8 || p[2] == 0xA9)) {
            out += p[2] == 0xA8 ? "\\u2028" : "\\u2029";
            p += 2;
        } else {
            out += static_cast<char>(c);
        }
    }
    g_free(valid);
    out += '"';
    return out;
}

// What counts as the same page as the one the launcher loaded: the same file for file
// URLs, the same origin for http and https, else the same address.
struct PageAddress {
    enum Kind { None, File, Web, Other } kind = None;
    std::string scheme;
    std::string host;
    int port = 0;
    std::string path;  // file path, or the whole address for Other
};

PageAddress parseAddress(const char* uri) {
    PageAddress address;
    if (!uri || !*uri) return address;
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_PARSE_RELAXED, nullptr);
    if (!parsed) return address;
    gchar* scheme = g_ascii_strdown(g_uri_get_scheme(parsed), -1);
    address.scheme = scheme;
    g_free(scheme);
    const char* host = g_uri_get_host(parsed);
    if (address.scheme == "file") {
        address.kind = PageAddress::File;
        address.path = g_uri_get_path(parsed);
    } else if ((address.scheme == "http" || address.scheme == "https") && host && *host) {
        address.kind = PageAddress::Web;
        gchar* lower = g_ascii_strdown(host, -1);
        address.host = lower;
        g_free(lower);
        address.port = g_uri_get_port(parsed);
        if (address.port <= 0) address.port = address.scheme == "https" ? 443 : 80;
    } else {
        address.kind = PageAddress::Other;
        const char* hash = std::strchr(uri, '#');
        address.path = hash ? std::string(uri, hash) : std::string(uri);
    }
    g_uri_unref(parsed);
    return address;
}

bool samePage(const PageAddress& own, const PageAddress& other) {
    if (own.kind == PageAddress::None || own.kind != other.kind) return false;
    if (own.kind == PageAddress::Web)
        return own.scheme == other.scheme && own.host == other.host && own.port == other.port;
    return own.path == other.path;
}

bool isWebAddress(const char* uri) {
    return g_str_has_prefix(uri, "http://") || g_str_has_prefix(uri, "https://");
}

int statusForError(const GError* error) {
    if (!error) return KELMARN_WEBVIEW_STATUS_UNKNOWN;
    if (error->domain == G_TLS_ERROR) return KELMARN_WEBVIEW_STATUS_CERTIFICATE_IS_INVALID;
    if (error->domain == G_RESOLVER_ERROR) return KELMARN_WEBVIEW_STATUS_HOST_NAME_NOT_RESOLVED;
    if (error->domain == G_IO_ERROR) {
        switch (error->code) {
            case G_IO_ERROR_CONNECTION_REFUSED: return KELMARN_WEBVIEW_STATUS_CANNOT_CONNECT;
            case G_IO_ERROR_TIMED_OUT: return KELMARN_WEBVIEW_STATUS_TIMEOUT;
            case G_IO_ERROR_HOST_NOT_FOUND: return KELMARN_WEBVIEW_STATUS_HOST_NAME_NOT_RESOLVED;
            case G_IO_ERROR_HOST_UNREACHABLE:
            case G_IO_ERROR_NETWORK_UNREACHABLE: return KELMARN_WEBVIEW_STATUS_SERVER_UNREACHABLE;
            case G_IO_ERROR_CONNECTION_CLOSED: return KELMARN_WEBVIEW_STATUS_CONNECTION_RESET;
            case G_IO_ERROR_CANCELLED: return KELMARN_WEBVIEW_STATUS_OPERATION_CANCELED;
            default: return KELMARN_WEBVIEW_STATUS_UNEXPECTED_ERROR;
        }
    }
    if (error->domain == WEBKIT_NETWORK_ERROR) {
        switch (error->code) {
            case WEBKIT_NETWORK_ERROR_CANCELLED: return KELMARN_WEBVIEW_STATUS_OPERATION_CANCELED;
            case WEBKIT_NETWORK_ERROR_FILE_DOES_NOT_EXIST: return KELMARN_WEBVIEW_STATUS_SERVER_UNREACHABLE;
            case WEBKIT_NETWORK_ERROR_TRANSPORT: return KELMARN_WEBVIEW_STATUS_CANNOT_CONNECT;
            default: return KELMARN_WEBVIEW_STATUS_UNEXPECTED_ERROR;
        }
    }
    if (error->domain == WEBKIT_POLICY_ERROR) {
        // Restricted ports are refused before any connection is tried.
        if (error->code == WEBKIT_POLICY_ERROR_CANNOT_USE_RESTRICTED_PORT) return KELMARN_WEBVIEW_STATUS_CANNOT_CONNECT;
        return KELMARN_WEBVIEW_STATUS_UNEXPECTED_ERROR;
    }
    return KELMARN_WEBVIEW_STATUS_UNKNOWN;
}

}  // namespace

struct KelmarnWebView {
    KelmarnWebViewCallbacks callbacks{};
    GtkWidget* widget = nullptr;  // our own reference, kept until destroy
    WebKitWebContext* context = nullptr;
    WebKitUserContentManager* content = nullptr;
    GTlsDatabase* extraAuthorities = nullptr;
    std::string token;
    PageAddress ownPage;

    bool widgetGone = false;  // destroyed with its window; the object is still ours
    bool detached = false;
    bool destroyRequested = false;
    int callbackDepth = 0;

    bool loadFailed = false;
    int loadStatus = 0;
    unsigned hostNavigation = 0;  // counts the host's navigate and load_html calls
    unsigned loadNavigation = 0;  // the host navigation the current load belongs to
    std::string navigationUri;    // address of the host's last navigate call
    bool cancelRetried = false;
    std::string tlsRetryUri;      // load again once the failed load has finished
    GCancellable* pendingRetry = nullptr;
    std::set<std::string> trustedHosts;  // hosts accepted through the extra authorities

    bool usable() const { return !detached && !widgetGone; }
    WebKitWebView* webView() const { return WEBKIT_WEB_VIEW(widget); }
};

namespace {

void cancelRetry(KelmarnWebView* view) {
    view->tlsRetryUri.clear();
    if (!view->pendingRetry) return;
    g_cancellable_cancel(view->pendingRetry);
    g_object_unref(view->pendingRetry);
    view->pendingRetry = nullptr;
}

void detach(KelmarnWebView* view) {
    if (view->detached) return;
    view->detached = true;
    cancelRetry(view);
    g_signal_handlers_disconnect_by_data(view->widget, view);
    g_signal_handlers_disconnect_by_data(view->content, view);
    if (!view->widgetGone) gtk_widget_destroy(view->widget);
    g_object_unref(view->widget);
    g_object_unref(view->content);
    g_object_unref(view->context);
    if (view->extraAuthorities) g_object_unref(view->extraAuthorities);
}

// Runs one host callback; a callback may destroy the view, which then goes away here.
// Returns false when the view no longer exists.
template <class Call>
bool deliver(KelmarnWebView* view, Call call) {
    ++view->callbackDepth;
    call();
    --view->callbackDepth;
    if (view->callbackDepth == 0 && view->destroyRequested) {
        delete view;
        return false;
    }
    return !view->detached;
}

// Returns false when the view no longer exists.
bool logLine(KelmarnWebView* view, bool isError, const char* format, ...) G_GNUC_PRINTF(3, 4);
bool logLine(KelmarnWebView* view, bool isError, const char* format, ...) {
    if (!view->callbacks.log) return true;
    va_list args;
    va_start(args, format);
    gchar* text = g_strdup_vprintf(format, args);
    va_end(args);
    const bool alive = deliver(view, [&] { view->callbacks.log(view->callbacks.user_data, isError ? 1 : 0, text); });
    g_free(text);
    return alive;
}

// The window went and took the web view with it: nothing more comes from the page.
void onWidgetDestroyed(GtkWidget* widget, KelmarnWebView* view) {
    view->widgetGone = true;
    cancelRetry(view);
    g_signal_handlers_disconnect_by_data(widget, view);
}

void onScriptMessage(WebKitUserContentManager*, WebKitJavascriptResult* result, KelmarnWebView* view) {
    if (!view->usable()) return;
    JSCValue* value = webkit_javascript_result_get_js_value(result);
    if (!jsc_value_is_array(value)) return;
    JSCValue* tag = jsc_value_object_get_property_at_index(value, 0);
    JSCValue* payload = jsc_value_object_get_property_at_index(value, 1);
    bool fromShim = false;
    if (jsc_value_is_string(tag)) {
        gchar* text = jsc_value_to_string(tag);
        fromShim = view->token == text;
        g_free(text);
    }
    const char* pageUri = webkit_web_view_get_uri(view->webView());
    if (!fromShim || !samePage(view->ownPage, parseAddress(pageUri))) {
        logLine(view, true, "[Launcher] web view: baska bir sayfadan gelen mesaj yok sayildi (%s)",
                pageUri ? pageUri : "?");
    } else if (jsc_value_is_string(payload) && view->callbacks.message_received) {
        GBytes* bytes = jsc_value_to_string_as_bytes(payload);
        gsize size = 0;
        const char* data = static_cast<const char*>(g_bytes_get_data(bytes, &size));
        deliver(view, [&] { view->callbacks.message_received(view->callbacks.user_data, data ? data : "", size); });
        g_bytes_unref(bytes);
    }
    g_object_unref(tag);
    g_object_unref(payload);
}

// The view stays on the launcher's own page: any other address is refused. Links and
// user actions towards http or https addresses go to the host, which opens them in
// the user's browser; new windows are never opened here.
gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                        KelmarnWebView* view) {
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
        return FALSE;
    WebKitNavigationAction* action =
        webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    if (!uri) uri = "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && samePage(view->ownPage, parseAddress(uri))) {
        webkit_policy_decision_use(decision);
        return TRUE;
    }
    // Frames and scripts that navigate on their own are refused without a word; what
    // comes from a link, or a new window opened by the user, is handed on.
    const bool byUser = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                        (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION &&
                         webkit_navigation_action_is_user_gesture(action));
    std::string target = uri;
    webkit_policy_decision_ignore(decision);
    if (byUser && isWebAddress(target.c_str()) && view->callbacks.external_link) {
        deliver(view, [&] { view->callbacks.external_link(view->callbacks.user_data, target.c_str()); });
    } else {
        logLine(view, false, "[Launcher] web view: sayfa disina gidilmedi: %s", target.c_str());
    }
    return TRUE;
}

// window.open asks for a new view without a policy decision first; none is made.
GtkWidget* onCreate(WebKitWebView*, WebKitNavigationAction* action, KelmarnWebView* view) {
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri ? uri : "";
    if (webkit_navigation_action_is_user_gesture(action) && isWebAddress(target.c_str()) && view->callbacks.external_link)
        deliver(view, [&] { view->callbacks.external_link(view->callbacks.user_data, target.c_str()); });
    else
        logLine(view, false, "[Launcher] web view: yeni pencere acilmadi: %s", target.c_str());
    return nullptr;
}

gboolean onLoadFailed(WebKitWebView*, WebKitLoadEvent, char* uri, GError* error, KelmarnWebView* view) {
    view->loadFailed = true;
    view->loadStatus = statusForError(error);
    if (view->loadStatus != KELMARN_WEBVIEW_STATUS_OPERATION_CANCELED)
        logLine(view, true, "[Launcher] web view: yuklenemedi: %s (%s)", uri ? uri : "?",
                error ? error->message : "?");
    return TRUE;  // keep the current content instead of the engine's error page
}

// A certificate that the system does not trust may still come from one of the
// launcher's own authorities; then the host is trusted for this certificate and the
// page is loaded again once, after the failed load has finished.
gboolean onTlsErrors(WebKitWebView*, char* uri, GTlsCertificate* certificate, GTlsCertificateFlags errors,
                     KelmarnWebView* view) {
    view->loadFailed = true;
    view->loadStatus = KELMARN_WEBVIEW_STATUS_CERTIFICATE_IS_INVALID;
    GUri* parsed = uri ? g_uri_parse(uri, G_URI_FLAGS_PARSE_RELAXED, nullptr) : nullptr;
    const char* host = parsed ? g_uri_get_host(parsed) : nullptr;
    if (view->extraAuthorities && host && !view->trustedHosts.count(host)) {
        const int port = g_uri_get_port(parsed) > 0 ? g_uri_get_port(parsed) : 443;
        GSocketConnectable* identity = g_network_address_new(host, static_cast<guint16>(port));
        const GTlsCertificateFlags result = g_tls_database_verify_chain(
            view->extraAuthorities, certificate, G_TLS_DATABASE_PURPOSE_AUTHENTICATE_SERVER, identity, nullptr,
            G_TLS_DATABASE_VERIFY_NONE, nullptr, nullptr);
        g_object_unref(identity);
        if (result == 0) {
            view->trustedHosts.insert(host);
            webkit_web_context_allow_tls_certificate_for_host(view->context, certificate, host);
            view->tlsRetryUri = uri;
        }
    }
    if (view->tlsRetryUri.empty())
        logLine(view, true, "[Launcher] web view: sertifika kabul edilmedi: %s (0x%x)", uri ? uri : "?",
                static_cast<unsigned>(errors));
    if (parsed) g_uri_unref(parsed);
    return TRUE;
}

struct PendingRetry {
    KelmarnWebView* view;
    GCancellable* cancellable;
    std::string uri;
};

void onTrustSettled(GObject* source, GAsyncResult* result, gpointer data) {
    auto* retry = static_cast<PendingRetry*>(data);
    GList* items = webkit_website_data_manager_fetch_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
    g_list_free_full(items, reinterpret_cast<GDestroyNotify>(webkit_website_data_unref));
    if (!g_cancellable_is_cancelled(retry->cancellable)) {
        KelmarnWebView* view = retry->view;
        g_clear_object(&view->pendingRetry);
        webkit_web_view_load_uri(view->webView(), retry->uri.c_str());
    }
    g_object_unref(retry->cancellable);
    delete retry;
}

// Loads `uri` again after one round trip to the network process (a small data query):
// a new trust travels there on its own and must have arrived first, or the second
// attempt fails like the first.
void retryLoad(KelmarnWebView* view, const std::string& uri) {
    cancelRetry(view);
    view->pendingRetry = g_cancellable_new();
    auto* retry = new PendingRetry{view, G_CANCELLABLE(g_object_ref(view->pendingRetry)), uri};
    webkit_website_data_manager_fetch(webkit_web_context_get_website_data_manager(view->context),
                                      WEBKIT_WEBSITE_DATA_COOKIES, view->pendingRetry, onTrustSettled, retry);
}

void onLoadChanged(WebKitWebView* webView, WebKitLoadEvent event, KelmarnWebView* view) {
    if (event == WEBKIT_LOAD_STARTED) {
        view->loadFailed = false;
        view->loadStatus = 0;
        view->loadNavigation = view->hostNavigation;
        return;
    }
    if (event != WEBKIT_LOAD_FINISHED) return;
    if (!view->tlsRetryUri.empty()) {
        std::string uri;
        uri.swap(view->tlsRetryUri);
        retryLoad(view, uri);
        return;
    }
    // The engine now and then cancels the first load of a fresh view by itself; a load
    // that no later navigation of the host replaced is tried once more.
    if (view->loadFailed && view->loadStatus == KELMARN_WEBVIEW_STATUS_OPERATION_CANCELED &&
        view->loadNavigation == view->hostNavigation && !view->navigationUri.empty() && !view->cancelRetried) {
        view->cancelRetried = true;
        if (!logLine(view, false, "[Launcher] web view: yukleme iptal oldu, yeniden deneniyor: %s",
                     view->navigationUri.c_str()))
            return;
        retryLoad(view, view->navigationUri);
        return;
    }
    bool success = !view->loadFailed;
    int status = view->loadStatus;
    WebKitWebResource* resource = webkit_web_view_get_main_resource(webView);
    WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
    const char* uri = response ? webkit_uri_response_get_uri(response) : nullptr;
    const char* shown = webkit_web_view_get_uri(webView);
    if (success && uri && isWebAddress(uri) && webkit_uri_response_get_status_code(response) >= 400) {
        if (!logLine(view, true, "[Launcher] web view: %s HTTP %u dondu", uri,
                     webkit_uri_response_get_status_code(response)))
            return;
        success = false;
        status = KELMARN_WEBVIEW_STATUS_HTTP_ERROR;
    } else if (success && !samePage(view->ownPage, parseAddress(shown))) {
        // The engine refuses some addresses (blocked ports) by showing an empty page
        // instead of failing the load.
        if (!logLine(view, true, "[Launcher] web view: sayfa yerine %s acildi", shown ? shown : "?")) return;
        success = false;
        status = KELMARN_WEBVIEW_STATUS_UNEXPECTED_ERROR;
    }
    if (view->callbacks.navigation_completed) {
        deliver(view, [&] {
            view->callbacks.navigation_completed(view->callbacks.user_data, success ? 1 : 0, success ? 0 : status);
        });
    }
}

void onWebProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason, KelmarnWebView* view) {
    logLine(view, true, "[Launcher] web view: sayfa sureci bitti (neden %d)", static_cast<int>(reason));
}

}  // namespace

extern "C" {

int kelmarn_webview_api_version(void) { return KELMARN_WEBVIEW_API_VERSION; }

const char* kelmarn_webview_engine_version(void) {
    static char version[32];
    std::snprintf(version, sizeof version, "%u.%u.%u", webkit_get_major_version(), webkit_get_minor_version(),
                  webkit_get_micro_version());
    return version;
}

KelmarnWebView* kelmarn_webview_create(void* gtk_container, const char* user_data_folder, const char* extra_ca_file,
                                       const KelmarnWebViewCallbacks* callbacks) {
    auto* view = new KelmarnWebView;
    if (callbacks) view->callbacks = *callbacks;
    GtkWidget* container = static_cast<GtkWidget*>(gtk_container);
    if (!gdk_display_get_default() || !container || !GTK_IS_CONTAINER(container) ||
        (GTK_IS_BIN(container) && gtk_bin_get_child(GTK_BIN(container)))) {
        logLine(view, true, "[Launcher] web view: pencere kullanilamiyor");
        delete view;
        return nullptr;
    }
    if (extra_ca_file && *extra_ca_file) {
        GError* error = nullptr;
        view->extraAuthorities = g_tls_file_database_new(extra_ca_file, &error);
        if (!view->extraAuthorities) {
            logLine(view, true, "[Launcher] web view: CA dosyasi okunamadi: %s (%s)", extra_ca_file,
                    error ? error->message : "?");
            g_clear_error(&error);
        }
    }

    const std::string folder = user_data_folder && *user_data_folder ? user_data_folder : ".";
    const std::string cacheFolder = folder + "/Cache";
    if (g_mkdir_with_parents(folder.c_str(), 0700) != 0)
        logLine(view, true, "[Launcher] web view: veri klasoru yaratilamadi: %s", folder.c_str());
    WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
        "base-data-directory", folder.c_str(), "base-cache-directory", cacheFolder.c_str(), nullptr);
    view->context = webkit_web_context_new_with_website_data_manager(data);
    g_object_unref(data);

    gchar* token = g_uuid_string_random();
    view->token = token;
    g_free(token);
    std::string shim = kShimSource;
    replaceAll(shim, "@CHANNEL@", kChannel);
    replaceAll(shim, "@TOKEN@", view->token);
    view->content = webkit_user_content_manager_new();
    WebKitUserScript* script = webkit_user_script_new(shim.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
    webkit_user_content_manager_add_script(view->content, script);
    webkit_user_script_unref(script);
    webkit_user_content_manager_register_script_message_handler(view->content, kChannel);
    g_signal_connect(view->content, "script-message-received::kelmarnPageBridge", G_CALLBACK(onScriptMessage), view);

    WebKitSettings* settings = webkit_settings_new();
    // Software rendering draws the same page with less memory and CPU.
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
    view->widget = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", view->context, "user-content-manager",
                                           view->content, "settings", settings, nullptr));
    g_object_unref(settings);
    g_object_ref_sink(view->widget);

    g_signal_connect(view->widget, "destroy", G_CALLBACK(onWidgetDestroyed), view);
    g_signal_connect(view->widget, "decide-policy", G_CALLBACK(onDecidePolicy), view);
    g_signal_connect(view->widget, "create", G_CALLBACK(onCreate), view);
    g_signal_connect(view->widget, "load-changed", G_CALLBACK(onLoadChanged), view);
    g_signal_connect(view->widget, "load-failed", G_CALLBACK(onLoadFailed), view);
    g_signal_connect(view->widget, "load-failed-with-tls-errors", G_CALLBACK(onTlsErrors), view);
    g_signal_connect(view->widget, "web-process-terminated", G_CALLBACK(onWebProcessTerminated), view);

    gtk_container_add(GTK_CONTAINER(container), view->widget);
    gtk_widget_show(view->widget);
    return view;
}

int kelmarn_webview_navigate(KelmarnWebView* view, const char* uri) {
    if (!view || !view->usable() || !uri) return 0;
    const PageAddress address = parseAddress(uri);
    if (address.kind != PageAddress::File && address.kind != PageAddress::Web) return 0;
    cancelRetry(view);
    view->ownPage = address;
    ++view->hostNavigation;
    view->navigationUri = uri;
    view->cancelRetried = false;
    webkit_web_view_load_uri(view->webView(), uri);
    return 1;
}

int kelmarn_webview_load_html(KelmarnWebView* view, const char* html, const char* base_uri) {
    if (!view || !view->usable() || !html) return 0;
    const char* base = base_uri && *base_uri ? base_uri : "about:blank";
    const PageAddress address = parseAddress(base);
    if (address.kind == PageAddress::None) return 0;
    cancelRetry(view);
    view->ownPage = address;
    ++view->hostNavigation;
    view->navigationUri.clear();
    webkit_web_view_load_html(view->webView(), html, base);
    return 1;
}

int kelmarn_webview_post_message(KelmarnWebView* view, const char* text) {
    if (!view || !view->usable() || !text) return 0;
    const std::string script =
        "(function(w){if(w&&typeof w.__kelmarnHostMessage==='function')w.__kelmarnHostMessage(" +
        jsonStringLiteral(text) + ");})(window.chrome&&window.chrome.webview);";
    webkit_web_view_evaluate_javascript(view->webView(), script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
    return 1;
}

void kelmarn_webview_set_size(KelmarnWebView* view, int width, int height) {
    if (!view || !view->usable() || width <= 0 || height <= 0) return;
    gtk_widget_set_size_request(view->widget, width, height);
}

void kelmarn_webview_destroy(KelmarnWebView* view) {
    if (!view) return;
    detach(view);
    if (view->callbackDepth > 0)
        view->destroyRequested = true;
    else
        delete view;
}

}  // extern "C"
