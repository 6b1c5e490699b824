// The program's extension of its web processes: it takes the sound settings
// the program gives each new web process and sends at every change, and
// publishes them to the audio sinks of that process.
#include <webkit2/webkit-web-extension.h>

#include "platform/linux/sound/published.h"
#include "platform/linux/sound/settings_variant.h"

namespace {

void take(GVariant* value) {
  if (auto settings = zvk::sound::settings_from_variant(value)) zvk::sound::publish(*settings);
}

gboolean on_message(WebKitWebExtension*, WebKitUserMessage* message, gpointer) {
  if (g_strcmp0(webkit_user_message_get_name(message), zvk::sound::kSettingsMessage) != 0) return FALSE;
  take(webkit_user_message_get_parameters(message));
  return TRUE;
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(WebKitWebExtension* extension,
                                                                               const GVariant* data) {
  take(const_cast<GVariant*>(data));
  g_signal_connect(extension, "user-message-received", G_CALLBACK(on_message), nullptr);
}
