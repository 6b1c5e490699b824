#include "downloads/commands.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <unordered_set>

#include "base/file.h"
#include "base/uuid.h"
#include "downloads/pump.h"
#include "downloads/state.h"
#include "downloads/stored_audio.h"
#include "shell/app.h"
#include "shell/read_args.h"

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

// Keys of a stored track that only the store sets: the worker when a
// download completes, the import when a file is copied in.
constexpr std::array<std::string_view, 6> kStoreOwnedKeys = {"localId", "file",  "artworkFile",
                                                             "mime",    "bytes", "downloadedAt"};

// What downloads_add takes of one track from the page: the track's own
// fields, checked, in a shape the store can read back; a known field of
// another kind or size is left out, as the reader leaves it out.
Result<Json> track_from_page(Json track) {
  fit_track_fields(track);
  if (auto checked = check_new_track(track); !checked) return checked.error();
  if (!track_fits_store(track)) return make_error(std::string(kTooDeepTrackText));
  if (track.is_object()) {
    for (std::string_view key : kStoreOwnedKeys) track.erase(std::string(key));
  }
  return track;
}

// What became of a track handed to downloads_add; the reply's word.
enum class Added { Queued, Active, Stored };

std::string_view added_word(Added added) {
  switch (added) {
    case Added::Queued:
      return "queued";
    case Added::Active:
      return "active";
    case Added::Stored:
      return "stored";
  }
  return "";
}

// A job that will still end on its own: waiting, or running with no cancel
// asked for. A cancelled running job is as good as ended.
bool is_live_job(const Core& core, const Job& job) {
  if (job.status == JobState::Queued) return true;
  if (job.status != JobState::Downloading) return false;
  auto running = core.running.find(job.id);
  return running == core.running.end() || !running->second || !running->second->cancelled();
}

// The track's "id" text as json_str_field reads it, without a copy: a batch
// compares it with every job.
std::string_view track_id_of(const Json& track) {
  if (!track.is_object()) return {};
  auto it = track.find("id");
  if (it == track.end() || !it->is_string()) return {};
  return it->get_ref<const std::string&>();
}

// Queues a track from track_from_page unless it is stored or a live job has
// it; a job of it that ended gives way to the new one. The caller holds the
// mutex.
Added queue_track(Core& core, Json track) {
  std::string track_id(track_id_of(track));
  Data& data = core.data;
  if (std::any_of(data.tracks.begin(), data.tracks.end(), [&](const Json& t) { return track_id_of(t) == track_id; })) {
    return Added::Stored;
  }
  bool ended = false;
  for (const Job& job : data.jobs) {
    if (track_id_of(job.track) != track_id) continue;
    if (is_live_job(core, job)) return Added::Active;
    ended = true;
  }
  if (ended) std::erase_if(data.jobs, [&](const Job& job) { return track_id_of(job.track) == track_id; });
  data.jobs.push_back(Job{base::new_uuid_v4(), std::move(track), JobState::Queued, 0.0, 0, std::nullopt});
  return Added::Queued;
}

// Saves the jobs just queued under `guard`, then runs the pump, which sends
// the event. The mutex is free once this ends.
rt::Task<void> start_queued(App& app, std::shared_ptr<Downloads> downloads, rt::AsyncMutex::Guard guard) {
  std::uint64_t save = queue_store_save(*downloads);
  guard.release();
  co_await downloads->store_writer.saved(save);
  // The jobs start once the saved store lists them: a crash in between would
  // leave their partial files with no job to finish or remove them.
  guard = co_await downloads->mutex.lock();
  pump_download_queue(app, downloads);
}

// Deletes a stored track's own file (only the link when the name is one); a
// file already gone counts as deleted.
rt::Task<Result<void>> delete_music_file(std::filesystem::path dir, std::string local_id, std::string name) {
  if (!is_own_file_name(local_id, name)) co_return Result<void>{};
  auto remove_file = [path = dir / name]() -> Result<void> {
    if (std::remove(path.c_str()) != 0 && errno != ENOENT) return base::file_error(errno, "remove " + path.string());
    return {};
  };
  co_return co_await rt::run_blocking(std::move(remove_file));
}

// A removed track and the jobs removed with it, at the places they held.
struct Removed {
  std::size_t place = 0;
  Json track;
  std::vector<std::pair<std::size_t, Job>> jobs;
};

