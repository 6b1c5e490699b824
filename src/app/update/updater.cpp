#include "app/update/updater.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "app/config.h"
#include "app/quitting.h"
#include "app/update/minisign.h"
#include "shell/app.h"

namespace zvk::updater {

namespace {

constexpr const char* kTarget = "linux";
#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
#elif defined(__i386__)
constexpr const char* kArch = "i686";
#else
constexpr const char* kArch = "unknown";
#endif

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

const Json* updater_section(const AppConfig& config) {
  if (!config.plugins.is_object()) return nullptr;
  auto it = config.plugins.find("updater");
  if (it == config.plugins.end() || !it->is_object()) return nullptr;
  return &*it;
}

// How long the manifest request may take, and how long a transfer may stall.
constexpr std::chrono::seconds kCheckTimeout{60};
constexpr std::chrono::seconds kStallTimeout{60};

http::Request update_request(const Settings& settings, std::string url) {
  http::Request request;
  request.url = std::move(url);
  request.headers = {{"User-Agent", "ZVK/" + settings.current_version}};
  // Give up on a stalled transfer instead of hanging the command.
  request.stall_timeout = kStallTimeout;
  return request;
}

bool write_all(int fd, const std::string& data) {
  std::size_t done = 0;
  while (done < data.size()) {
    ssize_t n = ::write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

struct Version {
  long major = 0, minor = 0, patch = 0;
  std::string pre;
};

std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  std::size_t plus = text.find('+');
  if (plus != std::string_view::npos) text = text.substr(0, plus);
  Version v;
  std::size_t dash = text.find('-');
  if (dash != std::string_view::npos) {
    v.pre = std::string(text.substr(dash + 1));
    if (v.pre.empty()) return std::nullopt;
    text = text.substr(0, dash);
  }
  long* parts[] = {&v.major, &v.minor, &v.patch};
  for (int i = 0; i < 3; ++i) {
    std::size_t dot = text.find('.');
    std::string_view part = text.substr(0, dot);
    if (part.empty() || part.size() > 9) return std::nullopt;
    for (char c : part) {
      if (c < '0' || c > '9') return std::nullopt;
      *parts[i] = *parts[i] * 10 + (c - '0');
    }
    if (i < 2) {
      if (dot == std::string_view::npos) return std::nullopt;
      text.remove_prefix(dot + 1);
    } else if (dot != std::string_view::npos) {
      return std::nullopt;
    }
  }
  return v;
}

int compare_pre(const std::string& a, const std::string& b) {
  if (a == b) return 0;
  if (a.empty()) return 1;  // a release ranks above its pre-releases
  if (b.empty()) return -1;
  return a < b ? -1 : 1;
}

// The signature field holds the ".minisig" text, or its Base64.
std::string signature_text(const std::string& field) {
  if (field.starts_with("untrusted comment:")) return field;
  std::string out(field.size(), '\0');
  std::size_t length = 0;
  if (sodium_init() < 0 ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), field.data(), field.size(), "\r\n",
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    return field;
  }
  out.resize(length);
  return out;
}

}  // namespace

bool is_updater_configured(const AppConfig& config) {
  const Json* section = updater_section(config);
  if (!section) return false;
  auto key = section->find("pubkey");
  if (key == section->end() || !key->is_string()) return false;
  const auto& text = key->get_ref<const std::string&>();
  if (text.empty()) return false;
  return text.find("REPLACE") == std::string::npos;
}

std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_version(a), y = parse_version(b);
  if (!x || !y) return std::nullopt;
  if (x->major != y->major) return x->major < y->major ? -1 : 1;
  if (x->minor != y->minor) return x->minor < y->minor ? -1 : 1;
  if (x->patch != y->patch) return x->patch < y->patch ? -1 : 1;
  return compare_pre(x->pre, y->pre);
}

Result<Settings> updater_build(const AppConfig& config) {
  const Json* section = updater_section(config);
  if (!section) return make_error("the updater is not configured");
  auto endpoints = section->find("endpoints");
  if (endpoints == section->end() || !endpoints->is_array() || endpoints->empty() || !(*endpoints)[0].is_string()) {
    return make_error("the updater has no endpoint");
  }
  auto key = section->find("pubkey");
  if (key == section->end() || !key->is_string()) return make_error("the updater has no public key");
  Settings settings;
  settings.current_version = config.version;
  settings.endpoint = (*endpoints)[0].get<std::string>();
  replace_all(settings.endpoint, "{{target}}", kTarget);
  replace_all(settings.endpoint, "{{arch}}", kArch);
  replace_all(settings.endpoint, "{{current_version}}", config.version);
  settings.pubkey = key->get<std::string>();
  settings.platform_key = std::string(kTarget) + "-" + kArch;
  settings.ca_file = config.ca_file;
  auto parsed = minisign::parse_public_key_base64(settings.pubkey);
  if (!parsed) return make_error("the updater's public key is unusable: " + parsed.error_text());
  return settings;
}

