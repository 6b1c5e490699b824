/*
 * Loads the page's capability table once and checks plug-in calls against it. A call must pass, in
 * this order, the command's grant, the window label, the local page rule and, where the grant
 * lists URL patterns, a match of its "url" argument. The first check that fails supplies the
 * refusal text.
 */
#include "shell/permissions.h"

#include <algorithm>

#include "base/text.h"

namespace zvk {

std::string_view capabilities_json();

const Capability& page_capability() {
  // Built on the first call and shared from then on. Malformed text or a missing required key
  // throws here; only "allow" may be absent.
  static const Capability capability = [] {
    Capability c;
    Json doc = Json::parse(capabilities_json());
    c.windows = doc.at("windows").get<std::vector<std::string>>();
    c.local_only = doc.at("local").get<bool>();
    for (const auto& g : doc.at("grants")) {
      Grant grant{g.at("command").get<std::string>(), {}};
      if (g.contains("allow")) {
        for (const auto& entry : g["allow"]) grant.allowed_urls.push_back(entry.at("url").get<std::string>());
      }
      c.grants.push_back(std::move(grant));
    }
    return c;
  }();
  return capability;
}

namespace {
// A '*' stands for any run of characters, the empty one and slashes included; other pattern
// characters must match exactly.
bool glob(std::string_view text, std::string_view pattern) {
  if (pattern.empty()) return text.empty();
  if (pattern.front() == '*') {
    for (size_t i = 0; i <= text.size(); ++i) {
      if (glob(text.substr(i), pattern.substr(1))) return true;
    }
    return false;
  }
  return !text.empty() && text.front() == pattern.front() && glob(text.substr(1), pattern.substr(1));
}
}  // namespace

bool url_matches_scope(std::string_view url, std::string_view pattern) {
  auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  std::string normal = base::lower_ascii(url.substr(0, colon));
  normal += url.substr(colon);
  return glob(normal, pattern);
}

Result<void> check_plugin_command(std::string_view command, const CallOrigin& origin, const Json& args) {
  const Capability& cap = page_capability();
  std::string name(command);
  auto grant = std::find_if(cap.grants.begin(), cap.grants.end(), [&](const Grant& g) { return g.command == command; });
  if (grant == cap.grants.end()) return make_error(name + " not allowed. Command not found");
  if (std::find(cap.windows.begin(), cap.windows.end(), origin.window_label) == cap.windows.end()) {
    return make_error(name + " not allowed on window \"" + std::string(origin.window_label) + "\"");
  }
  if (cap.local_only && !origin.local_page) return make_error(name + " not allowed from a remote page");
  if (!grant->allowed_urls.empty()) {
    std::string url;
    // A missing or non-string argument leaves the URL empty; having no colon, it matches no
    // pattern and the call is refused.
    if (args.is_object() && args.contains("url") && args["url"].is_string()) url = args["url"].get<std::string>();
    bool allowed = std::any_of(grant->allowed_urls.begin(), grant->allowed_urls.end(),
                               [&](const std::string& pattern) { return url_matches_scope(url, pattern); });
    if (!allowed) return make_error("Not allowed to open url " + url);
  }
  return {};
}

}  // namespace zvk