// Puts a removal that could not happen back, saves and tells the page, so
// the list it shows is the one the next start reads.
rt::Task<void> put_back(App& app, std::shared_ptr<Downloads> downloads, Removed removed) {
  std::uint64_t save = 0;
  {
    auto guard = co_await downloads->mutex.lock();
    Data& data = downloads->core.data;
    data.tracks.insert(data.tracks.begin() + static_cast<std::ptrdiff_t>(std::min(removed.place, data.tracks.size())),
                       std::move(removed.track));
    downloads->core.tracks_changed();
    for (auto& [place, job] : removed.jobs) {
      data.jobs.insert(data.jobs.begin() + static_cast<std::ptrdiff_t>(std::min(place, data.jobs.size())),
                       std::move(job));
    }
    save = queue_store_save(*downloads);
    notify_downloads(app, downloads);
  }
  co_await downloads->store_writer.saved(save);
}

bool is_full_disk(const std::string& failure) {
  return failure == base::file_error_text(ENOSPC) || failure == base::file_error_text(EDQUOT);
}

}  // namespace

rt::Task<void> downloads_add(Invocation inv) {
  auto args = read_args(inv, downloads_arg(inv), required_value_arg(inv, "track"));
  if (!args) co_return;
  std::shared_ptr<Downloads> downloads = std::get<0>(*args);
  auto track = track_from_page(std::move(std::get<1>(*args)));
  if (!track) co_return inv.responder.reject(track.error_text());

  auto guard = co_await downloads->mutex.lock();
  Added added = queue_track(downloads->core, std::move(*track));
  if (added == Added::Queued) co_await start_queued(*inv.app, downloads, std::move(guard));
  guard.release();
  inv.responder.resolve(std::string(added_word(added)));
}

rt::Task<void> downloads_add_many(Invocation inv) {
  auto args = read_args(inv, downloads_arg(inv), required_value_arg(inv, "tracks"));
  if (!args) co_return;
  std::shared_ptr<Downloads> downloads = std::get<0>(*args);
  Json tracks = std::move(std::get<1>(*args));
  if (!tracks.is_array()) {
    co_return inv.responder.reject(invalid_args_text("tracks", inv.name, invalid_type_text(tracks, "a sequence")));
  }
  // Each track is checked and queued as the single form does it; the
  // answer holds, in order, the single form's word for each track, or its
  // refusal text.
  Json answers = Json::array();
  std::vector<std::pair<std::size_t, Json>> accepted;
  for (Json& track : tracks) {
    auto taken = track_from_page(std::move(track));
    if (taken) accepted.emplace_back(answers.size(), std::move(*taken));
    answers.push_back(taken ? Json(nullptr) : Json(taken.error_text()));
  }

  auto guard = co_await downloads->mutex.lock();
  Data& data = downloads->core.data;
  // The ids the store names. A track none of them names is queued at once,
  // as the single form would queue it, without a walk through every job for
  // each track of a long list.
  std::unordered_set<std::string> named;
  for (const Json& stored : data.tracks) named.emplace(track_id_of(stored));
  for (const Job& job : data.jobs) named.emplace(track_id_of(job.track));
  bool queued = false;
  for (auto& [place, track] : accepted) {
    std::string id(track_id_of(track));
    Added added = Added::Queued;
    if (named.contains(id)) {
      added = queue_track(downloads->core, std::move(track));
    } else {
      data.jobs.push_back(Job{base::new_uuid_v4(), std::move(track), JobState::Queued, 0.0, 0, std::nullopt});
      named.insert(std::move(id));
    }
    answers[place] = std::string(added_word(added));
    queued = queued || added == Added::Queued;
  }
  if (queued) co_await start_queued(*inv.app, downloads, std::move(guard));
  guard.release();
  inv.responder.resolve(std::move(answers));
}

