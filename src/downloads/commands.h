#pragma once
// The page's download commands and the downloads step of start-up.
#include <string>

#include "base/runtime.h"
#include "downloads/state.h"
#include "shell/app.h"
#include "shell/invoke.h"

namespace zvk {

// Each takes the invocation over and replies through it exactly once.
rt::Task<void> downloads_add(Invocation inv);
// Queues many tracks as one change: one save and one event for the batch.
rt::Task<void> downloads_add_many(Invocation inv);
rt::Task<void> downloads_list(Invocation inv);
rt::Task<void> downloads_jobs(Invocation inv);
rt::Task<void> downloads_cancel(Invocation inv);
rt::Task<void> downloads_remove(Invocation inv);

// The music folder, the store with interrupted jobs re-queued, the HTTP
// client, the start-up pump and the downloads state.
void setup_downloads(App& app, const std::string& data_dir, downloads::Service service);

}  // namespace zvk
