#pragma once
// The web-view application shell over GTK 3 and WebKitGTK: one window "main"
// hosting the embedded interface, the command bridge, the custom schemes, the
// loopback media endpoint and the plug-ins, in the order main() adds them.
#include <functional>
#include <string>
#include <vector>

#include "app/config.h"
#include "shell/app.h"
#include "shell/local_media.h"
#include "shell/result.h"

namespace zvk::gtk {

struct ShellHooks {
  // Single instance: a second launch's arguments and working folder.
  void (*on_second_instance)(App& app, const std::vector<std::string>& args, const std::string& cwd) = nullptr;
  // Own commands; false when the name is not one of ours.
  InvokeHandler invoke_handler = nullptr;
  // Runs once on the main thread when the event loop starts.
  Result<void> (*setup)(App& app) = nullptr;
  void (*on_window_event)(App& app, WindowEvent& event) = nullptr;
  // The local media scheme, in both of its forms.
  LocalMediaHandler media_handler;
};

// The application builder with its defaults (the per-run invoke key among
// them) and the hooks. State objects are registered on it before run().
App& create(int argc, char** argv, ShellHooks hooks);

// Builds the application from the configuration and runs the event loop.
// Returns the exit code.
int run(int argc, char** argv, AppConfig config);

}  // namespace zvk::gtk
