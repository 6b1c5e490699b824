#include "platform/linux/paths.h"

#include <glib.h>

#include <cstdlib>

namespace zvk::platform {

namespace {
std::string& saved_bus_address() {
  static std::string address;
  return address;
}

struct SavedVariable {
  bool tuned = false;
  std::optional<std::string> given;
};

SavedVariable& saved_tunables() {
  static SavedVariable saved;
  return saved;
}

SavedVariable& saved_plugin_path() {
  static SavedVariable saved;
  return saved;
}
}  // namespace

std::string xdg_base_dir(const char* value, std::string_view home, std::string_view fallback) {
  if (value && value[0] == '/') return value;
  if (!home.starts_with('/')) return {};
  return std::string(home) + std::string(fallback);
}

namespace {
std::string user_base(const char* variable, std::string_view fallback) {
  const char* home = g_get_home_dir();
  return xdg_base_dir(std::getenv(variable), home ? home : "", fallback);
}
}  // namespace

std::string user_data_base() { return user_base("XDG_DATA_HOME", "/.local/share"); }
std::string user_config_base() { return user_base("XDG_CONFIG_HOME", "/.config"); }
std::string user_cache_base() { return user_base("XDG_CACHE_HOME", "/.cache"); }

std::string config_dir(std::string_view identifier) {
  std::string base = user_config_base();
  if (base.empty()) return ".";
  return base + "/" + std::string(identifier);
}

std::string data_dir(std::string_view identifier) {
  std::string base = user_data_base();
  if (base.empty()) return ".";
  return base + "/" + std::string(identifier);
}

void hide_session_bus_from_children() {
  const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  saved_bus_address() = address ? address : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

const std::string& user_session_bus_address() { return saved_bus_address(); }

void tune_child_allocators(int mmap_threshold) {
  SavedVariable& saved = saved_tunables();
  if (!saved.tuned) {
    const char* given = std::getenv("GLIBC_TUNABLES");
    if (given) saved.given = given;
    saved.tuned = true;
  }
  std::string tunables = "glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=" + std::to_string(mmap_threshold);
  if (saved.given && !saved.given->empty()) tunables += ":" + *saved.given;
  setenv("GLIBC_TUNABLES", tunables.c_str(), 1);
}

std::optional<std::string> user_allocator_tunables() {
  if (saved_tunables().tuned) return saved_tunables().given;
  const char* given = std::getenv("GLIBC_TUNABLES");
  return given ? std::optional<std::string>(given) : std::nullopt;
}

void add_child_plugin_path(const std::string& dir) {
  SavedVariable& saved = saved_plugin_path();
  if (!saved.tuned) {
    const char* given = std::getenv("GST_PLUGIN_PATH");
    if (given) saved.given = given;
    saved.tuned = true;
  }
  std::string path = dir;
  if (saved.given && !saved.given->empty()) path += ":" + *saved.given;
  setenv("GST_PLUGIN_PATH", path.c_str(), 1);
}

std::optional<std::string> user_plugin_path() {
  if (saved_plugin_path().tuned) return saved_plugin_path().given;
  const char* given = std::getenv("GST_PLUGIN_PATH");
  return given ? std::optional<std::string>(given) : std::nullopt;
}

}  // namespace zvk::platform
