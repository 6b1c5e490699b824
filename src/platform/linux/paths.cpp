/*
 * Works out the user's base folders and changes the environment that child processes inherit,
 * while remembering what the user had there. The old values are kept in function-local statics,
 * from which the getters hand them back to the code that starts programs for the user. The changes
 * go through setenv on this process, so they reach only children started afterwards.
 */
#include "platform/linux/paths.h"

#include <glib.h>

#include <cstdlib>

namespace zvk::platform {

namespace {
std::string& saved_bus_address() {
  static std::string address;
  return address;
}

// A variable of the user's that this process sets for its children: the
// user's own value (nullopt: unset), taken before the first change.
struct SavedVariable {
  const char* name;
  // Tells whether `given` has been captured; before that, a nullopt there says nothing about the
  // user's setting.
  bool tuned = false;
  std::optional<std::string> given;

  // Sets the variable to `ours`, followed by the user's value when there is one.
  void put_before_users(const std::string& ours) {
    // Captured once, so repeated calls do not pile up: with /u from the user, adding /a and then
    // /b gives /b:/u, not /b:/a:/u.
    if (!tuned) {
      const char* value = std::getenv(name);
      if (value) given = value;
      tuned = true;
    }
    std::string out = ours;
    if (given && !given->empty()) out += ":" + *given;
    setenv(name, out.c_str(), 1);
  }

  std::optional<std::string> users() const {
    if (tuned) return given;
    // Until the first change the live environment still holds the user's value.
    const char* value = std::getenv(name);
    return value ? std::optional<std::string>(value) : std::nullopt;
  }
};

SavedVariable& saved_tunables() {
  static SavedVariable saved{"GLIBC_TUNABLES"};
  return saved;
}

SavedVariable& saved_plugin_path() {
  static SavedVariable saved{"GST_PLUGIN_PATH"};
  return saved;
}
}  // namespace

std::string xdg_base_dir(const char* value, std::string_view home, std::string_view fallback) {
  // A null, empty or relative value fails this test: "data" with home /home/u and fallback /.cache
  // gives /home/u/.cache.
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
  // Call this once: a second run would save "disabled:" as the user's address.
  saved_bus_address() = address ? address : "";
  setenv("DBUS_SESSION_BUS_ADDRESS", "disabled:", 1);
}

const std::string& user_session_bus_address() { return saved_bus_address(); }

void tune_child_allocators(int mmap_threshold) {
  saved_tunables().put_before_users("glibc.malloc.arena_max=2:glibc.malloc.mmap_threshold=" +
                                    std::to_string(mmap_threshold));
}

std::optional<std::string> user_allocator_tunables() { return saved_tunables().users(); }

void add_child_plugin_path(const std::string& dir) { saved_plugin_path().put_before_users(dir); }

std::optional<std::string> user_plugin_path() { return saved_plugin_path().users(); }

}  // namespace zvk::platform
