#include "platform/linux/paths.h"

#include <glib.h>

#include <cstdlib>

namespace zvk::platform {

namespace {
std::string& saved_bus_address() {
  static std::string address;
  return address;
}
}  // namespace

std::string config_dir(std::string_view identifier) {
  const char* base = g_get_user_config_dir();
  if (!base || !*base) return ".";
  return std::string(base) + "/" + std::string(identifier);
}

std::string data_dir(std::string_view identifier) {
  const char* base = g_get_user_data_dir();
  if (!base || !*base) return ".";
  return std::string(base) + "/" + std::string(identifier);
}

void hide_session_bus_from_children() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  saved_bus_address() = address ? address : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

const std::string& user_session_bus_address() { return saved_bus_address(); }

}  // namespace zvk::platform
