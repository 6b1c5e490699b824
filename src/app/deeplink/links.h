#pragma once
// Links in the zvk scheme: a link given at start, by a second launch or by
// the desktop becomes a page path of the web interface (app/deeplink/url.h),
// shown to the page and kept pending until the page takes it.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/deeplink/url.h"

namespace zvk {
class App;
}

namespace zvk::deeplink {

// A page path waiting for the page to take it.
struct PendingLink {
  std::mutex mutex;
  std::optional<std::string> path;
};

// For each accepted URL in order: show the main window, make its path the
// pending one, send "zvk:navigate". Rejected URLs are skipped silently.
void handle_deep_links(App& app, const std::vector<Url>& urls);

// The running instance's side of a second launch. The arguments are a link
// only when they are the program path followed by exactly one URL in a
// configured scheme; the window is shown either way.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

// The schemes the configuration lets the program handle ("zvk").
std::vector<std::string> configured_schemes(const App& app);

// The links this launch's command line carried: every argument after the
// program path that is a URL in a configured scheme (a start from the
// autostart entry may add "--minimized" beside the link).
std::vector<std::string> current_links(const App& app);

// The event that carries new links to the listener, as a JSON list of texts.
inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// Hands a JSON list of URL texts to handle_deep_links; a payload that is not
// such a list, or holds a text that is no URL, is dropped as a whole.
void handle_new_url_payload(App& app, const std::string& payload);

}  // namespace zvk::deeplink
