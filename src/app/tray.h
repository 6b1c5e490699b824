#pragma once
// The tray icon and its menu: the model and the handlers are plain functions
// so they run without a desktop; the platform's tray only shows them.
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"
#include "shell/app.h"

namespace zvk {
class App;
}

namespace zvk::tray {

inline constexpr std::string_view kTrayId = "main";
inline constexpr std::string_view kTooltip = "ZVK — музыка рядом";

struct MenuEntry {
  std::string id;  // empty for the separator
  std::string text;
  bool separator = false;
};

// The menu in its order: open, toggle, next, separator, quit.
const std::vector<MenuEntry>& menu_entries();

enum class IconEvent { Click, DoubleClick, Enter, Move, Leave };

// One click on a menu item, by its id.
void on_tray_menu_event(App& app, std::string_view id);
// The orderly quit of the menu's "quit", also run when the desktop asks the
// program to end (a logout's SIGTERM, SIGHUP, SIGINT): the page is asked to
// finish its work and end the program, and the fallback ends it anyway.
void quit(App& app);
// One mouse event on the icon: a double click shows the window.
void on_tray_icon_event(App& app, IconEvent event);

inline constexpr std::chrono::milliseconds kExitFallback{2500};
// Ends the program with code 0 once the page has had its time to quit itself.
rt::Task<void> exit_fallback_task(App* app);

}  // namespace zvk::tray

namespace zvk {

struct TrayItem {
  std::string id;
  std::string text;
  bool separator = false;
};

struct TraySpec {
  std::string id;
  std::string title;
  std::optional<std::string> icon_dir;   // the indicator's icon theme path
  std::optional<std::string> icon_name;  // a file "<name>.png" in icon_dir
  std::vector<TrayItem> items;
  // The item whose action the indicator's secondary activation runs.
  std::string secondary_activate_id;
  std::function<void(const std::string& id)> on_menu;
};

// Shows the tray icon with its menu; the platform layer registers one on the
// application at start.
class TrayFactory {
 public:
  virtual ~TrayFactory() = default;
  // Builds the menu and the icon on the main thread; they live as long as
  // the process.
  virtual Result<void> create_tray(TraySpec spec) = 0;
};

// The tray menu and icon; the only step of start-up whose failure stops it.
Result<void> build_tray(App& app);

}  // namespace zvk
