#include "app/window.h"

#include "app/quitting.h"
#include "platform/linux/webview_tuning.h"
#include "shell/app.h"

namespace zvk::webview {

void on_window_event(App& app, WindowEvent& event) {
  if (event.kind != WindowEventKind::CloseRequested) return;
  if (Quitting* quitting = app.state().try_get<Quitting>(); quitting && quitting->value.load()) return;
  event.prevent_close = true;
  hide_main_window(app);
}

void hide_main_window(App& app) {
  MainWindow* window = app.main_window();
  if (!window) return;
  window->hide();
  set_memory_mode(app, true);
}

void show_main_window(App& app) {
  MainWindow* window = app.main_window();
  if (!window) return;
  set_memory_mode(app, false);
  window->show();
  window->unminimize();
  window->set_focus();
}

void set_memory_mode(App& app, bool low) {
  MemoryMode* mode = app.state().try_get<MemoryMode>();
  if (!mode) return;
  std::uint8_t wanted = low ? 1 : 0;
  if (mode->value.exchange(wanted) == wanted) return;
  MainWindow* window = app.main_window();
  if (!window) return;
  window->run_on_webview([low](void* view) { apply_webview_memory_level(view, low); });
}

void apply_webview_memory_level(void* webview, bool low) { platform::set_webview_memory_level(webview, low); }

void tune_webview_settings(void* webview) { platform::tune_webview(webview); }

}  // namespace zvk::webview
