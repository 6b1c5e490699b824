#pragma once
// The shell's plug-in commands ("plugin:…", and the bridge script's own
// "shell:…" calls) over what the desktop backend offers, so that they are
// dispatched in the same layer as the page's own commands.
#include <functional>
#include <string>

#include "base/result.h"
#include "shell/bridge.h"

namespace zvk {

// What the plug-in commands need of the backend's window and desktop. Main
// thread only; a call without a window does nothing.
class PluginHost {
 public:
  virtual ~PluginHost() = default;
  virtual void close_window() = 0;
  virtual void hide_window() = 0;
  virtual void minimize_window() = 0;
  virtual void toggle_maximize() = 0;
  // Moves the window with the pointer, as a drag on a title bar does.
  virtual void start_dragging() = 0;
  // Opens an address with the user's own programs; `done` runs once on the
  // main thread.
  virtual void open_uri(const std::string& uri, std::function<void(Result<void>)> done) = 0;
  // A native message box over the window; `done` runs once with whether a
  // confirmation was accepted.
  virtual void show_message(const std::string& text, bool confirm, std::function<void(bool accepted)> done) = 0;
  // Tells the test build's trace of a moment of the page.
  virtual void trace(const std::string& line) = 0;
};

// Adds the event, window, opener and message box commands to `bridge`. The
// page's listeners are counted in `events`; what the page emits goes out
// through `app` like a native event.
void add_shell_plugins(Bridge& bridge, App& app, PageEvents& events, PluginHost& host);

}  // namespace zvk
