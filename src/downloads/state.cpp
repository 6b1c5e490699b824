#include "downloads/state.h"
#include "shell/local_media.h"

#include <curl/curl.h>
#include <sys/random.h>

#include <algorithm>
#include <cstdio>
#include <ctime>

#include "app/command_bodies.h"
#include "app/config.h"
#include "app/setup_steps.h"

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

// ---- queue --------------------------------------------------------------------

namespace {

std::vector<std::string> next_queued_job_ids(const Core& core, std::size_t count) {
  std::vector<std::string> ids;
  for (const Job& job : core.data.jobs) {
    if (ids.size() >= count) break;
    if (job.status == kQueued && !core.running.contains(job.id)) ids.push_back(job.id);
  }
  return ids;
}

Job* find_job(Data& data, const std::string& id) {
  auto it = std::find_if(data.jobs.begin(), data.jobs.end(), [&](const Job& job) { return job.id == id; });
  return it == data.jobs.end() ? nullptr : &*it;
}

rt::Task<void> download_worker_task(App* app, std::shared_ptr<Downloads> downloads, std::string id,
                                    std::shared_ptr<rt::CancelSignal> cancel) {
  co_await run_download_job(*app, std::move(downloads), std::move(id), std::move(cancel));
}

}  // namespace

void pump_download_queue(App& app, const std::shared_ptr<Downloads>& downloads) {
  Core& core = downloads->core;
  std::size_t free = core.running.size() >= kMaxWorkers ? 0 : kMaxWorkers - core.running.size();
  for (const std::string& id : next_queued_job_ids(core, free)) {
    auto cancel = std::make_shared<rt::CancelSignal>();
    core.running[id] = cancel;
    if (Job* job = find_job(core.data, id)) {
      job->status = std::string(kDownloading);
      job->error.reset();
    }
    rt::spawn_task(download_worker_task(&app, downloads, id, cancel));
  }
  emit_downloads_event(app, core.data);
}

