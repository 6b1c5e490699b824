/*
 * Connects the tray icon with the program. build_tray copies the menu model into a TraySpec for
 * the registered TrayFactory, and a click comes back by item id to on_tray_menu_event, which shows
 * the window, passes a media command to the page or starts the orderly quit. That quit asks the
 * page first and leaves a timed exit behind it.
 */
#include "app/tray.h"

#include "app/config.h"
#include "app/desktop.h"
#include "app/quitting.h"
#include "app/window.h"
#include "shell/app.h"

namespace zvk::tray {

const std::vector<MenuEntry>& menu_entries() {
  static const std::vector<MenuEntry> entries = {
      {"open", "Открыть ZVK"}, {"toggle", "Пауза / продолжить"}, {"next", "Следующий трек"},
      {"", "", true},          {"quit", "Выйти из ZVK"},
  };
  return entries;
}

// The raw pointer is used after the sleep of 2500 ms, so the App must outlive the wait.
rt::Task<void> exit_fallback_task(App* app) {
  co_await rt::sleep_for(kExitFallback);
  app->exit(0);
}

void on_tray_menu_event(App& app, std::string_view id) {
  if (id == "open") {
    window::show_main_window(app);
  } else if (id == "toggle" || id == "next") {
    app.emit_text("zvk:media", id);
  } else if (id == "quit") {
    quit(app);
  }
}

void quit(App& app) {
  if (auto* quitting = app.state().try_get<Quitting>()) quitting->value.exchange(true);
  app.emit("zvk:quit-request", nullptr);
  rt::spawn_task(exit_fallback_task(&app));
  app.begin_quit();
}

void on_tray_icon_event(App& app, IconEvent event) {
  if (event == IconEvent::DoubleClick) window::show_main_window(app);
}

}  // namespace zvk::tray

namespace zvk {

Result<void> build_tray(App& app) {
  auto* factory = app.state().try_get<TrayFactory>();
  if (!factory) return make_error("no tray on this desktop");
  TraySpec spec;
  spec.id = std::string(tray::kTrayId);
  spec.title = std::string(tray::kTooltip);
  auto* desktop = app.state().try_get<DesktopIntegration>();
  // Without a desktop integration or a brand icon, both icon fields stay unset.
  if (auto icon = desktop ? desktop->brand_icon(app.config().assets) : std::nullopt) {
    spec.icon_dir = icon->dir;
    spec.icon_name = icon->name;
  }
  for (const auto& entry : tray::menu_entries()) spec.items.push_back({entry.id, entry.text, entry.separator});
  // The indicator protocol has no double click; its secondary activation
  // (a middle click in most panels) is the nearest and opens the window.
  spec.secondary_activate_id = "open";
  // The handler keeps a reference, so the App must outlive the tray.
  spec.on_menu = [&app](const std::string& id) { tray::on_tray_menu_event(app, id); };
  return factory->create_tray(std::move(spec));
}

}  // namespace zvk
