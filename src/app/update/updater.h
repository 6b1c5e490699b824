#pragma once
// Self-update: the update endpoint is asked for a newer release; its package
// (the new program itself) is downloaded beside the installed program,
// verified against the configured minisign key and the release its signature
// names, checked to be a program this machine can start, moved over the
// installed program in one rename (the old one kept until the new one has
// started), and started in place of this process.
#include <chrono>
#include <cstdint>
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

// What the endpoint offers for this platform. Only a hint: the signature's
// trusted comment is what counts.
struct Update {
  std::string version;
  std::string url;
  std::string signature;  // the text of the package's ".minisig" file
  // The package's size in bytes, when the manifest names it.
  std::optional<std::uint64_t> size;
};

// Bounds of one update. The tests make them small.
struct Limits {
  // The manifest answer.
  std::uint64_t manifest_bytes = 64 * 1024;
  // The package, when the manifest names no size: far above the program's
  // own size (about 32 MiB).
  std::uint64_t package_bytes = std::uint64_t{512} << 20;
  // A download slower than this, measured over each `slow_window`, ends.
  std::uint64_t min_bytes_per_second = 1024;
  std::chrono::milliseconds slow_window{std::chrono::seconds(60)};
  // How long the new program has to answer "--version".
  std::chrono::milliseconds start_check{std::chrono::seconds(10)};
};

struct Settings {
  std::string endpoint;  // with {{target}}, {{arch}} and {{current_version}} filled in
  std::string pubkey;
  std::string current_version;
  std::string product;       // the identifier a release's signature must name
  std::string platform_key;  // "<target>-<arch>", the manifest's platform entry
  std::string ca_file;
  Limits limits;
};

// The endpoint manifest: 204 means no update; otherwise
// {"version": "...", "platforms": {"linux-x86_64": {"url": "...", "signature": "...", "size": 123}}}
// ("size" optional). A version not newer than the running one is no update
// either; a version that is not well-formed is an error.
Result<std::optional<Update>> parse_manifest(const Json& manifest, const Settings& settings);

// A well-formed version: major.minor.patch in digits without leading zeros,
// then an optional pre-release ("-" and dot-separated identifiers of
// [0-9A-Za-z-]) and build part ("+" and the same); nothing else.
bool is_version(std::string_view text);
// Semantic-versioning precedence: numeric identifiers compare as numbers, a
// release ranks above its pre-releases, build metadata is ignored; nullopt
// when either is not a well-formed version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// What a release's signature vouches for, in its trusted comment, written by
// the release process as "product:<identifier> version:<version> target:<target>-<arch>".
struct SignedRelease {
  std::string product;
  std::string version;
  std::string target;
};
Result<SignedRelease> parse_release_comment(std::string_view trusted_comment);

// Blocking: an executable of this machine (ELF header, class, byte order,
// machine), or the reason it is not.
Result<void> check_executable(const std::string& path);

Result<Settings> updater_build(const AppConfig& config);
// The client of update requests: the updater's connect timeout and redirect limit.
Result<std::shared_ptr<http::Client>> updater_client(const Settings& settings);
rt::Task<Result<std::optional<Update>>> updater_check(const http::Client& client, Settings settings);
// Downloads into a new file beside `install_path`, within the settings'
// limits; answers its path. A download that fails, or that the program's
// quit ends, leaves no file.
rt::Task<Result<std::string>> updater_download(const http::Client& client, Settings settings, Update update,
                                               std::string install_path);
// Blocking: run them on the blocking pool.
// The package's signature against the configured key, and the release it
// names: this product, this machine's target, the version offered, newer
// than the running one.
Result<void> updater_verify(const Settings& settings, const Update& update, const std::string& package_path);
// The platform's part of an update: where the program runs from, and
// starting the new program in place of this one. The platform layer
// registers it on the application at start.
class Restart {
 public:
  virtual ~Restart() = default;
  // The running program's full path: where an update installs by default.
  virtual Result<std::string> running_executable() = 0;
  // Runs `program --version` and waits for its end: fine when it ends with
  // code 0 within `limit`. Blocking.
  virtual Result<void> check_starts(const std::string& program, std::chrono::milliseconds limit) = 0;
  // Hands the single-instance name over and starts `program` as the user
  // would; when it cannot be started, takes the name back. Blocking: runs on
  // the blocking pool.
  virtual Result<void> start_in_place(const std::string& program) = 0;
};

// Checks the verified package is a program this machine starts, moves it
// over the installed program and starts the new program through `restart`.
// The old program is kept under a name of the updater's until then, and put
// back when the new one cannot be started. Blocking.
Result<void> updater_install(const Settings& settings, const std::string& package_path, const std::string& install_path,
                             Restart& restart);

// Removes what an update that a kill ended left beside `install_path`: the
// updater's own partial packages and kept programs, nothing else.
void remove_leftovers(const std::string& install_path);

struct InstallOptions {
  // Where the program is installed; empty: the running program.
  std::string install_path;
  Limits limits;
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
