#pragma once
// Size, position and maximised state of the main window across runs, in a
// JSON file of the caller's (".window-state.json" in the configuration
// folder). Visibility is never kept.
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace zvk {

struct WindowState {
  int width = 0;
  int height = 0;
  int x = 0;
  int y = 0;
  bool has_position = false;
  bool maximized = false;

  friend bool operator==(const WindowState&, const WindowState&) = default;
};

// A rectangle of the screen in the desktop's coordinates.
struct ScreenArea {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

// The connected monitors' work areas (the screen without panels and docks)
// and which of them is the primary one.
struct MonitorLayout {
  std::vector<ScreenArea> work_areas;
  std::size_t primary = 0;
};

// How much of the window's top strip (where its title bar is) a monitor must
// show for the place to count as shown: enough to take hold of it and drag it.
inline constexpr int kTopStrip = 32;
inline constexpr int kShownWidth = 64;
inline constexpr int kShownHeight = 16;

// The state made usable on these monitors: a place that no monitor shows
// moves to the middle of the primary one; the size is at least the minimum
// and at most the work area of the monitor the window is on (the screen wins
// over the minimum); a window with a corner off every work area is moved
// wholly into that monitor's, so its buttons and its bottom edge are on the
// screen. No monitor known: the state as it is.
WindowState fit_window_state(WindowState state, const MonitorLayout& monitors, int min_width, int min_height);

// The first window: the given size where the primary monitor's work area has
// room for it, else that work area, in its middle. No monitor known: the size
// with no place.
WindowState first_window_state(const MonitorLayout& monitors, int width, int height);

struct WindowSize {
  int width = 0;
  int height = 0;

  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

// The smallest size the window may take: the given one, made smaller where a
// monitor's work area is smaller, so the whole window fits on every monitor.
WindowSize minimum_window_size(const MonitorLayout& monitors, int min_width, int min_height);

std::optional<WindowState> load_window_state(const std::string& path, const std::string& label);
void save_window_state(const std::string& path, const std::string& label, const WindowState& state);

}  // namespace zvk
