/*
 * Holds the working parts of the downloads state: loading it at the start, cleaning the music
 * folder, checking names and links, and telling the page of changes. A change to the store goes
 * through notify_downloads, which sends an event now or arms one delayed task; either way the text
 * comes from PageCache, which reuses the JSON of tracks it has already written. Pacing, caches and
 * jobs all sit in core, so the code that touches them runs with the downloads mutex held, except
 * during set-up, when nothing else has the state yet.
 */
#include "downloads/state.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <unordered_set>

#include "base/fatal.h"
#include "base/file.h"
#include "base/url.h"
#include "downloads/import_audio.h"
#include "downloads/text_cache.h"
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
    // For the listed schemes, an address that does not parse is reported as malformed and one that
    // does as not https. Other schemes get the https message without a parse.
    if (special && !base::parse_absolute_url(input, true)) return make_error(std::string(kBadUrlText));
    return make_error(std::string(kHttpsOnlyText));
  }
  auto url = base::parse_absolute_url(input, false);
  if (!url) return make_error(std::string(kBadUrlText));
  return *url;
}

bool is_bare_file_name(std::string_view name) {
  if (name.empty() || name == "." || name == "..") return false;
  // The explicit length 3 keeps the NUL in the set; without it the view would end before that
  // character and names holding one would pass.
  if (name.find_first_of(std::string_view("/\\\0", 3)) != std::string_view::npos) return false;
  // A drive prefix ("C:") would name another folder on Windows.
  if (name.size() >= 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) return false;
  return true;
}

namespace {

bool is_import_extension(std::string_view ending) {
  return std::find(kImportExtensions.begin(), kImportExtensions.end(), ending) != kImportExtensions.end();
}

}  // namespace

bool is_own_file_name(std::string_view local_id, std::string_view name) {
  // The length test comes before the index, so name[local_id.size()] exists and the ending has at
  // least one character. For the id "ab", "ab.audio" passes, while "ab." and "abc.audio" do not.
  if (local_id.empty() || !is_bare_file_name(name) || name.size() <= local_id.size() + 1 ||
      !name.starts_with(local_id) || name[local_id.size()] != '.') {
    return false;
  }
  std::string_view ending = name.substr(local_id.size() + 1);
  return ending == "audio" || ending == "cover" || is_import_extension(ending);
}

