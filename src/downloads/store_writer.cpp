#include "downloads/store_writer.h"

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
};

void StoreWriter::write_queued(const std::shared_ptr<Shared>& shared) {
  for (;;) {
    std::optional<Shared::Pending> next;
    {
      std::lock_guard lock(shared->mutex);
      if (!shared->pending) {
        shared->writing = false;
        return;
      }
      next.swap(shared->pending);
    }
    bool ok = write_store_file(next->file, write_store(next->snapshot));
    std::vector<std::shared_ptr<rt::Notify>> ready;
    {
      std::lock_guard lock(shared->mutex);
      shared->done = next->ticket;
      if (ok) shared->saved = next->ticket;
      std::erase_if(shared->waiters, [&](auto& waiter) {
        if (waiter.first > next->ticket) return false;
        ready.push_back(std::move(waiter.second));
        return true;
      });
    }
    for (auto& waiter : ready) waiter->notify();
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
    start = !std::exchange(shared_->writing, true);
  }
  if (start) rt::post_blocking([shared = shared_] { write_queued(shared); });
  return ticket;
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
