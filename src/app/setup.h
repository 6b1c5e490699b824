#pragma once
// The program's start-up hook: the steps of each subsystem in order.
#include "base/result.h"
#include "downloads/state.h"
#include "shell/app.h"

namespace zvk {

// Runs once on the main thread when the event loop starts, before any command
// or window event reaches the program's own code.
Result<void> setup_app(App& app);

// The service as the downloads reach it: the configured address and
// certificate, and the session token as the page last set it.
downloads::Service downloads_service(App& app);

}  // namespace zvk
