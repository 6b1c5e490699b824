/*
 * Sorts main frame navigations: the program's own pages first, then the inline frame document,
 * then the addresses the opener grant covers, with refusal for the rest. The scope comes from the
 * same capability table that check_plugin_command uses.
 */
#include "shell/page_origin.h"

#include <algorithm>

#include "shell/permissions.h"

namespace zvk {

namespace {

// The addresses the page may hand to the opener itself: its grant's scope.
bool opener_takes(std::string_view uri) {
  const auto& grants = page_capability().grants;
  auto opener = std::find_if(grants.begin(), grants.end(),
                             [](const Grant& grant) { return grant.command == "plugin:opener|open_url"; });
  if (opener == grants.end()) return false;
  // A grant without patterns matches nothing here.
  return std::any_of(opener->allowed_urls.begin(), opener->allowed_urls.end(),
                     [&](const std::string& pattern) { return url_matches_scope(uri, pattern); });
}

}  // namespace

bool is_app_page(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

Navigation main_frame_navigation(std::string_view uri, bool by_script) {
  if (is_app_page(uri)) return Navigation::Allow;
  if (uri == kInlineFrameDocument) return by_script ? Navigation::Allow : Navigation::Refuse;
  return opener_takes(uri) ? Navigation::OpenOutside : Navigation::Refuse;
}

}  // namespace zvk
