/*
 * Checks an updated program and starts it in place of this one, handing over the single-instance
 * name on the session bus. The name is given up before the spawn and asked for again if the spawn
 * fails. Bus calls block with a timeout of 5 seconds and their outcome is ignored, so a start goes
 * ahead even without a bus.
 */
#include "platform/linux/restart.h"

#include <gio/gio.h>

#include <vector>

#include "platform/linux/desktop_entry.h"
#include "platform/linux/opener.h"

namespace zvk::platform {

namespace {

void call_bus(const char* method, GVariant* parameters) {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) {
    // The parameters arrive floating and the call below would consume them; with no bus they are
    // sunk and released here.
    g_variant_unref(g_variant_ref_sink(parameters));
    return;
  }
  GVariant* reply =
      g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
                                  parameters, nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
  if (reply) g_variant_unref(reply);
  g_object_unref(bus);
}

// The new program takes over the single-instance name at once; this process
// ends right after.
void release_instance_name(const std::string& identifier) {
  call_bus("ReleaseName", g_variant_new("(s)", identifier.c_str()));
}

// This process goes on: second launches must find it again.
void claim_instance_name(const std::string& identifier) {
  constexpr guint32 kDoNotQueue = 4;
  call_bus("RequestName", g_variant_new("(su)", identifier.c_str(), kDoNotQueue));
}

}  // namespace

Result<std::string> LinuxRestart::running_executable() { return platform::running_executable(); }

Result<void> LinuxRestart::check_starts(const std::string& program, std::chrono::milliseconds limit) {
  return run_to_end({program, "--version"}, limit);
}

Result<void> LinuxRestart::start_in_place(const std::string& program) {
  // Released first because the new program could otherwise find the name still held by this
  // process.
  release_instance_name(identifier_);
  auto started = spawn_for_user({program});
  if (!started) {
    claim_instance_name(identifier_);
    return make_error("the updated program cannot be started: " + started.error_text());
  }
  return {};
}

}  // namespace zvk::platform
