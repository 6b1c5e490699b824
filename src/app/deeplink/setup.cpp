// The deep-link steps of start-up: the new-link listener, the links this
// launch carried, and the scheme registration with the desktop.
#include "app/deeplink/setup.h"
#include "app/config.h"
#include "app/deeplink/links.h"
#include "app/desktop.h"

namespace zvk {

namespace {

// Written at every start so that the entry follows the program when it moves.
void register_schemes(App& app) {
  auto* desktop = app.state().try_get<DesktopIntegration>();
  if (!desktop) return;
  // The entry names the brand icon when it is on disk.
  (void)desktop->brand_icon(app.config().assets);
  auto entry = desktop->write_launcher_entry();
  if (!entry) return;
  (void)desktop->set_default_scheme_handler(entry.value(), deeplink::configured_schemes(app));
}

}  // namespace

void setup_deep_links(App& app) {
  app.listen(std::string(deeplink::kNewUrlEvent),
             [&app](const std::string& payload) { deeplink::handle_new_url_payload(app, payload); });

  std::vector<deeplink::Url> urls;
  for (const auto& text : deeplink::current_links(app)) {
    if (auto url = deeplink::parse_url(text)) urls.push_back(std::move(*url));
  }
  if (!urls.empty()) deeplink::handle_deep_links(app, urls);

  register_schemes(app);
}

}  // namespace zvk
