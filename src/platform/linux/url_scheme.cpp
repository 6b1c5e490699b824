/*
 * Makes one desktop entry the user's default handler for a list of URL schemes through GIO, and
 * reports an error if the entry is missing or a scheme could not be set.
 */
#include "platform/linux/url_scheme.h"

#include <gio/gdesktopappinfo.h>
#include <gio/gio.h>

namespace zvk::platform {

Result<void> set_default_scheme_handler(const std::string& desktop_entry_name,
                                        const std::vector<std::string>& schemes) {
  GDesktopAppInfo* info = g_desktop_app_info_new(desktop_entry_name.c_str());
  if (!info) return make_error("no desktop entry " + desktop_entry_name);
  std::string failure;
  // A failure does not end the loop, so the remaining schemes are still set; with several failures
  // the caller gets the last message.
  for (const auto& scheme : schemes) {
    // The scheme "tel", for example, gives the type "x-scheme-handler/tel".
    std::string type = "x-scheme-handler/" + scheme;
    GError* error = nullptr;
    // Writes the user's mimeapps.list ("Default Applications").
    if (!g_app_info_set_as_default_for_type(G_APP_INFO(info), type.c_str(), &error)) {
      failure = error ? error->message : "cannot set the handler of " + type;
      g_clear_error(&error);
    }
  }
  g_object_unref(info);
  if (!failure.empty()) return make_error(failure);
  return {};
}

}  // namespace zvk::platform
