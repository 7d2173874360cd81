/*
 * Opens a URL with the desktop's default handler through GIO, reporting only whether the launch
 * succeeded and discarding the error details.
 */
#include "Platform/Shell.h"

#include <gio/gio.h>

namespace kelmarn::platform {

bool openUrlInBrowser(const std::string& url) {
    GError* error = nullptr;
    const gboolean ok = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &error);
    if (error) g_error_free(error);
    return ok == TRUE;
}

}  // namespace kelmarn::platform