rt::Task<void> resume_downloads_task(App& app, std::shared_ptr<Downloads> downloads) {
  auto guard = co_await downloads->mutex.lock();
  pump_download_queue(app, downloads);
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

// ---- commands -----------------------------------------------------------------

namespace zvk {

using namespace downloads;

namespace {

Result<std::shared_ptr<Downloads>> downloads_arg(const Invocation& inv) {
  auto state = state_arg<Downloads>(inv);
  if (!state) return state.error();
  return (*state)->shared_from_this();
}

Result<Json> required_value_arg(const Invocation& inv, std::string_view key) {
  auto value = command_value_arg(inv, key);
  if (!value) return value;
  if (!inv.args.is_object() || !inv.args.contains(std::string(key))) {
    return make_error(
        invalid_args_text(key, inv.name, "command " + inv.name + " missing required key " + std::string(key)));
  }
  return value;
}

Result<void> check_new_track(const Json& track) {
  if (json_str_field(track, "id").empty() || json_str_field(track, "title").empty()) {
    return make_error(std::string(kBadTrackText));
  }
  if (is_drm_track(track)) return make_error(std::string(kDrmText));
  if (!is_yandex_or_deezer_track(track)) {
    auto url = require_https_url(json_str_field(track, "streamUrl"));
    if (!url) return url.error();
  }
  return {};
}

rt::Task<void> delete_music_file(std::filesystem::path dir, std::string name) {
  if (name.empty() || !is_bare_file_name(name)) co_return;
  auto remove_file = [path = dir / name] {
    std::error_code ec;
    std::filesystem::remove(path, ec);
  };
  co_await rt::run_blocking(std::move(remove_file));
}

}  // namespace

rt::Task<void> downloads_add(Invocation inv) {
  auto state = downloads_arg(inv);
  if (!state) co_return inv.responder.reject(state.error_text());
  auto track = required_value_arg(inv, "track");
  if (!track) co_return inv.responder.reject(track.error_text());
  if (auto checked = check_new_track(*track); !checked) co_return inv.responder.reject(checked.error_text());
  std::shared_ptr<Downloads> downloads = *state;
  std::string track_id = json_str_field(*track, "id");

  auto guard = co_await downloads->mutex.lock();
  Data& data = downloads->core.data;
  bool stored = std::any_of(data.tracks.begin(), data.tracks.end(),
                            [&](const Json& t) { return json_str_field(t, "id") == track_id; });
  bool active = std::any_of(data.jobs.begin(), data.jobs.end(), [&](const Job& job) {
    return json_str_field(job.track, "id") == track_id && (job.status == kQueued || job.status == kDownloading);
  });
  if (stored || active) co_return inv.responder.resolve(nullptr);
  std::erase_if(data.jobs, [&](const Job& job) { return json_str_field(job.track, "id") == track_id; });
  data.jobs.push_back(Job{new_uuid_v4(), std::move(*track), std::string(kQueued), 0.0, 0, std::nullopt});
  co_await save_store(*downloads);
  pump_download_queue(*inv.app, downloads);
  guard.release();
  inv.responder.resolve(nullptr);
}

rt::Task<void> downloads_cancel(Invocation inv) {
  auto state = downloads_arg(inv);
  if (!state) co_return inv.responder.reject(state.error_text());
  auto id = command_text_arg(inv, "id");
  if (!id) co_return inv.responder.reject(id.error_text());
  std::shared_ptr<Downloads> downloads = *state;

  auto guard = co_await downloads->mutex.lock();
  Core& core = downloads->core;
  if (auto running = core.running.find(*id); running != core.running.end() && running->second) {
    running->second->cancel();
  }
  auto job = std::find_if(core.data.jobs.begin(), core.data.jobs.end(), [&](const Job& j) { return j.id == *id; });
  if (job != core.data.jobs.end()) {
    if (job->status == kQueued) {
      job->status = std::string(kCancelled);
    } else if (job->status == kFailed) {
      std::erase_if(core.data.jobs, [&](const Job& j) { return j.id == *id; });
    }
  }
  co_await save_store(*downloads);
  emit_downloads_event(*inv.app, core.data);
  guard.release();
  inv.responder.resolve(nullptr);
}

rt::Task<void> downloads_remove(Invocation inv) {
  auto state = downloads_arg(inv);
  if (!state) co_return inv.responder.reject(state.error_text());
  auto id = command_text_arg(inv, "id");
  if (!id) co_return inv.responder.reject(id.error_text());
  std::shared_ptr<Downloads> downloads = *state;

  auto guard = co_await downloads->mutex.lock();
  Data& data = downloads->core.data;
  auto it = std::find_if(data.tracks.begin(), data.tracks.end(),
                         [&](const Json& t) { return json_str_field(t, "localId") == *id; });
  if (it == data.tracks.end()) {
    guard.release();
    co_return inv.responder.resolve(nullptr);
  }
  Json removed = std::move(*it);
  data.tracks.erase(it);
  co_await delete_music_file(downloads->music_dir, json_str_field(removed, "file"));
  co_await delete_music_file(downloads->music_dir, json_str_field(removed, "artworkFile"));
  std::erase_if(data.jobs, [&](const Job& job) { return job.id == *id; });
  co_await save_store(*downloads);
  emit_downloads_event(*inv.app, data);
  guard.release();
  inv.responder.resolve(nullptr);
}

rt::Task<void> downloads_jobs(Invocation inv) {
  auto state = downloads_arg(inv);
  if (!state) co_return inv.responder.reject(state.error_text());
  std::vector<Job> jobs;
  {
    auto guard = co_await (*state)->mutex.lock();
    for (const Job& job : (*state)->core.data.jobs) jobs.push_back(clone_job(job));
  }
  std::string text;
  if (auto written = write_jobs_json(jobs, text); !written) co_return inv.responder.reject(written.error_text());
  // Sent as written: the jobs' fields keep their order.
  inv.responder.resolve_text(std::move(text));
}

rt::Task<void> downloads_list(Invocation inv) {
  auto state = downloads_arg(inv);
  if (!state) co_return inv.responder.reject(state.error_text());
  Json tracks = Json::array();
  {
    auto guard = co_await (*state)->mutex.lock();
    for (const Json& track : (*state)->core.data.tracks) tracks.push_back(offline_track_view(track));
  }
  inv.responder.resolve(std::move(tracks));
}

void setup_downloads(App& app, const std::string& data_dir) {
  auto downloads =
      create_downloads(app.config(), std::filesystem::path(data_dir.empty() ? std::string(".") : data_dir));
  rt::spawn_task(resume_downloads_task(app, downloads));
  (void)app.state().try_manage(downloads);
}

}  // namespace zvk
