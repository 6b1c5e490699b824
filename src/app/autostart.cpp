// `autostart_get`, `autostart_set` and `app_version`.
#include "app/autostart.h"

#include "app/config.h"
#include "shell/app.h"
#include "shell/read_args.h"

namespace zvk {

void autostart_get(Invocation& inv) {
  auto args = read_args(inv, invoke_app_handle(inv), state_arg<autostart::Registration>(inv));
  if (!args) return;
  // Tuple positions follow the order of the readers given to read_args: 0 is the app handle, 1 the
  // registration.
  auto enabled = std::get<1>(*args)->is_enabled();
  // A registration that cannot be read counts as absent.
  inv.responder.resolve(enabled.ok() && enabled.value());
}

void autostart_set(Invocation& inv) {
  auto args =
      read_args(inv, invoke_app_handle(inv), command_bool_arg(inv, "enabled"), state_arg<autostart::Registration>(inv));
  if (!args) return;
  auto [app, enabled, registration] = *args;
  // The whole Result goes to the responder, so a failed write stays an error here, while
  // autostart_get folds a failed read into false.
  inv.responder.reply(registration->set_enabled(enabled));
}

void app_version(Invocation& inv) {
  auto args = read_args(inv, invoke_app_handle(inv));
  if (!args) return;
  inv.responder.resolve(std::get<0>(*args)->config().version);
}

}  // namespace zvk
