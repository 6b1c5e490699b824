#include "app/tray.h"

#include "app/quitting.h"
#include "app/window.h"
#include "platform/linux/brand_icon.h"
#include "platform/linux/tray.h"
#include "shell/app.h"

namespace zvk::tray {

const std::vector<MenuEntry>& menu_entries() {
  static const std::vector<MenuEntry> entries = {
      {"open", "Открыть ZVK"}, {"toggle", "Пауза / продолжить"}, {"next", "Следующий трек"},
      {"", "", true},          {"quit", "Выйти из ZVK"},
  };
  return entries;
}

rt::Task<void> exit_fallback_task(App* app) {
  co_await rt::sleep_for(kExitFallback);
  app->exit(0);
}

void on_tray_menu_event(App& app, std::string_view id) {
  if (id == "open") {
    webview::show_main_window(app);
  } else if (id == "toggle" || id == "next") {
    app.emit_text("zvk:media", id);
  } else if (id == "quit") {
    if (auto* quitting = app.state().try_get<Quitting>()) quitting->value.exchange(true);
    app.emit("zvk:quit-request", nullptr);
    rt::spawn_task(exit_fallback_task(&app));
  }
}

void on_tray_icon_event(App& app, IconEvent event) {
  if (event == IconEvent::DoubleClick) webview::show_main_window(app);
}

}  // namespace zvk::tray

namespace zvk {

Result<void> build_tray(App& app) {
  platform::TraySpec spec;
  spec.id = std::string(tray::kTrayId);
  spec.title = std::string(tray::kTooltip);
  if (auto dir = platform::brand_icon_dir(app.config())) {
    spec.icon_dir = *dir;
    spec.icon_name = platform::kBrandIconName;
  }
  for (const auto& entry : tray::menu_entries()) spec.items.push_back({entry.id, entry.text, entry.separator});
  // The indicator protocol has no double click; its secondary activation
  // (a middle click in most panels) is the nearest and opens the window.
  spec.secondary_activate_id = "open";
  spec.on_menu = [&app](const std::string& id) { tray::on_tray_menu_event(app, id); };
  return platform::create_tray(std::move(spec));
}

}  // namespace zvk
