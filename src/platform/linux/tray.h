#pragma once
// The tray indicator over libayatana-appindicator3 (StatusNotifierItem with
// its menu exported over dbusmenu). No GTK type appears here.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "shell/result.h"

namespace zvk::platform {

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

// Builds the menu and the indicator on the main thread; they live as long as
// the process.
Result<void> create_tray(TraySpec spec);

}  // namespace zvk::platform
