#include "downloads/store_writer.h"

#include <algorithm>
#include <chrono>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "downloads/text_cache.h"

namespace zvk::downloads {

namespace {

// The stored track's localId without a copy; null when it has none.
const std::string* local_id_of(const Json& track) {
  if (!track.is_object()) return nullptr;
  auto it = track.find("localId");
  if (it == track.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

Result<std::shared_ptr<const std::string>> value_text(const Json& value) {
  std::string text;
  if (auto written = write_json_value(value, text); !written) return written.error();
  return std::make_shared<const std::string>(std::move(text));
}

}  // namespace

Result<StoreSnapshot> StoreTexts::snapshot(const Data& data) {
  // The count catches a change whose caller forgot to say so.
  if (!tracks_ || tracks_->size() != data.tracks.size()) {
    prune_cache(track_texts_, data.tracks, [](const Json& track) {
      const std::string* id = local_id_of(track);
      return id ? *id : std::string();
    });
    auto texts = std::make_shared<StoreSnapshot::Texts>();
    texts->reserve(data.tracks.size());
    for (const Json& track : data.tracks) {
      const std::string* id = local_id_of(track);
      bool named = id && !id->empty();
      if (named) {
        if (auto cached = track_texts_.find(*id); cached != track_texts_.end()) {
          texts->push_back(cached->second);
          continue;
        }
      }
      auto text = value_text(track);
      if (!text) return text.error();
      if (named) track_texts_.emplace(*id, *text);
      texts->push_back(std::move(*text));
    }
    tracks_ = std::move(texts);
  }
  prune_cache(job_tracks_, data.jobs, [](const Job& job) -> const std::string& { return job.id; });
  auto entries = std::make_shared<StoreSnapshot::Texts>();
  entries->reserve(data.jobs.size());
  jobs_.resize(data.jobs.size());
  for (std::size_t i = 0; i < data.jobs.size(); ++i) {
    auto entry = job_entry(data.jobs[i], i);
    if (!entry) return entry.error();
    entries->push_back(std::move(*entry));
  }
  return StoreSnapshot{tracks_, std::move(entries)};
}

Result<StoreTexts::Text> StoreTexts::job_entry(const Job& job, std::size_t at) {
  JobEntry& cached = jobs_[at];
  const Job& was = cached.fields;
  if (cached.entry && was.id == job.id && was.status == job.status && was.progress == job.progress &&
      was.bytes == job.bytes && was.error == job.error) {
    return cached.entry;
  }
  if (!cached.track || was.id != job.id) {
    // A job moved here, as one before it went, keeps its track's text.
    auto& track = job_tracks_[job.id];
    if (!track) {
      auto written = value_text(job.track);
      if (!written) {
        job_tracks_.erase(job.id);
        return written.error();
      }
      track = std::move(*written);
    }
    cached.track = track;
  }
  std::string entry;
  if (auto written = write_job_entry(job, *cached.track, entry); !written) return written.error();
  cached.fields = Job{job.id, Json(), job.status, job.progress, job.bytes, job.error};
  cached.entry = std::make_shared<const std::string>(std::move(entry));
  return cached.entry;
}

struct StoreWriter::Shared {
  struct Pending {
    std::uint64_t ticket;
    std::filesystem::path file;
    StoreSnapshot snapshot;
  };

  std::mutex mutex;
  std::uint64_t last_ticket = 0;
  std::optional<Pending> pending;
  bool writing = false;
  // The last ticket whose write ended, and the last one the file holds.
  std::uint64_t done = 0;
  std::uint64_t saved = 0;
  std::vector<std::pair<std::uint64_t, std::shared_ptr<rt::Notify>>> waiters;
  // The last snapshot, when its write failed and nothing later was queued.
  std::optional<Pending> owed;
  bool retrying = false;
  // A store file that could not be read, to keep before it is replaced.
  std::optional<std::filesystem::path> damaged;
  // Why the last failed write failed.
  std::string failure;
};

namespace {

constexpr std::chrono::milliseconds kFirstRetry{1'000};
constexpr std::chrono::milliseconds kLastRetry{8'000};

}  // namespace

void StoreWriter::write_queued(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    std::optional<Shared::Pending> next;
    std::optional<std::filesystem::path> damaged;
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->pending) {
        shared->writing = false;
        return;
      }
      next.swap(shared->pending);
      damaged = shared->damaged;
    }
    bool kept = !damaged || keep_damaged_store(*damaged);
    Result<void> written = kept ? write_store_file(next->file, write_store(next->snapshot))
                                : Result<void>(make_error(std::string(kStoreNotKeptText)));
    bool ok = written.ok();
    std::vector<std::shared_ptr<rt::Notify>> ready;
    bool retry = false;
    {
      std::lock_guard lock(shared->mutex);
      if (kept) shared->damaged.reset();
      shared->done = next->ticket;
      if (ok) shared->saved = next->ticket;
      if (!ok) shared->failure = written.error_text();
      if (!ok && !shared->pending) {
        shared->owed = std::move(next);
        retry = !std::exchange(shared->retrying, true);
      }
      std::erase_if(shared->waiters, [&](auto& waiter) {
        if (waiter.first > shared->done) return false;
        ready.push_back(std::move(waiter.second));
        return true;
      });
    }
    for (auto& waiter : ready) waiter->notify();
    if (retry) rt::spawn_task(retry_owed(shared));
  }
}

void StoreWriter::start_writer(const std::shared_ptr<Shared>& shared) {
  rt::post_blocking([shared] { write_queued(shared); });
}

bool StoreWriter::requeue_owed(Shared& shared) {
  if (!shared.owed || shared.pending) return false;
  shared.pending = std::exchange(shared.owed, std::nullopt);
  // A ticket of its own: the waiters of the failed write were answered.
  shared.pending->ticket = ++shared.last_ticket;
  return !std::exchange(shared.writing, true);
}

rt::Task<void> StoreWriter::retry_owed(std::shared_ptr<Shared> shared) {
  for (auto wait = kFirstRetry;; wait = std::min(wait * 2, kLastRetry)) {
    bool stopping = false;
    try {
      co_await rt::sleep_for(wait);
    } catch (const rt::Stopped&) {
      // The last chance before the exit; the stop waits for the write.
      stopping = true;
    }
    bool start = false;
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->owed && !shared->writing) {
        shared->retrying = false;
        co_return;
      }
      start = requeue_owed(*shared);
      if (stopping) shared->retrying = false;
    }
    if (start) start_writer(shared);
    if (stopping) co_return;
  }
}

