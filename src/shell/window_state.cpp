/*
 * Loads and saves window placement as one JSON entry per label, and adapts a placement to the
 * monitors now connected. Fitting first looks for a work area that shows enough of the window's
 * top, then limits the size to that area or the primary one, and only then corrects the position,
 * since centring and clamping depend on the final size. Without monitors the fitting functions
 * change nothing.
 */
#include "shell/window_state.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include "base/file.h"
#include "base/json.h"

namespace zvk {

namespace {

// The length of [a, a + a_len) that [b, b + b_len) covers, in 64 bits so
// that no saved value overflows.
std::int64_t overlap(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
  // Ranges that do not meet give a negative difference, raised to 0. A window at -20 with width
  // 100 on an area from 0 to 1920 gives 80 - 0 = 80.
  return std::max<std::int64_t>(0, std::min(a + a_len, b + b_len) - std::max(a, b));
}

// Whether the area shows enough of the window's top to take hold of it.
bool shows_top(const ScreenArea& area, const WindowState& state) {
  std::int64_t wide = overlap(state.x, state.width, area.x, area.width);
  std::int64_t tall = overlap(state.y, std::min(state.height, kTopStrip), area.y, area.height);
  // Windows smaller than the thresholds need only show their full size. With a height of 32 or
  // more and an area starting at 0, y = -16 leaves 16 rows of the strip and passes; y = -17 leaves
  // 15 and fails.
  return wide >= std::min(state.width, kShownWidth) && tall >= std::min(state.height, kShownHeight);
}

bool contains(const ScreenArea& area, std::int64_t x, std::int64_t y) {
  // The right and bottom edges are exclusive, which is why corners_shown subtracts 1: a window at
  // 0 with width 1920 ends at 1919 and is inside a 1920 wide area.
  return x >= area.x && y >= area.y && x < std::int64_t{area.x} + area.width && y < std::int64_t{area.y} + area.height;
}

// Whether each corner of the window lies on some work area: then its buttons
// (top right), its grip (top) and its bottom edge can all be reached.
bool corners_shown(const MonitorLayout& monitors, const WindowState& state) {
  std::int64_t right = std::int64_t{state.x} + state.width - 1;
  std::int64_t bottom = std::int64_t{state.y} + state.height - 1;
  for (auto [x, y] : {std::pair<std::int64_t, std::int64_t>{state.x, state.y},
                      {right, state.y},
                      {state.x, bottom},
                      {right, bottom}}) {
    bool shown = false;
    // The corners may lie on different areas, so a window spanning two monitors side by side can
    // stay where it is.
    for (const auto& area : monitors.work_areas) shown = shown || contains(area, x, y);
    if (!shown) return false;
  }
  return true;
}

const ScreenArea& primary_area(const MonitorLayout& monitors) {
  // An index out of range falls back to the first area. The list must not be empty; callers return
  // early when it is.
  return monitors.work_areas[monitors.primary < monitors.work_areas.size() ? monitors.primary : 0];
}

void centre_in(const ScreenArea& area, WindowState& state) {
  // A window larger than the area starts at the area's left or top edge instead of before it. A
  // width of 1000 in 1920 gives an offset of 460.
  state.x = area.x + std::max(0, (area.width - state.width) / 2);
  state.y = area.y + std::max(0, (area.height - state.height) / 2);
  state.has_position = true;
}

}  // namespace

WindowState fit_window_state(WindowState state, const MonitorLayout& monitors, int min_width, int min_height) {
  if (monitors.work_areas.empty()) return state;
  const ScreenArea* on = nullptr;
  if (state.has_position) {
    for (const auto& area : monitors.work_areas) {
      // The first area in the list that shows the top wins, even if a later one shows more of it.
      if (shows_top(area, state)) {
        on = &area;
        break;
      }
    }
  }
  const ScreenArea& area = on ? *on : primary_area(monitors);
  // The area is applied last so that it beats the minimum: a minimum of 800 on a 640 wide area
  // gives 640.
  state.width = std::min(std::max(state.width, min_width), area.width);
  state.height = std::min(std::max(state.height, min_height), area.height);
  // A state without a position gets only its size adjusted and stays without one.
  if (state.has_position && !on) {
    centre_in(area, state);
  } else if (on && !corners_shown(monitors, state)) {
    // The size limit above keeps the upper bound from falling below the lower one, as clamp
    // requires. On an area from 0 to 1920, a window 800 wide at 1500 moves to 1120.
    state.x = std::clamp(state.x, area.x, area.x + area.width - state.width);
    state.y = std::clamp(state.y, area.y, area.y + area.height - state.height);
  }
  return state;
}

WindowState first_window_state(const MonitorLayout& monitors, int width, int height) {
  WindowState state;
  state.width = width;
  state.height = height;
  if (monitors.work_areas.empty()) return state;
  const ScreenArea& area = primary_area(monitors);
  state.width = std::min(width, area.width);
  state.height = std::min(height, area.height);
  centre_in(area, state);
  return state;
}

WindowSize minimum_window_size(const MonitorLayout& monitors, int min_width, int min_height) {
  WindowSize size{min_width, min_height};
  for (const auto& area : monitors.work_areas) {
    // Width and height shrink separately, perhaps for different monitors: 900x600 with areas of
    // 1920x1040 and 800x1280 becomes 800x600.
    size.width = std::min(size.width, area.width);
    size.height = std::min(size.height, area.height);
  }
  return size;
}

std::optional<WindowState> load_window_state(const std::string& path, const std::string& label) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  // With exceptions off, bad JSON yields a discarded value, which fails the object test below like
  // a missing label does.
  Json doc = Json::parse(ss.str(), nullptr, false);
  if (!doc.is_object() || !doc.contains(label) || !doc[label].is_object()) return std::nullopt;
  const Json& w = doc[label];
  WindowState s;
  auto int_of = [&](const char* key, int& out) {
    if (w.contains(key) && w[key].is_number_integer()) out = w[key].get<int>();
  };
  int_of("width", s.width);
  int_of("height", s.height);
  // A position counts only when both coordinates are integers; half of one is ignored.
  if (w.contains("x") && w.contains("y") && w["x"].is_number_integer() && w["y"].is_number_integer()) {
    s.x = w["x"].get<int>();
    s.y = w["y"].get<int>();
    s.has_position = true;
  }
  if (w.contains("maximized") && w["maximized"].is_boolean()) s.maximized = w["maximized"].get<bool>();
  // Also catches a missing or non-integer width or height, which is still 0 here.
  if (s.width <= 0 || s.height <= 0) return std::nullopt;
  return s;
}

void save_window_state(const std::string& path, const std::string& label, const WindowState& state) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  Json doc = Json::object();
  {
    // The old document is read first so that entries under other labels survive; if it is not a
    // JSON object, a new one is started. The block closes the reader before the file is replaced.
    std::ifstream in(path, std::ios::binary);
    if (in) {
      std::stringstream ss;
      ss << in.rdbuf();
      Json old = Json::parse(ss.str(), nullptr, false);
      if (old.is_object()) doc = std::move(old);
    }
  }
  Json w = {{"width", state.width}, {"height", state.height}, {"maximized", state.maximized}};
  if (state.has_position) {
    w["x"] = state.x;
    w["y"] = state.y;
  }
  // Replaces the whole entry, so an earlier x and y do not linger when the state has no position.
  doc[label] = w;
  // Replaced only once the new text is whole on disk: a quit on a full disk
  // keeps the last size and place.
  (void)base::replace_file(path, path + ".tmp", doc.dump());
}

}  // namespace zvk
