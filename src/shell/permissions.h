#pragma once
// What the page may call of the shell's plug-in commands. Own commands are
// not subject to this table.
#include <span>
#include <string_view>

#include "shell/json.h"
#include "shell/result.h"

namespace zvk {

struct Grant {
  std::string_view command;
  std::string_view window;  // label pattern
  int scope;                // 0: unscoped; 1: the http/https URL scope
};

std::span<const Grant> page_grants();

struct CallOrigin {
  std::string_view window_label;
  // The call came from a page the application serves itself.
  bool local_page;
};

// Ok when the grant table allows this plug-in command from this origin with
// these arguments; otherwise the refusal text the page receives.
Result<void> check_plugin_command(std::string_view command, const CallOrigin& origin, const Json& args);

// True for "http://..." and "https://..." addresses (scheme case-insensitive).
bool url_in_open_scope(std::string_view url);

}  // namespace zvk
