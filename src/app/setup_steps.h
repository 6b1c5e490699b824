#pragma once
// The steps of the setup hook that belong to other modules, in hook order.
#include <string>

#include "shell/app.h"
#include "shell/result.h"

namespace zvk {

// The music folder, the store with interrupted jobs re-queued, the HTTP
// client, the start-up pump and the downloads state.
void setup_downloads(App& app, const std::string& data_dir);
// The presence channel, the Discord state and its task.
void setup_discord(App& app);
// The system media controls of the main window.
void create_media_controls(App& app);
// Links given at start, the new-link listener and the scheme registration.
void setup_deep_links(App& app);
// The tray menu and icon; the only step whose failure stops start-up.
Result<void> build_tray(App& app);

}  // namespace zvk
