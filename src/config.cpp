/*
 * Builds the application's settings record and its content security policies. One directive table,
 * made from the API base, feeds both the general policy kept in the record and the policy of a
 * single page, which adds script hashes and a media origin. The API base and CA file can be read
 * from the environment, and the builder takes them as arguments.
 */
#include "config.h"

#include <cstdlib>
#include <sstream>

namespace zvk {

std::string url_origin(std::string_view url) {
  auto scheme_end = url.find("://");
  if (scheme_end == std::string_view::npos) return std::string(url);
  auto rest = url.substr(scheme_end + 3);
  auto host_end = rest.find_first_of("/?#");
  return std::string(url.substr(0, scheme_end + 3)) + std::string(rest.substr(0, host_end));
}

namespace {

struct Directive {
  const char* name;
  std::string sources;
};

// The API origin is named for a base that is not https, which the "https:" source would not cover.
std::vector<Directive> shell_directives(const std::string& api_base) {
  return {
      {"default-src", "'self'"},
      {"script-src", "'self' 'wasm-unsafe-eval'"},
      {"style-src", "'self' 'unsafe-inline'"},
      {"img-src", "'self' https: data: blob: http://zvk-media.localhost zvk-media:"},
      {"media-src", "'self' https: blob: http://zvk-media.localhost zvk-media:"},
      {"connect-src", "'self' ipc: http://ipc.localhost " + url_origin(api_base) + " https:"},
      {"worker-src", "'self' blob:"},
      {"font-src", "'self' data:"},
      {"object-src", "'none'"},
      {"base-uri", "'self'"},
      {"form-action", "'none'"},
      {"frame-src", "'none'"},
  };
}

std::string join_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name;
    out += ' ';
    out += d.sources;
  }
  return out;
}

}  // namespace

// Trailing slashes go, so that a path beginning with "/" can be appended without doubling it. A
// variable set to nothing counts as unset.
std::string configured_api_base() {
  const char* env = std::getenv("ZVK_API_BASE");
  std::string base = env && *env ? env : ZVK_API_BASE_DEFAULT;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string configured_ca_file() {
  const char* env = std::getenv("ZVK_CA_FILE");
  return env ? env : "";
}

Result<AppConfig> build_app_context(const AssetProvider* assets, std::string api_base, std::string ca_file) {
  AppConfig c;
  c.product_name = "ZVK";
  c.version = std::string(kVersion);
  c.identifier = std::string(kIdentifier);
  c.window.browser_args = std::string(kWebViewArgs);
  c.security_policy = join_policy(shell_directives(api_base));
  c.frontend_dist = "../dist";
  c.dev_url = "http://127.0.0.1:7999";
  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/icon.png", "icons/icon.ico"};
  c.plugins = Json::object();
  c.plugins["deep-link"] = {{"desktop", {{"schemes", Json::array({"zvk"})}}}};
  // The parts in double braces are stored as they stand; nothing here fills them in.
  c.plugins["updater"] = {
      {"endpoints", Json::array({api_base + "/desktop-update/{{target}}/{{arch}}/{{current_version}}"})},
      {"pubkey", ZVK_UPDATE_PUBKEY},
      {"windows", {{"installMode", "passive"}}},
  };
  c.package_name = "zvk";
  // Moved only now, since the policy and the update endpoint above still read it.
  c.api_base = std::move(api_base);
  c.ca_file = std::move(ca_file);
  // Not owned: the provider must live as long as policies are made from this record. Null is
  // allowed and adds no script hashes.
  c.assets = assets;
  return c;
}

std::string page_security_policy(const AppConfig& config, std::string_view page_key, std::string_view media_origin) {
  // A fresh table on each call, so what one page adds does not reach another.
  auto directives = shell_directives(config.api_base);
  for (auto& d : directives) {
    std::string_view name = d.name;
    if (name == "script-src" && config.assets) {
      for (const auto& hash : config.assets->script_hashes(page_key)) d.sources += " " + hash;
    }
    if ((name == "img-src" || name == "media-src") && !media_origin.empty()) {
      d.sources += " ";
      d.sources += media_origin;
    }
  }
  return join_policy(directives);
}

}  // namespace zvk
