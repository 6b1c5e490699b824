#pragma once
// Size, position and maximised state of the main window across runs, in a
// JSON file of the caller's (".window-state.json" in the configuration
// folder). Visibility is never kept.
#include <optional>
#include <string>

namespace zvk {

struct WindowState {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool has_position = false;
  bool maximized = false;
};

std::optional<WindowState> load_window_state(const std::string& path, const std::string& label);
void save_window_state(const std::string& path, const std::string& label, const WindowState& state);

}  // namespace zvk
