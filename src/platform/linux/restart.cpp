#include "platform/linux/restart.h"

#include <gio/gio.h>

#include <vector>

#include "platform/linux/desktop_entry.h"
#include "platform/linux/opener.h"

namespace zvk::platform {

namespace {

// The new program takes over the single-instance name at once; this process
// ends right after.
void release_instance_name(const std::string& identifier) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
      g_variant_new("(s)", identifier.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  g_object_unref(bus);
}

}  // namespace

Result<std::string> LinuxRestart::running_executable() { return platform::running_executable(); }

Result<void> LinuxRestart::start_in_place(const std::string& program) {
  release_instance_name(identifier_);
  auto started = spawn_for_user({program});
  if (!started) return make_error("the updated program cannot be started: " + started.error_text());
  return {};
}

}  // namespace zvk::platform
