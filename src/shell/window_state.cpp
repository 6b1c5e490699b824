#include "shell/window_state.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "base/file.h"
#include "base/json.h"

namespace zvk {

std::optional<WindowState> load_window_state(const std::string& path, const std::string& label) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream ss;
  ss << in.rdbuf();
  Json doc = Json::parse(ss.str(), nullptr, false);
  if (!doc.is_object() || !doc.contains(label) || !doc[label].is_object()) return std::nullopt;
  const Json& w = doc[label];
  WindowState s;
  auto int_of = [&](const char* key, int& out) {
    if (w.contains(key) && w[key].is_number_integer()) out = w[key].get<int>();
  };
  int_of("width", s.width);
  int_of("height", s.height);
  if (w.contains("x") && w.contains("y") && w["x"].is_number_integer() && w["y"].is_number_integer()) {
    s.x = w["x"].get<int>();
    s.y = w["y"].get<int>();
    s.has_position = true;
  }
  if (w.contains("maximized") && w["maximized"].is_boolean()) s.maximized = w["maximized"].get<bool>();
  if (s.width <= 0 || s.height <= 0) return std::nullopt;
  return s;
}

void save_window_state(const std::string& path, const std::string& label, const WindowState& state) {
  std::error_code ec;
  std::filesystem::create_directories(std::filesystem::path(path).parent_path(), ec);
  Json doc = Json::object();
  {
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
  doc[label] = w;
  // Replaced only once the new text is whole on disk: a quit on a full disk
  // keeps the last size and place.
  (void)base::replace_file(path, path + ".tmp", doc.dump());
}

}  // namespace zvk