Result<void> flush_to_disk(std::FILE* file) {
  // The stdio buffer must reach the system first; syncing the descriptor alone would miss bytes
  // still held in the FILE.
  if (std::fflush(file) != 0) return base::file_error(errno, "download file");
  return base::sync_file(fileno(file), "download file");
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
  // Looked up in stored because the view has already lost this field. Without a stored artwork
  // file, an artworkUrl the track came with stays as it is.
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

const std::string& PageCache::tracks(const Data& data) {
  std::string base = local_media_base();
  // The cached texts contain the old address, so marking only the joined array as stale would put
  // them together again unchanged.
  if (base != media_base_) {
    track_texts_.clear();
    media_base_ = std::move(base);
    tracks_valid_ = false;
  }
  // The count catches a change whose caller forgot to say so.
  if (tracks_valid_ && tracks_count_ == data.tracks.size()) return tracks_text_;
  // The key must be the one the map is filled under below, the localId, or texts still in use
  // would not be matched to their tracks.
  prune_cache(track_texts_, data.tracks, [](const Json& t) { return json_str_field(t, "localId"); });
  tracks_text_.clear();
  tracks_text_ += '[';
  for (const Json& track : data.tracks) {
    if (tracks_text_.size() > 1) tracks_text_ += ',';
    std::string local_id = json_str_field(track, "localId");
    // Tracks without an id would all share one cache entry and show the first one's text, so they
    // are written afresh whenever the array is rebuilt.
    if (local_id.empty()) {
      tracks_text_ += offline_track_view(track).dump();
      continue;
    }
    // Looked up before the move below takes the text out of local_id.
    bool missing = missing_.contains(local_id);
    auto [it, added] = track_texts_.try_emplace(std::move(local_id));
    // An entry that exists is used as it is, so a track edited in place keeps its old text until
    // track_changed drops it.
    if (added) {
      Json view = offline_track_view(track);
      if (missing && view.is_object()) view["fileMissing"] = true;
      it->second = view.dump();
    }
    tracks_text_ += it->second;
  }
  tracks_text_ += ']';
  tracks_valid_ = true;
  tracks_count_ = data.tracks.size();
  return tracks_text_;
}

std::string PageCache::jobs(const Data& data) {
  prune_cache(job_tracks_, data.jobs, [](const Job& job) -> const std::string& { return job.id; });
  std::string out = "[";
  for (const Job& job : data.jobs) {
    if (out.size() > 1) out += ',';
    // As job_json writes it: "track" sorts after every other key, so the
    // cached track text goes in before the closing brace.
    std::string fields = job_fields(job).dump();
    // Dropping the closing brace lets the track be appended: {"a":1} becomes {"a":1,"track":...}.
    // This needs job_fields to give an object with at least one member, or the comma would follow
    // the opening brace.
    fields.pop_back();
    out += fields;
    out += ",\"track\":";
    auto [it, added] = job_tracks_.try_emplace(job.id);
    if (added) it->second = job.track.dump();
    out += it->second;
    out += '}';
  }
  out += ']';
  return out;
}

std::size_t emit_downloads_event(App& app, Core& core) {
  std::string jobs = core.page.jobs(core.data);
  const std::string& tracks = core.page.tracks(core.data);
  std::string text;
  // The fixed pieces take 19 bytes (8, 10 and 1), so 32 spare bytes cover them without another
  // allocation.
  text.reserve(jobs.size() + tracks.size() + 32);
  text += "{\"jobs\":";
  text += jobs;
  text += ",\"tracks\":";
  text += tracks;
  text += '}';
  // Read before the text is moved away; the pacing needs this size.
  std::size_t size = text.size();
  app.emit_json("zvk:downloads", std::move(text));
  return size;
}

std::size_t emit_progress_event(App& app, Core& core) {
  std::string text = "{\"jobs\":" + core.page.jobs(core.data) + "}";
  std::size_t size = text.size();
  app.emit_json("zvk:downloads", std::move(text));
  return size;
}

namespace {

// Each send records its size and time, from which next_event_due works out the following wait. An
// event that bypasses this function is not counted in the pacing.
void send_downloads_event(App& app, Core& core, bool jobs_only) {
  core.pacing.last_bytes = jobs_only ? emit_progress_event(app, core) : emit_downloads_event(app, core);
  core.pacing.last = std::chrono::steady_clock::now();
}

// When the next event may leave: the page reads the last one first.
std::chrono::steady_clock::time_point next_event_due(const Downloads& downloads) {
  const EventPacing& pacing = downloads.core.pacing;
  std::size_t rate = downloads.timing.event_bytes_per_second;
  // Guards the division; the last send time is already past, so the event is due at once.
  // Otherwise, at the default 1,048,576 bytes a second, an event of 2,097,152 bytes holds the next
  // one back for 2 seconds.
  if (rate == 0) return pacing.last;
  return pacing.last + std::chrono::duration_cast<std::chrono::steady_clock::duration>(
                           std::chrono::duration<double>(static_cast<double>(pacing.last_bytes) / rate));
}

// Holds the state weakly: the wait keeps nothing alive that its owner let go.
rt::Task<void> send_downloads_event_later(App& app, std::weak_ptr<Downloads> owner,
                                          std::chrono::steady_clock::duration wait) {
  co_await rt::sleep_for(wait);
  std::shared_ptr<Downloads> downloads = owner.lock();
  if (!downloads) co_return;
  auto guard = co_await downloads->mutex.lock();
  EventPacing& pacing = downloads->core.pacing;
  // Cleared under the same mutex hold as the send, so a change made afterwards sends or arms anew
  // instead of waiting for a task that has finished. The exchange reads whether tracks are owed
  // and resets that debt.
  pacing.armed = false;
  send_downloads_event(app, downloads->core, !std::exchange(pacing.tracks, false));
}

}  // namespace

void notify_downloads(App& app, const std::shared_ptr<Downloads>& downloads, bool jobs_only) {
  EventPacing& pacing = downloads->core.pacing;
  if (pacing.armed) {
    // A tick never cancels a full event already owed: once a track change is noted, later
    // jobs-only calls leave tracks true.
    pacing.tracks = pacing.tracks || !jobs_only;
    return;
  }
  auto due = next_event_due(*downloads);
  auto now = std::chrono::steady_clock::now();
  if (now >= due) return send_downloads_event(app, downloads->core, jobs_only);
  // Set before the task is spawned and before the caller lets go of the mutex, so at most one
  // delayed send is pending.
  pacing.armed = true;
  pacing.tracks = !jobs_only;
  rt::spawn_task(send_downloads_event_later(app, downloads, due - now));
}

rt::Task<void> report_progress(App& app, Downloads& downloads, std::string job_id, double progress,
                               std::uint64_t bytes) {
  // An id no longer in the list changes no job, but the tick is still sent. The state must be
  // owned by a shared_ptr, as shared_from_this needs one.
  auto guard = co_await downloads.mutex.lock();
  for (Job& job : downloads.core.data.jobs) {
    if (job.id != job_id) continue;
    job.bytes = bytes;
    job.progress = progress;
    break;
  }
  notify_downloads(app, downloads.shared_from_this(), true);
}

rt::Task<Result<http::Response>> fetch_for_job(const Downloads& downloads, http::Request request,
                                               const rt::CancelSignal& cancel, std::string_view too_large) {
  auto response = co_await downloads.http->execute_cancellable(std::move(request), cancel);
  // Two layers are unpacked: an empty outer value means the cancel won, while the inner result
  // holds the response or the request's own error. Of those errors only the body limit is
  // reworded, so that the page reads which kind of file was too large.
  if (!response) co_return make_error(std::string(kCancelledText));
  if (!*response && response->error_text() == http::kBodyTooLargeText) co_return make_error(std::string(too_large));
  co_return std::move(*response);
}

// ---- save -------------------------------------------------------------------

std::uint64_t queue_store_save(Downloads& downloads) {
  auto snapshot = downloads.core.store_texts.snapshot(downloads.core.data);
  // Without a snapshot nothing is queued and the ticket is 0.
  if (!snapshot) return 0;
  return downloads.store_writer.queue(store_path(downloads.music_dir), std::move(*snapshot));
}

// ---- set-up -------------------------------------------------------------------

namespace {

// Lower-case hyphenated, as base::new_uuid_v4 writes it.
bool is_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  return true;
}

// What follows a job's id and a dot in the names of its files, as the worker
// gives them: the audio, its partial file, the cover.
constexpr std::array<std::string_view, 3> kJobFileEndings = {"audio", "audio.part", "cover"};

// A partial file as the worker and the import name theirs: an id, a dot, the
// audio ending or an accepted audio extension, and ".part".
bool is_partial_file_name(std::string_view name) {
  constexpr std::string_view kPart = ".part";
  // 38 is the 36-character id, its dot and at least one character of ending; with ".part" the
  // shortest name is 43. Checking this first keeps name[36] in range and the length subtraction
  // below from wrapping.
  if (name.size() < 38 + kPart.size() || name[36] != '.' || !name.ends_with(kPart)) return false;
  if (!is_uuid_text(name.substr(0, 36))) return false;
  std::string_view ending = name.substr(37, name.size() - 37 - kPart.size());
  return ending == "audio" || is_import_extension(ending);
}

bool has_ended(const Job& job) {
  // Any other status counts as unfinished, which makes remove_leftovers keep the job's files,
  // partial ones included, for the next attempt.
  return job.status == JobState::Saved || job.status == JobState::Failed || job.status == JobState::Cancelled;
}

}  // namespace

