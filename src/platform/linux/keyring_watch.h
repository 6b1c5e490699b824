#pragma once
// Watches the session bus for the Secret Service's name ("org.freedesktop.secrets") from the
// start for `wait`: a name that has an owner at once is ready; one that gets an owner in time
// came late; after that the watch ends and the service counts as absent for the run.
#include <chrono>
#include <memory>

#include "app/keyring.h"

namespace zvk::platform {

inline constexpr std::chrono::seconds kKeyringWait{120};

std::shared_ptr<session::KeyringWatch> make_keyring_watch(std::chrono::seconds wait = kKeyringWait);

}  // namespace zvk::platform
