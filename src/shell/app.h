#pragma once
// The application handle every handler receives: the state registry, the
// configuration, the main thread and the event channel to the page. The
// WebKitGTK shell implements it; tests may implement it over a plain queue.
#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "shell/invoke.h"
#include "shell/state.h"

namespace zvk {

struct AppConfig;

enum class WindowEventKind { CloseRequested };

// What happened to the main window, for the program's handler.
struct WindowEvent {
  WindowEventKind kind;
  // Set by the handler to keep the window open.
  bool prevent_close = false;
};

// The operations on the one main window. Main thread only; failures are
// dropped, as callers treat every window call as best effort.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  virtual void show() = 0;
  virtual void hide() = 0;
  virtual void unminimize() = 0;
  virtual void set_focus() = 0;
  virtual bool visible() const = 0;
  // Runs an action with the window's web view later on the main thread.
  virtual void run_on_webview(std::function<void(void* webview)> action) = 0;
};

class App {
 public:
  virtual ~App() = default;

  StateRegistry& state() { return state_; }
  virtual const AppConfig& config() const = 0;

  // Runs `fn` later on the main thread. Safe from any thread; false when the
  // event loop is gone.
  virtual bool post(std::function<void()> fn) = 0;

  // Writes the payload as compact JSON and delivers it to native listeners,
  // then to the page's listeners of that name. Safe from any thread.
  virtual void emit(std::string_view name, const Json& payload) = 0;
  void emit_text(std::string_view name, std::string_view text) { emit(name, Json(std::string(text))); }
  // As emit, with the payload already written as JSON text (valid JSON: the
  // caller wrote it), so a large payload kept as text is not parsed again.
  virtual void emit_json(std::string_view name, std::string json_text) { emit(name, Json::parse(json_text)); }

  // Native listener: receives the payload text of every later event of that name.
  virtual void listen(std::string name, std::function<void(const std::string& payload)> handler) = 0;

  // The program has decided to quit: from now on no download starts, no HTTP
  // transfer begins and presence sends nothing more (rt::close). Safe from
  // any thread.
  virtual void begin_quit() = 0;
  // Ends the process with that code through the event loop, after
  // begin_quit().
  virtual void exit(int code) = 0;

  // The window labelled "main", or null before it exists. Main thread only.
  virtual MainWindow* main_window() = 0;

  // Command-line arguments of this launch, the program path first.
  virtual const std::vector<std::string>& args() const = 0;

 private:
  StateRegistry state_;
};

template <class T>
Result<T*> state_arg(const Invocation& inv) {
  if (inv.app) {
    if (T* object = inv.app->state().try_get<T>()) return object;
  }
  return make_error("state not managed for field `state` on command `" + inv.name +
                    "`. You must call `.manage()` before using this command");
}

}  // namespace zvk
