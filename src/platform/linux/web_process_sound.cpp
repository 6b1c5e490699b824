/*
 * Keeps the latest sound settings and brings them to web processes in two ways: a starting process
 * gets them as initialization data, and running ones get a message from apply. Both ways need the
 * context that attach stores and connects to.
 */
#include "platform/linux/web_process_sound.h"

#include <webkit2/webkit2.h>

#include "platform/linux/desktop_entry.h"
#include "platform/linux/sound/settings_variant.h"

namespace zvk::platform {

std::string program_folder() {
  auto program = running_executable();
  if (!program) return {};
  gchar* folder = g_path_get_dirname(program.value().c_str());
  std::string out = folder;
  g_free(folder);
  return out;
}

void WebProcessSound::attach(void* web_context) {
  auto* context = WEBKIT_WEB_CONTEXT(web_context);
  context_ = context;
  webkit_web_context_set_web_extensions_directory(context, extension_folder_.c_str());
  // The handler reads settings_ when the signal fires, not when it is connected, so a process
  // started later gets the settings of that moment. It holds a plain this pointer, so the object
  // must outlive the context's signals.
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(+[](WebKitWebContext* context, gpointer self) {
                     const auto& settings = static_cast<WebProcessSound*>(self)->settings_;
                     webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                                    sound::settings_variant(settings));
                   }),
                   this);
}

void WebProcessSound::apply(const sound::Settings& settings) {
  // Stored before the context check, so settings applied ahead of attach still reach the first web
  // process.
  settings_ = settings;
  if (!context_) return;
  WebKitUserMessage* message = webkit_user_message_new(sound::kSettingsMessage, sound::settings_variant(settings));
  webkit_web_context_send_message_to_all_extensions(WEBKIT_WEB_CONTEXT(context_), message);
}

const std::shared_ptr<WebProcessSound>& web_process_sound() {
  // A program in /opt/app, for example, gets the folder /opt/app/lib/web-extension.
  static const auto sound = std::make_shared<WebProcessSound>(program_folder() + "/" + kWebExtensionFolder);
  return sound;
}

}  // namespace zvk::platform
