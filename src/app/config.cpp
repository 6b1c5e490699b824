/*
 * Turns the built-in JSON into the application record and composes the content security policy,
 * both in a general form and for one page. build_app_context takes the effective service address
 * and certificate file and stores them in the record. page_security_policy works on a finished
 * record: it reads the address and assets from it but starts again from the JSON directives. Both
 * policies go through shell_directives and join_policy, so they share directive order and origin
 * substitution.
 */
#include "app/config.h"

#include <cstdlib>

namespace zvk {

std::string url_origin(std::string_view url) {
  auto scheme_end = url.find("://");
  // Text without a scheme separator comes back unchanged.
  if (scheme_end == std::string_view::npos) return std::string(url);
  auto rest = url.substr(scheme_end + 3);
  auto host_end = rest.find_first_of("/?#");
  return std::string(url.substr(0, scheme_end + 3)) + std::string(rest.substr(0, host_end));
}

namespace {

// The search resumes behind the inserted value, so a value that contains the marker is not
// expanded again. With marker "{a}" and value "x{a}", "{a}{a}" becomes "x{a}{a}" and the search
// goes on at 4, the second marker. The marker must not be empty, or the loop would never end.
void substitute(std::string& text, std::string_view marker, std::string_view value) {
  for (auto pos = text.find(marker); pos != std::string::npos; pos = text.find(marker, pos + value.size())) {
    text.replace(pos, marker.size(), value);
  }
}

struct Directive {
  std::string name;
  std::string sources;
};

std::vector<Directive> shell_directives(const Json& csp, const std::string& api_base) {
  std::vector<Directive> out;
  for (const auto& pair : csp) {
    // Each entry is a pair of name and sources; at() and get() throw on another shape, which
    // build_app_context turns into an error.
    std::string sources = pair.at(1).get<std::string>();
    substitute(sources, "{apiOrigin}", url_origin(api_base));
    out.push_back({pair.at(0).get<std::string>(), std::move(sources)});
  }
  return out;
}

std::string join_policy(const std::vector<Directive>& directives) {
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d.name + " " + d.sources;
  }
  return out;
}

const Json& csp_of(const AppConfig&) {
  // Parsed once, on the first call; the returned reference stays valid between calls.
  static const Json csp = Json::parse(config_json())["security"]["csp"];
  return csp;
}

}  // namespace

std::string configured_api_base() {
  const char* env = std::getenv("ZVK_API_BASE");
  // A variable that is set but empty counts as unset.
  std::string base = env && *env ? env : ZVK_API_BASE_DEFAULT;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string configured_ca_file() {
  const char* env = std::getenv("ZVK_CA_FILE");
  return env ? env : "";
}

Result<AppConfig> build_app_context(const AssetProvider* assets, std::string api_base, std::string ca_file) {
  Json doc = Json::parse(config_json(), nullptr, false);
  // With exceptions off, a syntax error yields a discarded value, which is no object either, so
  // this test covers both cases.
  if (!doc.is_object()) return make_error("the built-in configuration is not valid JSON");
  try {
    AppConfig c;
    c.product_name = doc.at("productName").get<std::string>();
    c.version = doc.at("version").get<std::string>();
    c.identifier = doc.at("identifier").get<std::string>();
    const Json& w = doc.at("windows").at(0);
    c.window.label = w.at("label").get<std::string>();
    c.window.url = w.at("url").get<std::string>();
    c.window.title = w.at("title").get<std::string>();
    c.window.width = w.at("width").get<int>();
    c.window.height = w.at("height").get<int>();
    c.window.min_width = w.at("minWidth").get<int>();
    c.window.min_height = w.at("minHeight").get<int>();
    c.window.center = w.at("center").get<bool>();
    c.window.decorations = w.at("decorations").get<bool>();
    c.window.drag_drop = w.at("dragDropEnabled").get<bool>();
    for (int i = 0; i < 4; ++i) c.window.background[i] = w.at("backgroundColor").at(i).get<std::uint8_t>();
    c.window.use_https_scheme = w.at("useHttpsScheme").get<bool>();
    c.window.browser_args = w.at("additionalBrowserArgs").get<std::string>();
    c.security_policy = join_policy(shell_directives(doc.at("security").at("csp"), api_base));
    c.frontend_dist = doc.at("build").at("frontendDist").get<std::string>();
    c.dev_url = doc.at("build").at("devUrl").get<std::string>();
    c.bundle_icons = doc.at("bundle").at("icon").get<std::vector<std::string>>();
    // Working on the dumped text replaces the markers at any depth of the plugin settings.
    std::string plugins = doc.at("plugins").dump();
    substitute(plugins, "{apiBase}", api_base);
    substitute(plugins, "{updatePubkey}", ZVK_UPDATE_PUBKEY);
    c.plugins = Json::parse(plugins);
    c.package_name = doc.at("packageName").get<std::string>();
    // Moved only here, because the policy and the plugin settings above still read it.
    c.api_base = std::move(api_base);
    c.ca_file = std::move(ca_file);
    c.assets = assets;
    return c;
  } catch (const Json::exception& e) {
    return make_error(std::string("the built-in configuration is incomplete: ") + e.what());
  }
}

std::string page_security_policy(const AppConfig& config, std::string_view page_key, std::string_view media_origin) {
  auto directives = shell_directives(csp_of(config), config.api_base);
  for (auto& d : directives) {
    if (d.name == "script-src" && config.assets) {
      // Hashes are appended as given, so script_hashes must return whole source expressions,
      // quotes included.
      for (const auto& hash : config.assets->script_hashes(page_key)) d.sources += " " + hash;
    }
    if ((d.name == "img-src" || d.name == "media-src") && !media_origin.empty()) {
      d.sources += " ";
      d.sources += media_origin;
    }
  }
  return join_policy(directives);
}

}  // namespace zvk
