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
  prune_cache(tracks_, data.tracks, [](const Json& track) {
    const std::string* id = local_id_of(track);
    return id ? *id : std::string();
  });
  prune_cache(job_tracks_, data.jobs, [](const Job& job) -> const std::string& { return job.id; });
  StoreSnapshot snapshot;
  snapshot.tracks.reserve(data.tracks.size());
  for (const Json& track : data.tracks) {
    const std::string* id = local_id_of(track);
    if (id && !id->empty()) {
      if (auto cached = tracks_.find(*id); cached != tracks_.end()) {
        snapshot.tracks.push_back(cached->second);
        continue;
      }
    }
    auto text = value_text(track);
    if (!text) return text.error();
    if (id && !id->empty()) tracks_.emplace(*id, *text);
    snapshot.tracks.push_back(std::move(*text));
  }
  snapshot.jobs.reserve(data.jobs.size());
  for (const Job& job : data.jobs) {
    auto& text = job_tracks_[job.id];
    if (!text) {
      auto written = value_text(job.track);
      if (!written) {
        job_tracks_.erase(job.id);
        return written.error();
      }
      text = std::move(*written);
    }
    snapshot.jobs.push_back({Job{job.id, Json(), job.status, job.progress, job.bytes, job.error}, text});
  }
  return snapshot;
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
    auto text = write_store(next->snapshot);
    bool ok = text && write_store_file(next->file, *text);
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
  if (start) asio::post(rt::blocking_pool(), [shared = shared_] { write_queued(shared); });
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
  co_await waiter->wait();
  std::lock_guard lock(shared_->mutex);
  co_return shared_->saved >= ticket;
}

}  // namespace zvk::downloads
