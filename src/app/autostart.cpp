// `autostart_get`, `autostart_set` and `app_version`.
#include "app/autostart.h"

#include "app/config.h"
#include "shell/app.h"

namespace zvk {

void autostart_get(Invocation& inv) {
  auto app = invoke_app_handle(inv);
  if (!app) return inv.responder.reject(app.error_text());
  auto enabled = autostart::is_enabled();
  // A registration that cannot be read counts as absent.
  inv.responder.resolve(enabled.ok() && enabled.value());
}

void autostart_set(Invocation& inv) {
  auto app = invoke_app_handle(inv);
  if (!app) return inv.responder.reject(app.error_text());
  auto enabled = command_bool_arg(inv, "enabled");
  if (!enabled) return inv.responder.reject(enabled.error_text());
  inv.responder.reply(autostart::set_enabled(*enabled));
}

void app_version(Invocation& inv) {
  auto app = invoke_app_handle(inv);
  if (!app) return inv.responder.reject(app.error_text());
  inv.responder.resolve((*app)->config().version);
}

}  // namespace zvk
