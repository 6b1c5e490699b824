#include "downloads/state.h"

#include <algorithm>

#include "app/config.h"
#include "base/url.h"
#include "shell/local_media.h"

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

Result<std::string> require_https_url(std::string_view text) {
  std::string input = base::strip_url_text(text);
  auto scheme = base::url_scheme(input);
  if (!scheme) return make_error(std::string(kBadUrlText));
  if (*scheme != "https") {
    static const char* kSpecial[] = {"http", "ws", "wss", "ftp"};
    bool special = std::find_if(std::begin(kSpecial), std::end(kSpecial),
                                [&](const char* s) { return *scheme == s; }) != std::end(kSpecial);
    if (special && !base::parse_absolute_url(input, true)) return make_error(std::string(kBadUrlText));
    return make_error(std::string(kHttpsOnlyText));
  }
  auto url = base::parse_absolute_url(input, false);
  if (!url) return make_error(std::string(kBadUrlText));
  return *url;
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

rt::Task<bool> save_store(Downloads& downloads) {
  auto text = write_store(downloads.core.data);
  if (!text) co_return false;
  auto work = [file = store_path(downloads.music_dir), text = std::move(*text)] {
    return write_store_file(file, text);
  };
  co_return co_await rt::run_blocking(std::move(work));
}

// ---- set-up -------------------------------------------------------------------

std::shared_ptr<Downloads> create_downloads(const AppConfig& config, const std::filesystem::path& data_dir) {
  auto downloads = std::make_shared<Downloads>();
  downloads->music_dir = data_dir / "music";
  std::error_code ec;
  std::filesystem::create_directories(downloads->music_dir, ec);
  std::filesystem::path store = store_path(downloads->music_dir);
  downloads->core.data = load_store(store);
  // A save cut short by the end of an earlier run leaves its temporary file,
  // which is never read; nothing writes it before the first save of this one.
  std::filesystem::remove(temp_store_path(store), ec);
  http::ClientOptions options;
  options.ca_file = config.ca_file;
  auto client = http::Client::create(options);
  if (!client) client = http::Client::create(http::ClientOptions{std::chrono::milliseconds(0), 10, config.ca_file});
  if (!client) StateRegistry::fatal("cannot build the HTTP client: " + client.error_text());
  downloads->http = std::move(*client);
  return downloads;
}

}  // namespace zvk::downloads
