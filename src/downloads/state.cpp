#include "downloads/state.h"
#include "shell/local_media.h"

#include <curl/curl.h>
#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "app/config.h"

namespace zvk::downloads {

// ---- small shared helpers ---------------------------------------------------

std::string json_str_field(const Json& value, std::string_view key) {
  if (!value.is_object()) return {};
  auto it = value.find(std::string(key));
  if (it == value.end() || !it->is_string()) return {};
  return it->get<std::string>();
}

bool is_drm_track(const Json& track) {
  return json_str_field(track, "sourceProvider") == "spotify" || json_str_field(track, "playbackMode") == "widevine";
}

bool is_yandex_or_deezer_track(const Json& track) {
  std::string source = json_str_field(track, "sourceProvider");
  return source == "yandex" || source == "deezer";
}

namespace {

bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }

// A URL scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
std::optional<std::string> url_scheme(std::string_view text) {
  auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  if (!std::isalpha(static_cast<unsigned char>(text[0]))) return std::nullopt;
  std::string scheme;
  for (char c : text.substr(0, colon)) {
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return std::nullopt;
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  return scheme;
}

// Parses an absolute URL with libcurl's parser; the normalised form or none.
std::optional<std::string> parse_absolute_url(const std::string& text, bool any_scheme) {
  CURLU* url = curl_url();
  if (!url) return std::nullopt;
  unsigned flags = CURLU_ALLOW_SPACE | CURLU_URLENCODE;
  if (any_scheme) flags |= CURLU_NON_SUPPORT_SCHEME;
  std::optional<std::string> out;
  if (curl_url_set(url, CURLUPART_URL, text.c_str(), flags) == CURLUE_OK) {
    char* host = nullptr;
    char* full = nullptr;
    if (curl_url_get(url, CURLUPART_HOST, &host, 0) == CURLUE_OK && host && *host &&
        curl_url_get(url, CURLUPART_URL, &full, 0) == CURLUE_OK) {
      out = full;
    }
    curl_free(host);
    curl_free(full);
  }
  curl_url_cleanup(url);
  return out;
}

std::string strip_url_text(std::string_view text) {
  while (!text.empty() && is_c0_or_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_c0_or_space(text.back())) text.remove_suffix(1);
  std::string out;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') out += c;
  }
  return out;
}

}  // namespace

Result<std::string> require_https_url(std::string_view text) {
  std::string input = strip_url_text(text);
  auto scheme = url_scheme(input);
  if (!scheme) return make_error(std::string(kBadUrlText));
  if (*scheme != "https") {
    static const char* kSpecial[] = {"http", "ws", "wss", "ftp"};
    bool special = std::find_if(std::begin(kSpecial), std::end(kSpecial),
                                [&](const char* s) { return *scheme == s; }) != std::end(kSpecial);
    if (special && !parse_absolute_url(input, true)) return make_error(std::string(kBadUrlText));
    return make_error(std::string(kHttpsOnlyText));
  }
  auto url = parse_absolute_url(input, false);
  if (!url) return make_error(std::string(kBadUrlText));
  return *url;
}

Result<std::string> resolve_url(const std::string& base, const std::string& reference) {
  CURLU* url = curl_url();
  if (!url) return make_error("relative URL without a base");
  std::optional<std::string> out;
  CURLUcode code = curl_url_set(url, CURLUPART_URL, base.c_str(), CURLU_NON_SUPPORT_SCHEME);
  if (code == CURLUE_OK) {
    code = curl_url_set(url, CURLUPART_URL, reference.c_str(),
                        CURLU_NON_SUPPORT_SCHEME | CURLU_ALLOW_SPACE | CURLU_URLENCODE);
  }
  if (code == CURLUE_OK) {
    char* full = nullptr;
    code = curl_url_get(url, CURLUPART_URL, &full, 0);
    if (code == CURLUE_OK) out = full;
    curl_free(full);
  }
  curl_url_cleanup(url);
  if (!out) return make_error(curl_url_strerror(code));
  return *out;
}

std::string utc_timestamp_now() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  if (seconds < 0) seconds = 0;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

std::string new_uuid_v4() {
  unsigned char b[16];
  std::size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = getrandom(b + got, sizeof b - got, 0);
    if (n > 0) got += static_cast<std::size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<unsigned char>((b[8] & 0x3F) | 0x80);
  char out[37];
  std::snprintf(out, sizeof out, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1],
                b[2], b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return out;
}

bool is_bare_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  // A drive prefix ("C:") would name another folder on Windows.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  return true;
}

// ---- page form and event --------------------------------------------------

Json offline_track_view(const Json& stored) {
  if (!stored.is_object()) return stored;
  Json view = stored;
  std::string local_id = json_str_field(stored, "localId");
  view.erase("file");
  view.erase("mime");
  view.erase("artworkFile");
  view["likeBlocked"] = true;
  view["streamUrl"] = "zvk-media://audio/" + local_id;
  auto artwork = stored.find("artworkFile");
  if (artwork != stored.end() && artwork->is_string()) {
    // Images cannot read the custom scheme's http form here: on Linux the
    // artwork goes through the shell's loopback endpoint when it runs.
    std::string base = local_media_base();
    view["artworkUrl"] = (base.empty() ? std::string("http://zvk-media.localhost/") : base) + "artwork/" + local_id;
  }
  return view;
}

Json downloads_payload(const Data& data) {
  Json tracks = Json::array();
  for (const Json& track : data.tracks) tracks.push_back(offline_track_view(track));
  Json jobs = Json::array();
  for (const Job& job : data.jobs) jobs.push_back(job_json(job));
  return Json{{"jobs", std::move(jobs)}, {"tracks", std::move(tracks)}};
}

void emit_downloads_event(App& app, const Data& data) { app.emit("zvk:downloads", downloads_payload(data)); }

// ---- save -------------------------------------------------------------------

rt::Task<void> save_store(Downloads& downloads) {
  auto text = write_store(downloads.core.data);
  if (!text) co_return;
  auto work = [file = store_path(downloads.music_dir), text = std::move(*text)] { write_store_file(file, text); };
  co_await rt::run_blocking(std::move(work));
}

// ---- set-up -------------------------------------------------------------------

std::shared_ptr<Downloads> create_downloads(const AppConfig& config, const std::filesystem::path& data_dir) {
  auto downloads = std::make_shared<Downloads>();
  downloads->music_dir = data_dir / "music";
  std::error_code ec;
  std::filesystem::create_directories(downloads->music_dir, ec);
  downloads->core.data = load_store(store_path(downloads->music_dir));
  http::ClientOptions options;
  options.ca_file = config.ca_file;
  auto client = http::Client::create(options);
  if (!client) client = http::Client::create(http::ClientOptions{std::chrono::milliseconds(0), 10, config.ca_file});
  if (!client) StateRegistry::fatal("cannot build the HTTP client: " + client.error_text());
  downloads->http = std::move(*client);
  return downloads;
}

}  // namespace zvk::downloads
