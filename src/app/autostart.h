#pragma once
// Launch at sign-in: a registration that starts the program hidden
// ("--minimized") when the user signs in.
#include <string>

#include "shell/invoke.h"
#include "shell/result.h"

namespace zvk::autostart {

inline constexpr const char* kMinimizedArg = "--minimized";

// True when the registration exists and is switched on.
Result<bool> is_enabled();
// Writes (on) or removes (off) the registration; removing an absent one succeeds.
Result<void> set_enabled(bool enabled);
// Where the registration lives.
std::string registration_path();

}  // namespace zvk::autostart

namespace zvk {

// Each takes the invocation over and replies through it exactly once.
void app_version(Invocation& inv);
void autostart_get(Invocation& inv);
void autostart_set(Invocation& inv);

}  // namespace zvk
