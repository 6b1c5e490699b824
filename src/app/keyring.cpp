/*
 * Gives the page the keyring's state as a word, both when it asks and as an event once a late
 * service comes.
 */
#include "app/keyring.h"

#include "shell/app.h"
#include "shell/invoke.h"

namespace zvk::session {

std::string_view keyring_word(KeyringState state) {
  switch (state) {
    case KeyringState::Ready:
      return "ready";
    case KeyringState::Waiting:
      return "waiting";
    case KeyringState::Late:
      return "late";
    case KeyringState::Absent:
      return "absent";
  }
  return "ready";
}

void watch_keyring(App& app) {
  auto* watch = app.state().try_get<KeyringWatch>();
  if (!watch) return;
  // The callback refers to the application, so the application must outlive the watch's use of it.
  watch->start([&app] { app.emit_text("zvk:keyring", keyring_word(KeyringState::Late)); });
}

void keyring_state(Invocation& inv) {
  KeyringState state = KeyringState::Ready;
  if (inv.app) {
    if (auto* watch = inv.app->state().try_get<KeyringWatch>()) state = watch->state();
  }
  inv.responder.resolve(Json(std::string(keyring_word(state))));
}

}  // namespace zvk::session
