#pragma once
// Launch at sign-in: a registration that starts the program hidden
// ("--minimized") when the user signs in.
#include <string>

#include "base/result.h"
#include "shell/invoke.h"

namespace zvk::autostart {

inline constexpr const char* kMinimizedArg = "--minimized";

// The desktop's registration of the program; the platform layer registers
// one on the application at start.
class Registration {
 public:
  virtual ~Registration() = default;
  // True when the registration exists and is switched on.
  virtual Result<bool> is_enabled() = 0;
  // Writes (on) or removes (off) the registration; removing an absent one
  // succeeds.
  virtual Result<void> set_enabled(bool enabled) = 0;
  // Where the registration lives.
  virtual std::string path() const = 0;
};

}  // namespace zvk::autostart

namespace zvk {

// Each takes the invocation over and replies through it exactly once.
void app_version(Invocation& inv);
void autostart_get(Invocation& inv);
void autostart_set(Invocation& inv);

}  // namespace zvk
