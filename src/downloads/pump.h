#pragma once
// The download queue: at most three jobs run at once, the rest wait in order.
#include <memory>

#include "base/runtime.h"
#include "downloads/state.h"
#include "shell/app.h"

namespace zvk::downloads {

// Starts queued jobs while fewer than three run (none once the program is
// quitting), then emits the event. The caller holds the mutex.
void pump_download_queue(App& app, const std::shared_ptr<Downloads>& downloads);
rt::Task<void> resume_downloads_task(App& app, std::shared_ptr<Downloads> downloads);

}  // namespace zvk::downloads
