#pragma once
// The main window: hidden on close unless quitting, a low memory target for
// the web view while hidden, and the web view made to behave like an
// application rather than a browser. Main thread only.
#include <atomic>
#include <cstdint>

namespace zvk {
class App;
struct WindowEvent;
}  // namespace zvk

namespace zvk::window {

// 0 while the main web view runs with the normal memory target, 1 while it
// runs with the low one (the window is hidden).
struct MemoryMode {
  std::atomic<std::uint8_t> value{0};
};

// Window events: a close request hides the window unless the program is quitting.
void on_window_event(App& app, WindowEvent& event);

// Hides the main window, then lowers the web view's memory target.
void hide_main_window(App& app);
// Restores the normal memory target, then shows, unminimises and focuses.
void show_main_window(App& app);
// Records the wanted mode; the web view and the page hear of it only when it
// changes (the page through kMemoryTargetEvent, "low" or "normal").
void set_memory_mode(App& app, bool low);

inline constexpr const char* kMemoryTargetEvent = "zvk:memory-target";

// The web process ended under the page: false while the program is quitting
// (the page is not loaded again); otherwise the media controls stop showing
// playback until the new page plays, and a hidden window's new page hears
// that it is hidden.
bool on_page_lost(App& app);

}  // namespace zvk::window

namespace zvk {

// The web view's side of the window's behaviour; the platform layer
// registers it on the application at start. Each takes the main web view as
// an opaque pointer; main thread only.
class WebViewTuning {
 public:
  virtual ~WebViewTuning() = default;
  // An application's view rather than a browser's: no context menu, zoom or
  // browser keys.
  virtual void tune(void* webview) = 0;
  // Low: give back what a hidden view can drop. Normal: undo what can be.
  virtual void set_memory_level(void* webview, bool low) = 0;
};

}  // namespace zvk