rt::Task<void> downloads_cancel(Invocation inv) {
  auto args = read_args(inv, downloads_arg(inv), command_text_arg(inv, "id"));
  if (!args) co_return;
  std::shared_ptr<Downloads> downloads = std::get<0>(*args);
  std::string id = std::move(std::get<1>(*args));

  auto guard = co_await downloads->mutex.lock();
  Core& core = downloads->core;
  if (auto running = core.running.find(id); running != core.running.end() && running->second) {
    running->second->cancel();
  }
  auto job = std::find_if(core.data.jobs.begin(), core.data.jobs.end(), [&](const Job& j) { return j.id == id; });
  if (job != core.data.jobs.end()) {
    if (job->status == JobState::Queued) {
      job->status = JobState::Cancelled;
    } else if (job->status == JobState::Failed) {
      std::erase_if(core.data.jobs, [&](const Job& j) { return j.id == id; });
    }
  }
  std::uint64_t save = queue_store_save(*downloads);
  notify_downloads(*inv.app, downloads);
  guard.release();
  co_await downloads->store_writer.saved(save);
  inv.responder.resolve(nullptr);
}

rt::Task<void> downloads_remove(Invocation inv) {
  auto args = read_args(inv, downloads_arg(inv), command_text_arg(inv, "id"));
  if (!args) co_return;
  std::shared_ptr<Downloads> downloads = std::get<0>(*args);
  std::string id = std::move(std::get<1>(*args));

  auto guard = co_await downloads->mutex.lock();
  Data& data = downloads->core.data;
  auto it = std::find_if(data.tracks.begin(), data.tracks.end(),
                         [&](const Json& t) { return json_str_field(t, "localId") == id; });
  if (it == data.tracks.end()) {
    guard.release();
    co_return inv.responder.resolve(nullptr);
  }
  Removed removed{static_cast<std::size_t>(it - data.tracks.begin()), std::move(*it), {}};
  data.tracks.erase(it);
  downloads->core.tracks_changed();
  for (std::size_t at = 0; at < data.jobs.size();) {
    if (data.jobs[at].id != id) {
      ++at;
      continue;
    }
    removed.jobs.emplace_back(at + removed.jobs.size(), std::move(data.jobs[at]));
    data.jobs.erase(data.jobs.begin() + static_cast<std::ptrdiff_t>(at));
  }
  std::uint64_t save = queue_store_save(*downloads);
  notify_downloads(*inv.app, downloads);
  guard.release();
  // The files go once the saved store no longer lists the track, so a crash
  // in between never leaves a stored track without its audio.
  bool saved = co_await downloads->store_writer.saved(save);
  const std::string file = json_str_field(removed.track, "file");
  const std::string artwork = json_str_field(removed.track, "artworkFile");
  if (!saved) {
    std::string failure = downloads->store_writer.last_failure();
    if (!is_full_disk(failure)) {
      // The store on disk still lists the track (a read-only data folder):
      // it stays, files and all, and the listener is told.
      co_await put_back(*inv.app, downloads, std::move(removed));
      co_return inv.responder.reject(std::string(kRemoveNotSavedText) + " " + failure);
    }
    // A full disk, which a listener removes tracks to free: the files go
    // all the same, and the store is written again at once in the space
    // they leave.
    (void)co_await delete_music_file(downloads->music_dir, id, file);
    (void)co_await delete_music_file(downloads->music_dir, id, artwork);
    if (!co_await downloads->store_writer.saved(downloads->store_writer.retry_now())) {
      co_return inv.responder.reject(std::string(kRemoveSavedLaterText) + " " + downloads->store_writer.last_failure());
    }
    co_return inv.responder.resolve(nullptr);
  }
  if (auto deleted = co_await delete_music_file(downloads->music_dir, id, file); !deleted) {
    // The audio is still there: so is the track.
    co_await put_back(*inv.app, downloads, std::move(removed));
    co_return inv.responder.reject(std::string(kRemoveFileKeptText) + " " + deleted.error_text());
  }
  if (auto deleted = co_await delete_music_file(downloads->music_dir, id, artwork); !deleted) {
    co_return inv.responder.reject(std::string(kRemoveCoverKeptText) + " " + deleted.error_text());
  }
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
  std::string tracks;
  {
    auto guard = co_await (*state)->mutex.lock();
    Core& core = (*state)->core;
    tracks = core.page.tracks(core.data);
  }
  inv.responder.resolve_text(std::move(tracks));
}

void setup_downloads(App& app, const std::string& data_dir, downloads::Service service) {
  auto downloads =
      create_downloads(std::move(service), std::filesystem::path(data_dir.empty() ? std::string(".") : data_dir));
  rt::spawn_task(resume_downloads_task(app, downloads));
  rt::spawn_task(mend_stored_audio(app, downloads));
  (void)app.state().try_manage(downloads);
}

}  // namespace zvk
