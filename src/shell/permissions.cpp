#include "shell/permissions.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace zvk {

namespace {
constexpr Grant kGrants[] = {
    {"plugin:event|emit", "main", 0},
    {"plugin:event|emit_to", "main", 0},
    {"plugin:event|listen", "main", 0},
    {"plugin:event|unlisten", "main", 0},
    {"plugin:opener|open_url", "main", 1},
    {"plugin:window|close", "main", 0},
    {"plugin:window|hide", "main", 0},
    {"plugin:window|minimize", "main", 0},
    {"plugin:window|start_dragging", "main", 0},
    {"plugin:window|toggle_maximize", "main", 0},
};

bool starts_with_nocase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  return std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
    return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
  });
}
}  // namespace

std::span<const Grant> page_grants() { return kGrants; }

bool url_in_open_scope(std::string_view url) {
  for (std::string_view prefix : {"https://", "http://"}) {
    if (starts_with_nocase(url, prefix) && url.size() > prefix.size()) return true;
  }
  return false;
}

Result<void> check_plugin_command(std::string_view command, const CallOrigin& origin, const Json& args) {
  const Grant* grant = nullptr;
  for (const auto& g : kGrants) {
    if (g.command == command) grant = &g;
  }
  std::string name(command);
  if (!grant) return make_error(name + " not allowed. Command not found");
  if (origin.window_label != grant->window) return make_error(name + " not allowed on window \"" +
                                                               std::string(origin.window_label) + "\"");
  if (!origin.local_page) return make_error(name + " not allowed from a remote page");
  if (grant->scope == 1) {
    const Json* url = args.is_object() && args.contains("url") ? &args["url"] : nullptr;
    if (!url || !url->is_string() || !url_in_open_scope(url->get<std::string>())) {
      return make_error("Not allowed to open url " + (url && url->is_string() ? url->get<std::string>() : ""));
    }
  }
  return {};
}

}  // namespace zvk
