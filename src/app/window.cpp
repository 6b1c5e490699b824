#include "app/window.h"

#include "app/quitting.h"
#include "now_playing/media_controls.h"
#include "shell/app.h"

namespace zvk::window {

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
  WebViewTuning* tuning = app.state().try_get<WebViewTuning>();
  window->run_on_webview([tuning, low](void* view) {
    if (tuning) tuning->set_memory_level(view, low);
  });
  // The page holds most of the memory: hidden, it lets go of what it draws.
  app.emit_text(kMemoryTargetEvent, low ? "low" : "normal");
}

bool on_page_lost(App& app) {
  if (Quitting* quitting = app.state().try_get<Quitting>(); quitting && quitting->value.load()) return false;
  media_controls_set_playing(app, false);
  // The old page heard the target when it changed; the new one starts as if shown.
  MemoryMode* mode = app.state().try_get<MemoryMode>();
  if (mode && mode->value.load() == 1) app.emit_text(kMemoryTargetEvent, "low");
  return true;
}

}  // namespace zvk::window
