#pragma once
// The web-view application shell over GTK 3 and WebKitGTK: one window "main"
// hosting the embedded interface, the command bridge, the custom schemes, the
// loopback media endpoint and the plug-ins, in the order main() adds them.
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/app.h"
#include "shell/config.h"
#include "shell/local_media.h"

namespace zvk::gtk {

struct ShellHooks {
  // Single instance: a second launch's arguments and working folder.
  void (*on_second_instance)(App& app, const std::vector<std::string>& args, const std::string& cwd) = nullptr;
  // Own commands; false when the name is not one of ours.
  InvokeHandler invoke_handler = nullptr;
  // Runs once on the main thread when the event loop starts.
  Result<void> (*setup)(App& app) = nullptr;
  void (*on_window_event)(App& app, WindowEvent& event) = nullptr;
  // The web process ended under the page, on the main thread; false keeps the
  // page from being loaded again (the program is quitting).
  bool (*on_page_lost)(App& app) = nullptr;
  // SIGTERM, SIGHUP or SIGINT reached the running instance, on the main thread.
  void (*on_quit_signal)(App& app) = nullptr;
  // The local media scheme, in both of its forms. Called on the shell's media
  // thread, which it may hold for a lookup and an open, never for the bytes.
  LocalMediaHandler media_handler;
  // The header policy of one HTML page of the embedded interface.
  PagePolicy page_policy = nullptr;
};

// What the shell needs of the desktop, from its caller.
struct ShellOptions {
  // The web view's own data (storage, cookies).
  std::string webview_data_dir;
  // The file the window's size and position are kept in.
  std::string window_state_path;
  // Opens an address with the user's own programs; `done` runs once on the
  // main thread.
  std::function<void(const std::string& uri, std::function<void(Result<void>)> done)> open_uri;
  // Runs once the primary instance holds its bus connection, before any web
  // process starts.
  std::function<void()> on_primary_start;
  // Runs once the web context (a WebKitWebContext) exists, before any web
  // process starts: what the web processes are to load.
  std::function<void(void* web_context)> on_web_context;
  // Told of the shell's moments ("page-ready"; "page-interactive", the page's
  // first whole view; "page-lost", its web process ended; "second-instance
  // {…}"); only the test build listens.
  std::function<void(const std::string& line)> trace;
  // Whether --automation lets WebDriver control the window; only the test
  // build sets it, so the product ignores the switch.
  bool automation_switch = false;
};

// The application builder with its defaults (the per-run invoke key among
// them) and the hooks. State objects are registered on it before run().
App& create(int argc, char** argv, ShellHooks hooks, ShellOptions options);

// Builds the application from the configuration and runs the event loop.
// Returns the exit code.
int run(int argc, char** argv, AppConfig config);

}  // namespace zvk::gtk