Result<std::optional<Update>> parse_manifest(const Json& manifest, const Settings& settings) {
  if (!manifest.is_object()) return make_error("the update manifest is not a JSON object");
  auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string()) return make_error("the update manifest has no version");
  auto order = compare_versions(version->get<std::string>(), settings.current_version);
  if (!order) return make_error("the update manifest's version is not a version: " + version->get<std::string>());
  if (*order <= 0) return std::optional<Update>();  // no downgrades, no reinstalls
  auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) return make_error("the update manifest has no platforms");
  auto entry = platforms->find(settings.platform_key);
  if (entry == platforms->end() || !entry->is_object()) {
    return make_error("the update has no package for " + settings.platform_key);
  }
  auto url = entry->find("url");
  auto signature = entry->find("signature");
  if (url == entry->end() || !url->is_string() || signature == entry->end() || !signature->is_string()) {
    return make_error("the update's package entry needs a url and a signature");
  }
  Update update;
  update.version = version->get<std::string>();
  update.url = url->get<std::string>();
  update.signature = signature_text(signature->get<std::string>());
  return std::optional<Update>(std::move(update));
}

Result<std::shared_ptr<http::Client>> updater_client(const Settings& settings) {
  http::ClientOptions options;
  options.connect_timeout = std::chrono::seconds(20);
  options.max_redirects = 5;
  options.ca_file = settings.ca_file;
  return http::Client::create(std::move(options));
}

rt::Task<Result<std::optional<Update>>> updater_check(const http::Client& client, Settings settings) {
  const std::string failed = "Could not fetch a valid release JSON from the remote: ";
  http::Request request = update_request(settings, settings.endpoint);
  request.headers.emplace_back("Accept", "application/json");
  request.timeout = kCheckTimeout;
  auto response = co_await client.execute(std::move(request));
  if (!response) co_return make_error(failed + response.error_text());
  long status = response->head.status;
  if (status == 204) co_return std::optional<Update>();
  if (status < 200 || status >= 300) co_return make_error(failed + "status " + std::to_string(status));
  Json manifest = Json::parse(response->body, nullptr, false);
  if (manifest.is_discarded()) co_return make_error(failed + "invalid JSON");
  co_return parse_manifest(manifest, settings);
}

rt::Task<Result<std::string>> updater_download(const http::Client& client, Settings settings, Update update,
                                               std::string install_path) {
  std::string dir = ".", name = install_path;
  if (auto slash = install_path.rfind('/'); slash != std::string::npos) {
    dir = slash == 0 ? "/" : install_path.substr(0, slash);
    name = install_path.substr(slash + 1);
  }
  // Beside the installed program, so the final move is one rename on one file system.
  std::string path = dir + "/." + name + ".update-XXXXXX";
  int fd = mkstemp(path.data());
  if (fd < 0) co_return make_error("cannot create the update file in " + dir + ": " + std::strerror(errno));
  std::optional<std::string> failure;
  {
    auto transfer = client.start(update_request(settings, update.url));
    for (;;) {
      auto event = co_await transfer->next(std::chrono::seconds(1));
      if (event.kind == http::Transfer::Event::kIdle) continue;
      if (event.kind == http::Transfer::Event::kError) {
        failure = "Download request failed: " + event.data;
        break;
      }
      long status = transfer->head().status;
      if (status < 200 || status >= 300) {
        failure = "Download request failed with status: " + std::to_string(status);
        break;
      }
      if (event.kind == http::Transfer::Event::kEnd) break;
      bool wrote = co_await rt::run_blocking([fd, data = std::move(event.data)] { return write_all(fd, data); });
      if (!wrote) {
        failure = "cannot write the update file " + path;
        break;
      }
    }
  }
  bool written = co_await rt::run_blocking([fd] { return ::fsync(fd) == 0; });
  ::close(fd);
  if (!failure && !written) failure = "cannot write the update file " + path;
  if (failure) {
    ::unlink(path.c_str());
    co_return make_error(*failure);
  }
  co_return path;
}

