#pragma once
// The program's start-up hook: the steps of each subsystem in order.
#include "base/result.h"
#include "shell/app.h"

namespace zvk {

// Runs once on the main thread when the event loop starts, before any command
// or window event reaches the program's own code.
Result<void> setup_app(App& app);

}  // namespace zvk
