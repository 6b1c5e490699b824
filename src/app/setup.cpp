#include "app/setup.h"

#include "app/deeplink/setup.h"
#include "app/desktop.h"
#include "app/kept_values.h"
#include "app/keyring.h"
#include "app/play_queue.h"
#include "app/session.h"
#include "app/tray.h"
#include "app/update/updater.h"
#include "app/window.h"
#include "downloads/commands.h"
#include "now_playing/discord/connection.h"
#include "now_playing/media_controls.h"
#include "shell/config.h"

namespace zvk {

Result<void> setup_app(App& app) {
  // The data folder ("." when the user's data folder cannot be named) with
  // the downloads: music folder, store, HTTP client, pump and shared state.
  auto* desktop = app.state().try_get<DesktopIntegration>();
  const std::string data_dir = desktop ? desktop->data_dir() : std::string(".");
  setup_downloads(app, data_dir, downloads_service(app));
  // The play queue and the page's saved values it hands over, kept in the same folder.
  const std::filesystem::path folder = data_dir.empty() ? std::filesystem::path(".") : std::filesystem::path(data_dir);
  play_queue::setup_play_queue(app, folder);
  kept_values::setup_kept_values(app, folder);

  // What an update that a kill ended left beside the program. Only the
  // first instance gets here, so no running update loses its files.
  if (auto* restart = app.state().try_get<updater::Restart>()) {
    if (auto program = restart->running_executable()) {
      rt::post_blocking([path = std::move(program.value())] { updater::remove_leftovers(path); });
    }
  }

  // The presence channel, the Discord state and its task.
  setup_discord(app);

  // A secret service missing now is waited for a while: it may start after us at sign-in.
  session::watch_keyring(app);

  if (MainWindow* window = app.main_window()) {
    if (auto* tuning = app.state().try_get<WebViewTuning>()) {
      window->run_on_webview([tuning](void* view) { tuning->tune(view); });
    }
    // The desktop's view of the program (its launcher entry, matched to the
    // window by its class), then the window's media controls.
    if (desktop) (void)desktop->write_launcher_entry();
    create_media_controls(app);
  }

  setup_deep_links(app);

  // Started at sign-in: stay in the tray. A link handled above has shown the
  // window; this hides it again.
  for (const std::string& arg : app.args()) {
    if (arg == "--minimized") {
      window::hide_main_window(app);
      break;
    }
  }

  return build_tray(app);
}

downloads::Service downloads_service(App& app) {
  return {app.config().api_base, app.config().ca_file, [&app] { return session::current_token(app); }};
}

}  // namespace zvk
