/*
 * Takes links from a launch or an event to the page. A second launch does not handle its link
 * directly: on_second_instance emits kNewUrlEvent, whose payload handle_new_url_payload parses
 * again. That path and the links of the first command line meet in handle_deep_links, which alone
 * checks the page path and changes PendingLink.
 */
#include "app/deeplink/links.h"

#include "app/config.h"
#include "app/window.h"
#include "base/json.h"
#include "shell/app.h"

namespace zvk::deeplink {

void handle_deep_links(App& app, const std::vector<Url>& urls) {
  for (const auto& url : urls) {
    auto path = page_path(url);
    if (!path || check_page_path(*path) != PathCheck::Ok) continue;
    window::show_main_window(app);
    // Stored before the event goes out, so a page that answers it by taking the pending link finds
    // this path. The lock ends with this block, ahead of emit. Of several accepted links, the last
    // stays pending.
    if (auto* pending = app.state().try_get<PendingLink>()) {
      std::lock_guard lock(pending->mutex);
      pending->path = *path;
    }
    app.emit("zvk:navigate", Json(*path));
  }
}

std::vector<std::string> configured_schemes(const App& app) {
  std::vector<std::string> schemes;
  const Json& plugins = app.config().plugins;
  // A missing or mistyped level gives an empty list, and then no argument counts as a link.
  if (!plugins.is_object()) return schemes;
  auto link = plugins.find("deep-link");
  if (link == plugins.end() || !link->is_object()) return schemes;
  auto desktop = link->find("desktop");
  if (desktop == link->end() || !desktop->is_object()) return schemes;
  auto list = desktop->find("schemes");
  if (list == desktop->end() || !list->is_array()) return schemes;
  for (const auto& scheme : *list) {
    if (scheme.is_string()) schemes.push_back(scheme.get<std::string>());
  }
  return schemes;
}

namespace {

bool in_configured_scheme(const App& app, std::string_view text) {
  auto url = parse_url(text);
  if (!url) return false;
  for (const auto& scheme : configured_schemes(app)) {
    // parse_url lower-cases the scheme, so configured schemes must be in lower case to match.
    if (url->scheme == scheme) return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> current_links(const App& app) {
  std::vector<std::string> links;
  const auto& args = app.args();
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (in_configured_scheme(app, args[i])) links.push_back(args[i]);
  }
  return links;
}

void handle_new_url_payload(App& app, const std::string& payload) {
  Json list = Json::parse(payload, nullptr, false);
  if (!list.is_array()) return;
  // Collected in full before any is handled, so a bad last entry also stops the good ones before
  // it.
  std::vector<Url> urls;
  for (const auto& item : list) {
    if (!item.is_string()) return;
    auto url = parse_url(item.get<std::string>());
    if (!url) return;
    urls.push_back(std::move(*url));
  }
  handle_deep_links(app, urls);
}

void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& /*cwd*/) {
  if (args.size() == 2 && in_configured_scheme(app, args[1])) {
    app.emit(kNewUrlEvent, Json::array({args[1]}));
  }
  window::show_main_window(app);
}

}  // namespace zvk::deeplink
