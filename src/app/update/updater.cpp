/*
 * Finds, downloads, verifies and installs a newer build over the installed program. updater_build
 * turns the configuration into Settings, updater_check yields an Update only for a higher version,
 * and updater_download streams the package into a hidden file beside the program. updater_verify
 * then checks the signature and the signed release fields before updater_install tries the
 * package, renames it into place and starts it, going back if the start fails. install_update
 * keeps this order, so nothing unverified is run or installed. The commands at the end run as
 * tasks and reply through their invocation.
 */
#include "app/update/updater.h"

#include <elf.h>
#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>
#include <vector>

#include "app/config.h"
#include "app/kept_values.h"
#include "app/quitting.h"
#include "app/update/minisign.h"
#include "base/random.h"
#include "shell/app.h"

namespace zvk::updater {

namespace {

constexpr const char* kTarget = "linux";
#if defined(__x86_64__)
constexpr const char* kArch = "x86_64";
constexpr std::uint16_t kMachine = EM_X86_64;
#elif defined(__aarch64__)
constexpr const char* kArch = "aarch64";
constexpr std::uint16_t kMachine = EM_AARCH64;
#elif defined(__i386__)
constexpr const char* kArch = "i686";
constexpr std::uint16_t kMachine = EM_386;
#else
constexpr const char* kArch = "unknown";
constexpr std::uint16_t kMachine = EM_NONE;
#endif
// Word size and byte order of this very build; check_executable holds a package to them.
constexpr unsigned char kElfClass = sizeof(void*) == 8 ? ELFCLASS64 : ELFCLASS32;
constexpr unsigned char kElfData = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? ELFDATA2LSB : ELFDATA2MSB;

// The updater's own files beside the program: a package being downloaded,
// and the old program kept while the new one starts. Each ends in six
// characters of [A-Za-z0-9], as mkstemp makes them.
constexpr std::string_view kPartialMark = ".update-";
constexpr std::string_view kKeptMark = ".previous-";
// Must equal the number of X characters mkostemp replaces, since remove_leftovers recognises files
// by this length.
constexpr std::size_t kSuffixLength = 6;

struct InstallPlace {
  std::string dir;
  std::string name;
};

// "/opt/zvk" gives "/opt" and "zvk", "/zvk" gives "/" and "zvk", and a bare "zvk" gives "." and
// "zvk".
InstallPlace install_place(const std::string& install_path) {
  auto slash = install_path.rfind('/');
  if (slash == std::string::npos) return {".", install_path};
  return {slash == 0 ? "/" : install_path.substr(0, slash), install_path.substr(slash + 1)};
}

// For "/opt/zvk" and kPartialMark this gives "/opt/.zvk.update-", a hidden name still without its
// suffix. remove_leftovers builds the same pattern by itself, so the two must change together.
std::string own_name(const InstallPlace& place, std::string_view mark) {
  return place.dir + "/." + place.name + std::string(mark);
}

// Plain ASCII ranges, independent of the locale; the version parser uses it for its identifiers
// too.
bool is_suffix_char(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

std::string random_suffix() {
  static constexpr std::string_view kChars = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<std::uint8_t, kSuffixLength> bytes{};
  base::fill_random(bytes);
  std::string out;
  // 256 is not a multiple of 62, so the first eight letters come up slightly more often. That is
  // enough here: the name only has to be free, and link refuses a taken one.
  for (std::uint8_t b : bytes) out += kChars[b % kChars.size()];
  return out;
}

// A file of the updater's, removed when it goes out of scope (an error, a
// quit that ends the task) unless kept.
class OwnFile {
 public:
  explicit OwnFile(std::string path) : path_(std::move(path)) {}
  OwnFile(const OwnFile&) = delete;
  OwnFile& operator=(const OwnFile&) = delete;
  // An empty path means that nothing is owned any more.
  ~OwnFile() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  const std::string& path() const { return path_; }
  // Hands the path and the duty to remove the file to the caller; the destructor then does
  // nothing.
  std::string keep() { return std::exchange(path_, {}); }

 private:
  std::string path_;
};

// Owns a descriptor and closes it once. A negative number, as a failed open gives, is held but
// never closed.
class OwnFd {
 public:
  explicit OwnFd(int fd) : fd_(fd) {}
  OwnFd(const OwnFd&) = delete;
  OwnFd& operator=(const OwnFd&) = delete;
  ~OwnFd() { close(); }
  int get() const { return fd_; }
  void close() {
    // The field is set to -1 as the number is taken, so a later close or the destructor cannot
    // close a number the system has since given to another file.
    if (fd_ >= 0) ::close(std::exchange(fd_, -1));
  }

 private:
  int fd_;
};

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  // The search goes on behind the inserted text, so a replacement that contains the placeholder is
  // not expanded again and the loop ends. The placeholder must not be empty.
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

// The pointer leads into the configuration and is valid only while that lives unchanged.
const Json* updater_section(const AppConfig& config) {
  if (!config.plugins.is_object()) return nullptr;
  auto it = config.plugins.find("updater");
  if (it == config.plugins.end() || !it->is_object()) return nullptr;
  return &*it;
}

// How long the manifest request may take, and how long a transfer may stall.
constexpr std::chrono::seconds kCheckTimeout{60};
constexpr std::chrono::seconds kStallTimeout{60};

// Shared by the manifest request and the package download. The manifest request adds its own total
// timeout; the download relies on the stall timeout and the speed check in updater_download.
http::Request update_request(const Settings& settings, std::string url) {
  http::Request request;
  request.url = std::move(url);
  request.headers = {{"User-Agent", "ZVK/" + settings.current_version}};
  // Give up on a stalled transfer instead of hanging the command.
  request.stall_timeout = kStallTimeout;
  return request;
}

// Repeats after a partial write or a signal; false means that some of the data may already be in
// the file.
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

// The digits are never converted to a number, so an identifier of any length is fine.
bool is_numeric(std::string_view id) {
  return !id.empty() && id.find_first_not_of("0123456789") == std::string_view::npos;
}

// Dot-separated identifiers of [0-9A-Za-z-], none empty; numeric ones
// without leading zeros where `numbers_plain` (the pre-release).
std::optional<std::vector<std::string_view>> identifiers(std::string_view text, bool numbers_plain) {
  std::vector<std::string_view> out;
  for (;;) {
    std::size_t dot = text.find('.');
    std::string_view id = text.substr(0, dot);
    // Refuses an empty text, a double dot and a dot at either end, such as "1..2" or "1.".
    if (id.empty()) return std::nullopt;
    for (char c : id) {
      if (!is_suffix_char(c) && c != '-') return std::nullopt;
    }
    if (numbers_plain && is_numeric(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.push_back(id);
    if (dot == std::string_view::npos) return out;
    text.remove_prefix(dot + 1);
  }
}

struct Version {
  std::vector<std::string_view> core;  // major, minor, patch
  std::vector<std::string_view> pre;   // empty: a release
};

// Views into `text`, which must outlive the answer.
std::optional<Version> parse_version(std::string_view text) {
  // The build part is cut off first because it may contain a dash: in "1.2.3+a-b" the dash starts
  // no pre-release. It is checked but not stored, so "1.2.3+a" ranks equal to "1.2.3".
  if (std::size_t plus = text.find('+'); plus != std::string_view::npos) {
    if (!identifiers(text.substr(plus + 1), false)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version v;
  // Only the first dash separates, so "1.0.0-rc-1" has the single pre-release identifier "rc-1".
  if (std::size_t dash = text.find('-'); dash != std::string_view::npos) {
    auto pre = identifiers(text.substr(dash + 1), true);
    if (!pre) return std::nullopt;
    v.pre = std::move(*pre);
    text = text.substr(0, dash);
  }
  auto core = identifiers(text, true);
  if (!core || core->size() != 3) return std::nullopt;
  // identifiers also lets letters and dashes through, which the three core parts must not have.
  for (std::string_view part : *core) {
    if (!is_numeric(part)) return std::nullopt;
  }
  v.core = std::move(*core);
  return v;
}

// Numbers without leading zeros: the longer is larger, else the text order.
int compare_numbers(std::string_view a, std::string_view b) {
  // "10" against "9" is decided by length, 2 to 1, where text order would put "10" first. Nothing
  // is converted, so nothing can overflow.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int order = a.compare(b);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int compare_identifiers(std::string_view a, std::string_view b) {
  bool na = is_numeric(a), nb = is_numeric(b);
  if (na && nb) return compare_numbers(a, b);
  if (na != nb) return na ? -1 : 1;  // numeric identifiers rank lower
  int order = a.compare(b);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

int compare_pre(const std::vector<std::string_view>& a, const std::vector<std::string_view>& b) {
  // Two releases are equal here; with one release, that side wins, so "1.0.0" ranks above
  // "1.0.0-rc.1".
  if (a.empty() || b.empty()) return a.empty() == b.empty() ? 0 : a.empty() ? 1 : -1;  // a release ranks above
  for (std::size_t i = 0; i < a.size() && i < b.size(); ++i) {
    // The first difference decides: "rc.2" ranks below "rc.10", because 2 and 10 are compared as
    // numbers.
    if (int order = compare_identifiers(a[i], b[i])) return order;
  }
  // With all shared identifiers equal, the longer list ranks higher: "alpha" is below "alpha.1".
  return a.size() == b.size() ? 0 : a.size() < b.size() ? -1 : 1;
}

// The signature field holds the ".minisig" text, or its Base64.
std::string signature_text(const std::string& field) {
  if (field.starts_with("untrusted comment:")) return field;
  // Decoded bytes are fewer than the Base64 characters, so the field's own size is enough room.
  std::string out(field.size(), '\0');
  std::size_t length = 0;
  if (sodium_init() < 0 ||
      sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), field.data(), field.size(), "\r\n",
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0) {
    // A field that is neither form is passed on as it came, and parse_signature refuses it later
    // with its own error.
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
  // A key that contains this marker counts as not configured, so check_for_update answers null
  // instead of an error about the key.
  return text.find("REPLACE") == std::string::npos;
}

bool is_version(std::string_view text) { return parse_version(text).has_value(); }

// Gives -1, 0 or 1, or nothing when either text is malformed. Callers must treat nothing as a
// refusal, not as equal.
std::optional<int> compare_versions(std::string_view a, std::string_view b) {
  auto x = parse_version(a), y = parse_version(b);
  if (!x || !y) return std::nullopt;
  for (std::size_t i = 0; i < 3; ++i) {
    if (int order = compare_numbers(x->core[i], y->core[i])) return order;
  }
  return compare_pre(x->pre, y->pre);
}

// Accepts exactly "product:P version:V target:T" in this order with single spaces; for example
// "product:app version:1.2.0 target:linux-x86_64" yields "app", "1.2.0" and "linux-x86_64".
Result<SignedRelease> parse_release_comment(std::string_view text) {
  static constexpr std::string_view kKeys[] = {"product:", "version:", "target:"};
  std::string fields[3];
  for (std::size_t i = 0; i < 3; ++i) {
    if (!text.starts_with(kKeys[i])) return make_error("the signature names no release");
    text.remove_prefix(kKeys[i].size());
    std::size_t space = text.find(' ');
    // The first two fields must be followed by a space and the last must not be, so nothing can
    // trail the target.
    if ((i < 2) != (space != std::string_view::npos)) return make_error("the signature names no release");
    // For the last field there is no space, and substr with npos takes the rest.
    fields[i] = std::string(text.substr(0, space));
    if (fields[i].empty()) return make_error("the signature names no release");
    if (i < 2) text.remove_prefix(space + 1);
  }
  return SignedRelease{std::move(fields[0]), std::move(fields[1]), std::move(fields[2])};
}

// Reads only the first 20 bytes and compares them with this build. This gives a clear reason for a
// wrong package before updater_install tries to start it.
Result<void> check_executable(const std::string& path) {
  const std::string refused = "the update is not a program for this machine: ";
  OwnFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return make_error("cannot read the update: " + std::string(std::strerror(errno)));
  // e_ident, e_type and e_machine lie at the same places in both classes.
  unsigned char head[EI_NIDENT + 4] = {};
  std::size_t got = 0;
  while (got < sizeof head) {
    // Reads on from the bytes already there, since one call may give fewer than asked; a file that
    // ends early leaves the loop and is refused as having no ELF header.
    ssize_t n = ::pread(fd.get(), head + got, sizeof head - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return make_error("cannot read the update: " + std::string(std::strerror(errno)));
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got < sizeof head || std::memcmp(head, ELFMAG, SELFMAG) != 0) return make_error(refused + "no ELF header");
  if (head[EI_CLASS] != kElfClass) return make_error(refused + "another word size");
  // Must come before the two fields below are used: they are copied as native integers and mean
  // something only in this machine's byte order.
  if (head[EI_DATA] != kElfData || head[EI_VERSION] != EV_CURRENT) return make_error(refused + "another byte order");
  std::uint16_t type = 0, machine = 0;
  std::memcpy(&type, head + EI_NIDENT, 2);
  std::memcpy(&machine, head + EI_NIDENT + 2, 2);
  // Position-independent executables carry ET_DYN, the type of shared libraries, so both types
  // pass.
  if (type != ET_EXEC && type != ET_DYN) return make_error(refused + "not an executable");
  if (machine != kMachine) return make_error(refused + "another processor");
  return {};
}

Result<Settings> updater_build(const AppConfig& config) {
  const Json* section = updater_section(config);
  if (!section) return make_error("the updater is not configured");
  auto endpoints = section->find("endpoints");
  // Only the first endpoint is used; further entries are ignored.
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
  settings.product = config.identifier;
  // The key under "platforms" in the manifest and also the target the signature must name, such as
  // "linux-x86_64".
  settings.platform_key = std::string(kTarget) + "-" + kArch;
  settings.ca_file = config.ca_file;
  // The parsed key is dropped: this only makes an unusable key fail before any request is sent.
  // updater_verify parses it again.
  auto parsed = minisign::parse_public_key_base64(settings.pubkey);
  if (!parsed) return make_error("the updater's public key is unusable: " + parsed.error_text());
  return settings;
}

// Three outcomes: an error for a malformed manifest, an empty optional when nothing newer is
// offered, and otherwise a filled Update.
Result<std::optional<Update>> parse_manifest(const Json& manifest, const Settings& settings) {
  if (!manifest.is_object()) return make_error("the update manifest is not a JSON object");
  auto version = manifest.find("version");
  if (version == manifest.end() || !version->is_string()) return make_error("the update manifest has no version");
  // The text may be shown to the listener: nothing but a version passes.
  const auto& offered = version->get_ref<const std::string&>();
  if (!is_version(offered)) return make_error("the update manifest's version is not a well-formed version");
  auto order = compare_versions(offered, settings.current_version);
  // The offered version has already passed is_version, so a missing order can only come from the
  // running one.
  if (!order) return make_error("the running version is not a well-formed version: " + settings.current_version);
  // With 1.4.0 running, an offer of 1.4.0 or 1.3.9 ends here, before its platform entry is looked
  // at.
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
  // The size is optional; without it updater_download falls back to the general package limit.
  if (auto size = entry->find("size"); size != entry->end()) {
    if (!size->is_number_integer() || size->get<std::int64_t>() < 0) {
      return make_error("the update's package size is not a byte count");
    }
    update.size = size->get<std::uint64_t>();
  }
  update.version = offered;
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

// The client is taken by reference and must outlive the task, while the settings are copied into
// it.
rt::Task<Result<std::optional<Update>>> updater_check(const http::Client& client, Settings settings) {
  const std::string failed = "Could not fetch a valid release JSON from the remote: ";
  http::Request request = update_request(settings, settings.endpoint);
  request.headers.emplace_back("Accept", "application/json");
  request.timeout = kCheckTimeout;
  request.max_body = settings.limits.manifest_bytes;
  auto response = co_await client.execute(std::move(request));
  if (!response) co_return make_error(failed + response.error_text());
  long status = response->head.status;
  // 204 is the server's way to say that there is no update; it has no body to parse.
  if (status == 204) co_return std::optional<Update>();
  if (status < 200 || status >= 300) co_return make_error(failed + "status " + std::to_string(status));
  // Parsing without exceptions: bad JSON comes back as a discarded value, tested on the next line.
  Json manifest = Json::parse(response->body, nullptr, false);
  if (manifest.is_discarded()) co_return make_error(failed + "invalid JSON");
  co_return parse_manifest(manifest, settings);
}

rt::Task<Result<std::string>> updater_download(const http::Client& client, Settings settings, Update update,
                                               std::string install_path) {
  using Clock = std::chrono::steady_clock;
  // Beside the installed program, so the final move is one rename on one file system.
  const InstallPlace place = install_place(install_path);
  std::string path = own_name(place, kPartialMark) + std::string(kSuffixLength, 'X');
  // mkostemp writes the chosen name over the X characters in path, so path is final only after
  // this call.
  OwnFd fd(::mkostemp(path.data(), O_CLOEXEC));
  if (fd.get() < 0) co_return make_error("cannot create the update file in " + place.dir + ": " + std::strerror(errno));
  // From here on any return, or the end of the task, removes the partial file until keep is
  // called.
  OwnFile partial(path);
  const Limits& limits = settings.limits;
  // A size from the manifest sets the cap, otherwise the general limit does.
  const std::uint64_t most = update.size ? *update.size : limits.package_bytes;
  const auto window_ms = static_cast<std::uint64_t>(limits.slow_window.count());
  // The fewest bytes one window must bring: 1000 bytes a second over a window of 30000 ms makes
  // 30000.
  const std::uint64_t window_least = limits.min_bytes_per_second * window_ms / 1000;
  std::uint64_t received = 0, window_bytes = 0;
  Clock::time_point window_start = Clock::now();
  // Failures inside the block are only noted, so the transfer is gone before the single return
  // that reports them.
  std::optional<std::string> failure;
  {
    auto transfer = client.start(update_request(settings, update.url));
    for (;;) {
      if (rt::closing()) {
        failure = "the program is quitting";
        break;
      }
      auto event =
          co_await transfer->next(std::min<std::chrono::milliseconds>(std::chrono::seconds(1), limits.slow_window));
      if (event.kind == http::Transfer::Event::kError) {
        failure = "Download request failed: " + event.data;
        break;
      }
      // An idle round may come before any response head, so the head is looked at only for other
      // events.
      if (event.kind != http::Transfer::Event::kIdle) {
        const http::Head& head = transfer->head();
        if (head.status < 200 || head.status >= 300) {
          failure = "Download request failed with status: " + std::to_string(head.status);
          break;
        }
        if (head.content_length && *head.content_length > most) {
          failure = "the update package is larger than " + std::to_string(most) + " bytes";
          break;
        }
      }
      // Leaves before the speed check, so the last, unfinished window is not judged.
      if (event.kind == http::Transfer::Event::kEnd) break;
      if (event.kind == http::Transfer::Event::kPiece) {
        received += event.data.size();
        window_bytes += event.data.size();
        // Tested before the write, so the file never grows past the cap even when the server
        // announced no length.
        if (received > most) {
          failure = "the update package is larger than " + std::to_string(most) + " bytes";
          break;
        }
        // The next piece is asked for only after this one is written, which keeps the pieces in
        // order and holds one at a time here.
        bool wrote =
            co_await rt::run_blocking([fd = fd.get(), data = std::move(event.data)] { return write_all(fd, data); });
        if (!wrote) {
          failure = "cannot write the update file " + path;
          break;
        }
      }
      // A server that trickles would otherwise hold the install for good.
      if (Clock::now() - window_start >= limits.slow_window) {
        if (window_bytes < window_least) {
          failure =
              "the update download is slower than " + std::to_string(limits.min_bytes_per_second) + " bytes a second";
          break;
        }
        // A window that brought enough starts the count afresh, so a fast beginning cannot make up
        // for a later trickle.
        window_start = Clock::now();
        window_bytes = 0;
      }
    }
  }
  if (failure) co_return make_error(*failure);
  // Forces the data to disk before the file can take the installed program's place; a crash after
  // the rename could otherwise leave an incomplete program.
  bool written = co_await rt::run_blocking([fd = fd.get()] { return ::fsync(fd) == 0; });
  // Must be closed before the package is started: Linux refuses to execute a file that is open for
  // writing.
  fd.close();
  if (!written) co_return make_error("cannot write the update file " + path);
  // The caller now has to remove the file or install it.
  co_return partial.keep();
}

// The order matters: the trusted comment may be read as the release's identity only after
// verify_file has shown that the key signed both the package and the comment.
Result<void> updater_verify(const Settings& settings, const Update& update, const std::string& package_path) {
  auto key = minisign::parse_public_key_base64(settings.pubkey);
  if (!key) return make_error("the updater's public key is unusable: " + key.error_text());
  auto signature = minisign::parse_signature(update.signature);
  if (!signature) return make_error("the update's signature is unusable: " + signature.error_text());
  auto verified = minisign::verify_file(key.value(), signature.value(), package_path);
  if (!verified) return make_error("the update's signature does not verify: " + verified.error_text());
  // What the key vouches for, not what the manifest says.
  auto release = parse_release_comment(signature->trusted_comment);
  if (!release) return make_error("the update's signature is unusable: " + release.error_text());
  // One key may sign several products, so a valid signature alone does not show that the package
  // is this program.
  if (release->product != settings.product) return make_error("the update is signed for another product");
  if (release->target != settings.platform_key) {
    return make_error("the update is signed for another target: " + release->target);
  }
  // Compared as text, stricter than by rank: "1.2.3" and "1.2.3+a" rank equal but are refused here
  // as different.
  if (release->version != update.version) {
    return make_error("the update is signed as version " + release->version + ", not as the version offered");
  }
  // Checked again on the signed version, so the rule against downgrades does not rest on the
  // caller having used parse_manifest.
  auto order = compare_versions(release->version, settings.current_version);
  if (!order || *order <= 0) {
    return make_error("the update is signed as version " + release->version + ", not newer than " +
                      settings.current_version);
  }
  return {};
}

namespace {

// A second name for the installed program, so it survives the rename over it.
Result<std::string> keep_installed(const std::string& install_path) {
  const std::string prefix = own_name(install_place(install_path), kKeptMark);
  for (int attempt = 0; attempt < 16; ++attempt) {
    std::string path = prefix + random_suffix();
    // A hard link rather than a move, so the install path names a working program all the time.
    if (::link(install_path.c_str(), path.c_str()) == 0) return path;
    // Only a taken name is worth another try with a new suffix; other errors would come back each
    // time.
    if (errno != EEXIST) return make_error("cannot keep the installed program: " + std::string(std::strerror(errno)));
  }
  return make_error("cannot keep the installed program: no free name");
}

}  // namespace

// Up to the rename a failure leaves the installed program untouched; after it, a failed start puts
// the old one back. On success the caller must give up package_path, which no longer exists under
// that name.
Result<void> updater_install(const Settings& settings, const std::string& package_path, const std::string& install_path,
                             Restart& restart) {
  auto executable = check_executable(package_path);
  if (!executable) return executable;
  mode_t mode = 0755;
  struct stat st {};
  // Keeps the installed file's permission bits and adds execution for all, so 0640 becomes 0751.
  // Without a readable installed file, 0755 is used.
  if (::stat(install_path.c_str(), &st) == 0) mode = (st.st_mode & 07777) | 0111;
  if (::chmod(package_path.c_str(), mode) != 0) {
    return make_error("cannot make the update executable: " + std::string(std::strerror(errno)));
  }
  // Before anything is replaced: a program whose loader, libraries or code
  // this machine lacks fails here.
  auto starts = restart.check_starts(package_path, settings.limits.start_check);
  if (!starts) return make_error("the new program cannot be started: " + starts.error_text());
  auto kept = keep_installed(install_path);
  if (!kept) return make_error(kept.error_text());
  // Removes the second name on return, both when the replacement fails and when the new program
  // has started.
  OwnFile previous(std::move(kept.value()));
  // The rename swaps the name in one step: the path leads to either the old or the new program,
  // never to a partial one.
  if (::rename(package_path.c_str(), install_path.c_str()) != 0) {
    return make_error("cannot replace " + install_path + ": " + std::strerror(errno));
  }
  auto started = restart.start_in_place(install_path);
  if (!started) {
    if (::rename(previous.path().c_str(), install_path.c_str()) == 0) {
      // The kept name was just renamed away, so there is nothing left for the destructor to
      // remove.
      previous.keep();
      return started;
    }
    // Left for the user rather than removed: it is the only copy of the old program.
    std::string where = previous.keep();
    return make_error(started.error_text() + "; the previous program is kept as " + where);
  }
  return {};
}

// Removes what an interrupted update left beside the program. It must not run while an update is
// under way, as it would also take that update's files.
void remove_leftovers(const std::string& install_path) {
  const InstallPlace place = install_place(install_path);
  const std::string stem = "." + place.name;
  // With the error code given, a folder that cannot be opened makes the loop empty instead of
  // throwing.
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(place.dir, ec)) {
    const std::string name = entry.path().filename().string();
    if (!name.starts_with(stem)) continue;
    std::string_view rest = std::string_view(name).substr(stem.size());
    for (std::string_view mark : {kPartialMark, kKeptMark}) {
      if (!rest.starts_with(mark)) continue;
      std::string_view suffix = rest.substr(mark.size());
      // The suffix must match fully: for the program "zvk", ".zvk.update-a1B2c3" is removed, while
      // ".zvk.update-notes" with its five characters stays.
      if (suffix.size() == kSuffixLength && std::all_of(suffix.begin(), suffix.end(), is_suffix_char)) {
        ::unlink(entry.path().c_str());
      }
    }
  }
}

// Answers with the new version as a string, or null both when nothing newer exists and when the
// updater is not configured.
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

// An empty answer means that the new program has started and this one is exiting, so there is no
// reply to send. A JSON null means that no update was found, and an error covers everything else.
rt::Task<std::optional<Result<Json>>> install_update(App& app, InstallOptions options) {
  using Answer = std::optional<Result<Json>>;
  const AppConfig& config = app.config();
  if (!is_updater_configured(config)) co_return Answer(make_error(kNotConfigured));
  auto settings = updater_build(config);
  if (!settings) co_return Answer(make_error(settings.error_text()));
  settings->limits = options.limits;
  auto client = updater_client(*settings);
  if (!client) co_return Answer(make_error(client.error_text()));
  // The manifest is fetched again rather than taken from an earlier check, so the install acts on
  // what is offered now.
  auto found = co_await updater_check(**client, *settings);
  if (!found) co_return Answer(make_error(found.error_text()));
  if (!found.value()) co_return Answer(Json(nullptr));
  Update update = *found.value();

  if (auto* quitting = app.state().try_get<Quitting>()) quitting->value.exchange(true);

  auto* restart = app.state().try_get<Restart>();
  if (!restart) co_return Answer(make_error("the program cannot be restarted here"));
  // A path in the options wins; otherwise the running executable is the one replaced.
  std::string install_path = options.install_path;
  if (install_path.empty()) {
    auto exe = restart->running_executable();
    if (!exe) co_return Answer(make_error(exe.error_text()));
    install_path = exe.value();
  }
  auto downloaded = co_await updater_download(**client, *settings, update, install_path);
  if (!downloaded) co_return Answer(make_error(downloaded.error_text()));
  // Takes over the file from the download, so each failure below removes the package.
  OwnFile package(std::move(downloaded.value()));
  if (rt::closing()) co_return Answer(make_error("the program is quitting"));
  // The closure has its own copies of the settings, the update and the paths; restart and the App
  // are only referred to and must live until it ends.
  auto verify_install = [s = settings.value(), update, path = package.path(), install_path, restart, &app] {
    auto verified = updater_verify(s, update, path);
    if (!verified) return verified;
    // The new version reads what the page kept as it starts: every change is on disk first.
    kept_values::flush_kept_data(app);
    return updater_install(s, path, install_path, *restart);
  };
  auto outcome = co_await rt::run_blocking(std::move(verify_install));
  if (!outcome) co_return Answer(make_error(outcome.error_text()));
  package.keep();  // now the installed program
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

// The task owns the invocation, which therefore lives through the whole download. It stays
// unanswered when the program is about to exit.
rt::Task<void> update_install(Invocation inv) {
  auto answer = co_await updater::install_update(*inv.app);
  if (answer) inv.responder.reply(*answer);
}

}  // namespace

void spawn_update_check(Invocation& inv) {
  // Tested before the move and before the task starts, because the task dereferences the pointer
  // at once.
  if (!inv.app) return inv.responder.reject("the application handle is missing");
  rt::spawn_task(update_check(std::move(inv)));
}

void spawn_update_install(Invocation& inv) {
  if (!inv.app) return inv.responder.reject("the application handle is missing");
  rt::spawn_task(update_install(std::move(inv)));
}

}  // namespace zvk
