// Launch at sign-in as an XDG autostart entry.
#include "platform/linux/autostart.h"

#include <glib.h>
#include <glib/gstdio.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/desktop_entry.h"
#include "platform/linux/paths.h"

namespace zvk::platform {

std::string XdgAutostart::path() const { return user_config_base() + "/autostart/" + identifier_ + ".desktop"; }

// Reads the entry afresh on each call. A missing file means off, while another load failure, such
// as a malformed file, is an error.
Result<bool> XdgAutostart::is_enabled() {
  std::string path = this->path();
  GKeyFile* file = g_key_file_new();
  GError* error = nullptr;
  bool loaded = g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, &error);
  if (!loaded) {
    bool missing = error && error->domain == G_FILE_ERROR && error->code == G_FILE_ERROR_NOENT;
    // Copied before the GError is freed, since the message belongs to it.
    std::string message = error ? error->message : "cannot read " + path;
    g_clear_error(&error);
    g_key_file_free(file);
    if (missing) return false;
    return make_error(message);
  }
  // An entry the desktop would skip does not start the program.
  auto flag = [&](const char* key, bool fallback) {
    GError* e = nullptr;
    gboolean value = g_key_file_get_boolean(file, G_KEY_FILE_DESKTOP_GROUP, key, &e);
    // An absent key and an unreadable value both set the error and take the fallback.
    if (e) {
      g_error_free(e);
      return fallback;
    }
    return value != FALSE;
  };
  // An entry with neither key counts as on; Hidden=true turns it off whatever the other key says.
  bool on = !flag(G_KEY_FILE_DESKTOP_KEY_HIDDEN, false) && flag("X-GNOME-Autostart-enabled", true);
  g_key_file_free(file);
  return on;
}

Result<void> XdgAutostart::set_enabled(bool enabled) {
  std::string path = this->path();
  if (enabled) {
    // Records where the program runs from now, so enabling again after a move rewrites the path.
    auto executable = running_executable();
    if (!executable) return executable.error();
    DesktopEntry entry;
    entry.identifier = identifier_;
    entry.name = name_;
    entry.exec_path = executable.value();
    entry.exec_args = autostart::kMinimizedArg;
    std::string text = desktop_entry_text(entry);
    // Must land in the desktop entry group, where is_enabled looks for it.
    text += "X-GNOME-Autostart-enabled=true\n";
    return write_file_replacing(path, text);
  }
  // A file that is already gone counts as success, so disabling twice is harmless.
  if (g_remove(path.c_str()) != 0 && errno != ENOENT) {
    return make_error("cannot remove " + path + ": " + std::strerror(errno));
  }
  return {};
}

}  // namespace zvk::platform
