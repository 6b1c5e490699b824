#pragma once
// The program's icon as a square PNG file on disk, for the tray indicator's
// theme path and the desktop entry.
#include <optional>
#include <string>

#include "shell/assets.h"

namespace zvk::platform {

// The name the icon file goes by ("<name>.png" in icon_dir).
inline constexpr const char* kBrandIconName = "zvk";

// Writes the embedded "/icon.png", scaled into a 256 pixel square, as
// <data_dir>/icons/zvk.png once per run. Answers the folder, or nullopt when
// there are no assets, no icon among them, or it cannot be written.
std::optional<std::string> brand_icon_dir(const AssetProvider* assets, const std::string& data_dir);

}  // namespace zvk::platform
