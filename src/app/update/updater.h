#pragma once
// Self-update: the update endpoint is asked for a newer release; its package
// (the new program itself) is downloaded beside the installed program,
// verified against the configured minisign key, moved over the installed
// program in one rename, and started in place of this process.
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "base/runtime.h"
#include "net/http_client.h"
#include "shell/invoke.h"

namespace zvk {
struct AppConfig;
class App;
}  // namespace zvk

namespace zvk::updater {

inline constexpr const char* kNotConfigured = "Обновления не настроены.";

// True when the configuration carries a usable public key: "updater".pubkey
// is a non-empty text without the placeholder "REPLACE".
bool is_updater_configured(const AppConfig& config);

// What the endpoint offers for this platform.
struct Update {
  std::string version;
  std::string url;
  std::string signature;  // the text of the package's ".minisig" file
};

struct Settings {
  std::string endpoint;  // with {{target}}, {{arch}} and {{current_version}} filled in
  std::string pubkey;
  std::string current_version;
  std::string platform_key;  // "<target>-<arch>", the manifest's platform entry
  std::string ca_file;
};

// The endpoint manifest: 204 means no update; otherwise
// {"version": "...", "platforms": {"linux-x86_64": {"url": "...", "signature": "..."}}}.
// A version not newer than the running one is no update either.
Result<std::optional<Update>> parse_manifest(const Json& manifest, const Settings& settings);

// Semantic version order (major.minor.patch, a pre-release ranks lower);
// nullopt when either is not a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

Result<Settings> updater_build(const AppConfig& config);
// The client of update requests: the updater's connect timeout and redirect limit.
Result<std::shared_ptr<http::Client>> updater_client(const Settings& settings);
rt::Task<Result<std::optional<Update>>> updater_check(const http::Client& client, Settings settings);
// Downloads into a new file beside `install_path`; answers its path.
rt::Task<Result<std::string>> updater_download(const http::Client& client, Settings settings, Update update,
                                               std::string install_path);
// Blocking: run them on the blocking pool.
Result<void> updater_verify(const Settings& settings, const Update& update, const std::string& package_path);
// The platform's part of an update: where the program runs from, and
// starting the new program in place of this one. The platform layer
// registers it on the application at start.
class Restart {
 public:
  virtual ~Restart() = default;
  // The running program's full path: where an update installs by default.
  virtual Result<std::string> running_executable() = 0;
  // Hands the single-instance name over and starts `program` as the user
  // would. Blocking: runs on the blocking pool.
  virtual Result<void> start_in_place(const std::string& program) = 0;
};

// Moves the package over the installed program and starts the new program
// through `restart`.
Result<void> updater_install(const std::string& package_path, const std::string& install_path, Restart& restart);

struct InstallOptions {
  // Where the program is installed; empty: the running program.
  std::string install_path;
};

// update_check: the offered version text, or null; or an error text.
rt::Task<Result<Json>> check_for_update(App& app);
// update_install: null when there is nothing to install, or an error text.
// When the new program has been started the application exits with code 0
// and the answer is none.
rt::Task<std::optional<Result<Json>>> install_update(App& app, InstallOptions options = {});

}  // namespace zvk::updater

namespace zvk {

// The page's update commands: each starts its task on the runtime and returns at once.
void spawn_update_check(Invocation& inv);
void spawn_update_install(Invocation& inv);

}  // namespace zvk
