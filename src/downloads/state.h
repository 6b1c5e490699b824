#pragma once
// Offline downloads: the shared state behind the download commands, the
// pump, the workers and the local media lookups, its page form and event,
// and small helpers shared by the downloads, import and media code.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "base/json.h"
#include "base/result.h"
#include "base/runtime.h"
#include "downloads/store.h"
#include "downloads/store_writer.h"
#include "net/http_client.h"
#include "shell/app.h"

namespace zvk::downloads {

inline constexpr std::size_t kMaxWorkers = 3;

// Waits of the worker. The defaults are the product's; tests shorten them.
struct Timing {
  std::chrono::milliseconds piece_timeout{60'000};
  std::chrono::milliseconds retry_step{1'500};
  std::chrono::milliseconds progress_interval{250};
  std::chrono::milliseconds service_timeout{45'000};
  std::chrono::milliseconds artwork_timeout{15'000};
  std::chrono::milliseconds playlist_timeout{30'000};
  std::chrono::milliseconds segment_timeout{60'000};
  // "zvk:downloads" events carry every job: after one of n bytes the next
  // waits n / this many seconds, so the page reads about this many bytes of
  // them a second at most. A small store is told of every change; a list of
  // 5,000 jobs of its progress every few seconds. 0: every change at once.
  std::size_t event_bytes_per_second = 1 << 20;
};

// Sizes a download may reach, so a hostile or broken server can fill neither
// memory nor the disk. The defaults are the product's; tests lower them.
struct Limits {
  // An HLS playlist's text, held in memory while it is read.
  std::uint64_t playlist_bytes = 4ull << 20;
  // One HLS segment, held in memory while it is written.
  std::uint64_t segment_bytes = 64ull << 20;
  // One progressive audio file on disk.
  std::uint64_t audio_bytes = 2ull << 30;
};

// The page form of the store kept as text between events, so an event costs
// what changed, not a new page form of every stored track: each stored track
// is put in its page form once (a stored track never changes, and its
// localId names it alone), each job's track is written once (a job's track
// never changes after the job is made), and the stored tracks' array is put
// together again only after they change.
class PageCache {
 public:
  // The page forms of data.tracks as a JSON array.
  const std::string& tracks(const Data& data);
  // data.jobs as a JSON array, each job as job_json writes it.
  std::string jobs(const Data& data);
  // Call after changing data.tracks.
  void tracks_changed() { tracks_valid_ = false; }
  // Call after changing the stored track `local_id` in place.
  void track_changed(const std::string& local_id) {
    track_texts_.erase(local_id);
    tracks_valid_ = false;
  }
  // The stored tracks (by localId) whose audio file was missing at the
  // start: their page forms say "fileMissing": true.
  void set_missing(std::unordered_set<std::string> missing) {
    missing_ = std::move(missing);
    track_texts_.clear();
    tracks_valid_ = false;
  }

 private:
  std::unordered_set<std::string> missing_;
  std::string tracks_text_;
  bool tracks_valid_ = false;
  std::size_t tracks_count_ = 0;
  // The page forms' artwork addresses start with it: a new one forms them anew.
  std::string media_base_;
  // localId -> the stored track's page form written as JSON.
  std::unordered_map<std::string, std::string> track_texts_;
  // Job id -> the job's track written as JSON.
  std::unordered_map<std::string, std::string> job_tracks_;
};

// When the last "zvk:downloads" event left and what the next one owes.
struct EventPacing {
  // The clock's start until the first event, so that one leaves at once.
  std::chrono::steady_clock::time_point last{};
  std::size_t last_bytes = 0;
  // A send is due once the last event's wait is over; changes until then
  // ride on it.
  bool armed = false;
  // The send that is due carries the stored tracks, not only the jobs.
  bool tracks = false;
};

// Everything guarded by the downloads mutex.
struct Core {
  Data data;
  PageCache page;
  EventPacing pacing;
  StoreTexts store_texts;
  // Job id -> cancel signal of the worker running it.
  std::unordered_map<std::string, std::shared_ptr<rt::CancelSignal>> running;

  // Call after changing data.tracks.
  void tracks_changed() {
    page.tracks_changed();
    store_texts.tracks_changed();
  }
  // Call after changing the stored track `local_id` in place: its texts are
  // otherwise kept from before, as a stored track mostly never changes.
  void track_changed(const std::string& local_id) {
    page.track_changed(local_id);
    store_texts.track_changed(local_id);
  }
};

// What the downloads need of the online service, handed in at set-up.
struct Service {
  // The API base address, without a trailing slash.
  std::string api_base;
  // A certificate file trusted besides the system's, or "".
  std::string ca_file;
  // The session token when signed in; called on the workers' threads. None
  // (or no source) sends requests without one.
  std::function<std::optional<std::string>()> token;
};

// The registered state (app.state().try_manage(shared_ptr)). Tasks keep it
// alive with shared_from_this(). Lock `mutex` before touching `core`:
//   auto guard = co_await downloads.mutex.lock();
struct Downloads : std::enable_shared_from_this<Downloads> {
  Service service;
  std::filesystem::path music_dir;
  std::shared_ptr<http::Client> http;
  Timing timing;
  Limits limits;

  rt::AsyncMutex mutex;
  Core core;
  // Not guarded by the mutex: it has a lock of its own.
  StoreWriter store_writer;
};

// A save of the whole store to downloads.json (through downloads.json.tmp),
// in two steps so that no one waits on the mutex behind the disk: with the
// mutex held, queue_store_save takes the snapshot and gives its ticket; once
// the mutex is released, `co_await downloads.store_writer.saved(ticket)`
// waits for the write, true when the file now holds the store as it was
// then, or later. Callers go on after a failure as after a save.
std::uint64_t queue_store_save(Downloads& downloads);

// The page form of a stored track: file names hidden, "likeBlocked", local
// stream and artwork addresses.
Json offline_track_view(const Json& stored);
// {"jobs": [...], "tracks": [page forms]}, keys in byte order.
Json downloads_payload(const Data& data);
// Emits "zvk:downloads" with the whole store, from the cached page form, and
// gives the payload's size. The caller holds the mutex.
std::size_t emit_downloads_event(App& app, Core& core);
// A progress tick: "zvk:downloads" with the jobs only ({"jobs": [...]}); the
// page keeps its stored tracks, which a tick never changes. The caller holds
// the mutex.
std::size_t emit_progress_event(App& app, Core& core);

// Tells the page of a change: "zvk:downloads" with the whole store (or, for
// `jobs_only`, a progress tick), at once when the last event's wait (its size
// over timing.event_bytes_per_second) is over; otherwise once it is, built
// then from the store as it is, so that changes in between cost one event and
// the last event always describes the store. The caller holds the mutex.
void notify_downloads(App& app, const std::shared_ptr<Downloads>& downloads, bool jobs_only = false);

// Spaces a job's progress ticks at least `interval` apart. A count held back
// by it is reported once the transfer ends (held()), so the last progress is
// never lost.
class ProgressTicks {
 public:
  explicit ProgressTicks(std::chrono::milliseconds interval) : interval_(interval) {}
  // True when a tick may go out now; otherwise the count is held back.
  bool due() {
    auto now = std::chrono::steady_clock::now();
    if (started_ && now - last_ < interval_) {
      held_ = true;
      return false;
    }
    started_ = true;
    held_ = false;
    last_ = now;
    return true;
  }
  bool held() const { return held_; }

 private:
  std::chrono::milliseconds interval_;
  std::chrono::steady_clock::time_point last_{};
  bool started_ = false;
  bool held_ = false;
};

// Sets the job's progress and bytes and sends a progress tick. Takes the mutex.
rt::Task<void> report_progress(App& app, Downloads& downloads, std::string job_id, double progress,
                               std::uint64_t bytes);

// One request of a job's download. A cancel ends it within a tenth of a
// second ("Загрузка отменена"); a body past request.max_body fails with
// `too_large`.
rt::Task<Result<http::Response>> fetch_for_job(const Downloads& downloads, http::Request request,
                                               const rt::CancelSignal& cancel, std::string_view too_large = {});

// Loads the store, builds the client and the state, starts the queue. With a
// store that was read, first removes what a hard end left in the music folder
// (remove_leftovers); one that is there and cannot be read is kept aside
// before the first save replaces it.
std::shared_ptr<Downloads> create_downloads(Service service, const std::filesystem::path& data_dir);

// Removes from the music folder only what it can tell is unfinished: partial
// files (an id with ".audio.part" or an imported file's extension and
// ".part") that no unfinished job of `data` names, and the files of the jobs
// `data` lists as ended that no stored track names. A whole audio or cover
// file that nothing names stays: a store that was lost may have named it.
// Nothing else in the folder is touched. Before any job or import writes
// there.
void remove_leftovers(const std::filesystem::path& music_dir, const Data& data);

// The localIds of stored tracks whose audio file is not a file in the music
// folder (deleted, or never whole).
std::unordered_set<std::string> missing_audio(const std::filesystem::path& music_dir, const Data& data);

// Flushes a file a download wrote (its audio, its cover) and forces it to
// disk, before anything names it: after a power cut a stored track's file is
// never short.
Result<void> flush_to_disk(std::FILE* file);

// Small helpers shared by the downloads, import and media code.
// The member's text when `value` is an object and the member a string; "" otherwise.
std::string json_str_field(const Json& value, std::string_view key);
bool is_drm_track(const Json& track);
bool is_yandex_or_deezer_track(const Json& track);
// The normalised absolute https URL, or "Некорректная ссылка." /
// "Поддерживаются только HTTPS-ссылки.".
Result<std::string> require_https_url(std::string_view text);
// True when `name` is a plain file name: no folder part, not "." or "..".
bool is_bare_file_name(std::string_view name);
// True when `name` is a file of the stored track `local_id` as the program
// names them: the id, a dot, and "audio", "cover" or an imported file's
// extension. A stored track's removal deletes no other file.
bool is_own_file_name(std::string_view local_id, std::string_view name);

// Messages the page sees.
inline constexpr std::string_view kCancelledText = "Загрузка отменена";
inline constexpr std::string_view kDrmText = "Этот трек защищён DRM и недоступен для скачивания.";
inline constexpr std::string_view kBadTrackText = "Некорректный трек.";
inline constexpr std::string_view kTooDeepTrackText =
    "Некорректный трек: данные вложены слишком глубоко, такой трек нельзя сохранить.";
inline constexpr std::string_view kBadUrlText = "Некорректная ссылка.";
inline constexpr std::string_view kHttpsOnlyText = "Поддерживаются только HTTPS-ссылки.";
inline constexpr std::string_view kServiceAnswerText = "Сервис вернул неожиданный ответ.";
inline constexpr std::string_view kAudioTooLargeText = "Аудиофайл слишком большой для скачивания.";
inline constexpr std::string_view kPlaylistTooLargeText = "HLS-плейлист слишком большой для скачивания.";
inline constexpr std::string_view kSegmentTooLargeText = "Сегмент HLS слишком большой для скачивания.";
// What every size refusal says: such a download is not tried again.
inline constexpr std::string_view kTooLargeWord = "слишком большой";

}  // namespace zvk::downloads
