#pragma once
// The program's start-up hook: the steps of each subsystem in order.
#include "shell/app.h"
#include "shell/result.h"

namespace zvk {

// Runs once on the main thread when the event loop starts, before any command
// or window event reaches the program's own code.
Result<void> setup_app(App& app);

}  // namespace zvk