Result<void> updater_verify(const Settings& settings, const Update& update, const std::string& package_path) {
  auto key = minisign::parse_public_key_base64(settings.pubkey);
  if (!key) return make_error("the updater's public key is unusable: " + key.error_text());
  auto signature = minisign::parse_signature(update.signature);
  if (!signature) return make_error("the update's signature is unusable: " + signature.error_text());
  auto verified = minisign::verify_file(key.value(), signature.value(), package_path);
  if (!verified) return make_error("the update's signature does not verify: " + verified.error_text());
  return {};
}

Result<void> updater_install(const std::string& package_path, const std::string& install_path, Restart& restart) {
  mode_t mode = 0755;
  struct stat st {};
  if (::stat(install_path.c_str(), &st) == 0) mode = (st.st_mode & 07777) | 0111;
  if (::chmod(package_path.c_str(), mode) != 0) {
    return make_error("cannot make the update executable: " + std::string(std::strerror(errno)));
  }
  if (::rename(package_path.c_str(), install_path.c_str()) != 0) {
    return make_error("cannot replace " + install_path + ": " + std::strerror(errno));
  }
  return restart.start_in_place(install_path);
}

rt::Task<Result<Json>> check_for_update(App& app) {
  const AppConfig& config = app.config();
  if (!is_updater_configured(config)) co_return Json(nullptr);
  auto settings = updater_build(config);
  if (!settings) co_return make_error(settings.error_text());
  auto client = updater_client(*settings);
  if (!client) co_return make_error(client.error_text());
  auto found = co_await updater_check(**client, *settings);
  if (!found) co_return make_error(found.error_text());
  if (!found.value()) co_return Json(nullptr);
  co_return Json(found.value()->version);
}

rt::Task<std::optional<Result<Json>>> install_update(App& app, InstallOptions options) {
  using Answer = std::optional<Result<Json>>;
  const AppConfig& config = app.config();
  if (!is_updater_configured(config)) co_return Answer(make_error(kNotConfigured));
  auto settings = updater_build(config);
  if (!settings) co_return Answer(make_error(settings.error_text()));
  auto client = updater_client(*settings);
  if (!client) co_return Answer(make_error(client.error_text()));
  auto found = co_await updater_check(**client, *settings);
  if (!found) co_return Answer(make_error(found.error_text()));
  if (!found.value()) co_return Answer(Json(nullptr));
  Update update = *found.value();

  if (auto* quitting = app.state().try_get<Quitting>()) quitting->value.exchange(true);

  auto* restart = app.state().try_get<Restart>();
  if (!restart) co_return Answer(make_error("the program cannot be restarted here"));
  std::string install_path = options.install_path;
  if (install_path.empty()) {
    auto exe = restart->running_executable();
    if (!exe) co_return Answer(make_error(exe.error_text()));
    install_path = exe.value();
  }
  auto package = co_await updater_download(**client, *settings, update, install_path);
  if (!package) co_return Answer(make_error(package.error_text()));
  auto verify_install = [s = settings.value(), update, path = package.value(), install_path, restart] {
    auto verified = updater_verify(s, update, path);
    if (!verified) {
      ::unlink(path.c_str());
      return verified;
    }
    auto installed = updater_install(path, install_path, *restart);
    if (!installed) ::unlink(path.c_str());
    return installed;
  };
  auto outcome = co_await rt::run_blocking(std::move(verify_install));
  if (!outcome) co_return Answer(make_error(outcome.error_text()));
  app.exit(0);
  co_return Answer();
}

}  // namespace zvk::updater

namespace zvk {

namespace {

rt::Task<void> update_check(Invocation inv) {
  auto answer = co_await updater::check_for_update(*inv.app);
  inv.responder.reply(answer);
}

rt::Task<void> update_install(Invocation inv) {
  auto answer = co_await updater::install_update(*inv.app);
  if (answer) inv.responder.reply(*answer);
}

}  // namespace

void spawn_update_check(Invocation& inv) {
  if (!inv.app) return inv.responder.reject("the application handle is missing");
  rt::spawn_task(update_check(std::move(inv)));
}

void spawn_update_install(Invocation& inv) {
  if (!inv.app) return inv.responder.reject("the application handle is missing");
  rt::spawn_task(update_install(std::move(inv)));
}

}  // namespace zvk