StoreWriter::StoreWriter() : shared_(std::make_shared<Shared>()) {}

std::uint64_t StoreWriter::queue(std::filesystem::path file, StoreSnapshot snapshot) {
  std::optional<Shared::Pending> dropped;
  std::uint64_t ticket = 0;
  bool start = false;
  {
    std::lock_guard lock(shared_->mutex);
    ticket = ++shared_->last_ticket;
    dropped = std::exchange(shared_->pending, Shared::Pending{ticket, std::move(file), std::move(snapshot)});
    // The new snapshot holds every change the owed one did.
    shared_->owed.reset();
    start = !std::exchange(shared_->writing, true);
  }
  if (start) start_writer(shared_);
  return ticket;
}

std::uint64_t StoreWriter::retry_now() {
  std::uint64_t ticket = 0;
  bool start = false;
  {
    std::lock_guard lock(shared_->mutex);
    start = requeue_owed(*shared_);
    ticket = shared_->last_ticket;
  }
  if (start) start_writer(shared_);
  return ticket;
}

std::string StoreWriter::last_failure() const {
  std::lock_guard lock(shared_->mutex);
  return shared_->failure;
}

void StoreWriter::keep_damaged(std::filesystem::path file) {
  std::lock_guard lock(shared_->mutex);
  shared_->damaged = std::move(file);
}

rt::Task<bool> StoreWriter::saved(std::uint64_t ticket) {
  if (ticket == 0) co_return false;
  auto waiter = std::make_shared<rt::Notify>();
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->done >= ticket) co_return shared_->saved >= ticket;
    shared_->waiters.emplace_back(ticket, waiter);
  }
  // The write is under way and the runtime's stop waits for it.
  co_await waiter->wait_through_stop();
  std::lock_guard lock(shared_->mutex);
  co_return shared_->saved >= ticket;
}

}  // namespace zvk::downloads
