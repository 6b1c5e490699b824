#pragma once
// The application's configuration record as the shell reads it: the window,
// the header policy, the plug-in settings and the embedded assets. The
// program builds it (src/app/config.h) and hands it to the shell.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "shell/assets.h"

namespace zvk {

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";
  std::string title = "ZVK";
  int width = 1440;
  int height = 940;
  int min_width = 1100;
  int min_height = 680;
  bool center = true;
  bool decorations = false;
  bool drag_drop = false;
  std::uint8_t background[4] = {0x12, 0x12, 0x12, 0xFF};
  bool use_https_scheme = false;
  std::string browser_args;
};

struct AppConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::string package_name;
  WindowConfig window;
  // The shell's header policy before the run-time additions (script hashes,
  // the loopback media origin).
  std::string security_policy;
  std::string frontend_dist;
  std::string dev_url;
  std::vector<std::string> bundle_icons;
  Json plugins;
  std::string api_base;
  std::string ca_file;
  const AssetProvider* assets = nullptr;
};

// The header policy of one HTML page of the embedded interface.
using PagePolicy = std::string (*)(const AppConfig& config, std::string_view page_key, std::string_view media_origin);

}  // namespace zvk
