#pragma once
// The application configuration: fixed at build time, except the service
// address and its extra trusted certificate, which development and tests may
// override once at start (ZVK_API_BASE, ZVK_CA_FILE).
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/config.h"

namespace zvk {

inline constexpr std::string_view kIdentifier = "ru.t7wen.zvk.desktop";
inline constexpr std::string_view kVersion = "2.0.0";
// config/zvk.json as built into the program.
std::string_view config_json();

// Scheme, host and port of an address, without path or trailing slash.
std::string url_origin(std::string_view url);

// Builds the whole record. `api_base` and `ca_file` are the effective values
// (build setting or run-time override).
Result<AppConfig> build_app_context(const AssetProvider* assets, std::string api_base, std::string ca_file);

// The API base and CA file for this run: the environment when set, else the build's.
std::string configured_api_base();
std::string configured_ca_file();

// The header policy for one HTML page: the configured policy with the page's
// script hashes in script-src and the exact loopback media origin in img-src
// and media-src.
std::string page_security_policy(const AppConfig& config, std::string_view page_key, std::string_view media_origin);

}  // namespace zvk