// Builds two sets of names, then walks the folder once. A name in kept wins over one in ended: the
// audio of a saved job stays while a stored track names it, and goes once none does.
void remove_leftovers(const std::filesystem::path& music_dir, const Data& data) {
  std::unordered_set<std::string> kept;
  for (const Json& track : data.tracks) {
    kept.insert(json_str_field(track, "file"));
    kept.insert(json_str_field(track, "artworkFile"));
  }
  std::unordered_set<std::string> ended;
  for (const Job& job : data.jobs) {
    for (std::string_view ending : kJobFileEndings) {
      (has_ended(job) ? ended : kept).insert(job.id + "." + std::string(ending));
    }
  }
  std::error_code ec;
  // The error_code forms do not throw, so a folder that cannot be read ends the walk and the start
  // goes on.
  for (std::filesystem::directory_iterator it(music_dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (kept.contains(name) || !(is_partial_file_name(name) || ended.contains(name))) continue;
    std::error_code failed;
    // The type is read without following links, so a link or a folder that happens to bear such a
    // name is left alone. A file that cannot be removed is left too, without an error.
    if (it->symlink_status(failed).type() != std::filesystem::file_type::regular) continue;
    std::filesystem::remove(it->path(), failed);
  }
}

std::unordered_set<std::string> missing_audio(const std::filesystem::path& music_dir, const Data& data) {
  std::unordered_set<std::string> missing;
  for (const Json& track : data.tracks) {
    std::string local_id = json_str_field(track, "localId");
    std::string file = json_str_field(track, "file");
    // Such a track is passed over, not reported: it has no id to report, or its name could lead
    // out of the music folder when joined to it.
    if (local_id.empty() || !is_bare_file_name(file)) continue;
    struct stat info {};
    // Here stat follows links, so a link to a regular file counts as present. Any failure of the
    // call, not just an absent file, counts as missing.
    if (::stat((music_dir / file).c_str(), &info) != 0 || !S_ISREG(info.st_mode)) missing.insert(std::move(local_id));
  }
  return missing;
}

// Sets the state up in full before anyone else can reach it, which is why core is changed without
// the mutex. Jobs are loaded but not started here; that takes a call of the pump.
std::shared_ptr<Downloads> create_downloads(Service service, const std::filesystem::path& data_dir) {
  auto downloads = std::make_shared<Downloads>();
  downloads->service = std::move(service);
  downloads->music_dir = data_dir / "music";
  std::error_code ec;
  std::filesystem::create_directories(downloads->music_dir, ec);
  std::filesystem::path store = store_path(downloads->music_dir);
  auto stored = read_store_file(store);
  if (stored) {
    remove_leftovers(downloads->music_dir, *stored);
    requeue_interrupted(*stored);
    retell_foreign_errors(*stored);
    // Must come before the move on the next line, which empties stored. The check is made once, so
    // a file deleted later in the run is not marked.
    downloads->core.page.set_missing(missing_audio(downloads->music_dir, *stored));
    downloads->core.data = std::move(*stored);
  } else if (std::filesystem::symlink_status(store, ec).type() != std::filesystem::file_type::not_found) {
    // The start goes on with an empty store, but what the file lists may be
    // found again: it is kept, not replaced by the first save.
    downloads->store_writer.keep_damaged(store);
  }
  // A save cut short by the end of an earlier run leaves its temporary file,
  // which is never read; nothing writes it before the first save of this one.
  std::filesystem::remove(temp_store_path(store), ec);
  http::ClientOptions options;
  options.ca_file = downloads->service.ca_file;
  auto client = http::Client::create(options);
  if (!client) {
    // A second attempt with other options, still with the same certificate file, before the start
    // is given up.
    client = http::Client::create(http::ClientOptions{std::chrono::milliseconds(0), 10, downloads->service.ca_file});
  }
  // The client is dereferenced right below, so this relies on fatal not returning.
  if (!client) base::fatal("cannot build the HTTP client: " + client.error_text());
  downloads->http = std::move(*client);
  return downloads;
}

}  // namespace zvk::downloads
