#pragma once
// What the page may call of the shell's plug-in commands, from
// config/capabilities.json. Own commands are not subject to this table.
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "base/result.h"

namespace zvk {

struct Grant {
  std::string command;
  // URL patterns an "url" argument must match; empty for unscoped commands.
  std::vector<std::string> allowed_urls;
};

struct Capability {
  std::vector<std::string> windows;
  bool local_only = true;
  std::vector<Grant> grants;
};

const Capability& page_capability();

struct CallOrigin {
  std::string_view window_label;
  // The call came from a page the application serves itself.
  bool local_page;
};

// Ok when the grants allow this plug-in command from this origin with these
// arguments; otherwise the refusal text the page receives.
Result<void> check_plugin_command(std::string_view command, const CallOrigin& origin, const Json& args);

// Glob match of a URL against a scope pattern ("https://*"); the scheme is
// compared without case.
bool url_matches_scope(std::string_view url, std::string_view pattern);

}  // namespace zvk
