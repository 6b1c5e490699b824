#pragma once
// Saves of the downloads store that keep the disk out of the downloads mutex:
// a snapshot is taken while the mutex is held, and one writer puts snapshots
// on disk in the order they were taken, after the mutex is released.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/result.h"
#include "base/runtime.h"
#include "downloads/store.h"

namespace zvk::downloads {

// Why a save failed when the unreadable store file could not be kept aside.
inline constexpr std::string_view kStoreNotKeptText = "Не удалось сохранить копию повреждённого списка скачанного.";

// The store's texts kept from one save to the next, so that a snapshot costs
// what changed: a stored track never changes and its localId names it alone,
// a job's track never changes after the job is made, so each is written once;
// a job's entry is written again only when its other fields change.
class StoreTexts {
 public:
  // Fails when a text is not UTF-8, as write_store does.
  Result<StoreSnapshot> snapshot(const Data& data);
  // Call after changing data.tracks.
  void tracks_changed() { tracks_.reset(); }
  // Call after changing the stored track `local_id` in place.
  void track_changed(const std::string& local_id) {
    track_texts_.erase(local_id);
    tracks_.reset();
  }

 private:
  using Text = std::shared_ptr<const std::string>;
  struct JobEntry {
    Job fields;  // `track` left empty
    Text track;
    Text entry;
  };

  Result<Text> job_entry(const Job& job, std::size_t at);

  // The stored tracks' texts as of the last snapshot; none after a change.
  std::shared_ptr<const StoreSnapshot::Texts> tracks_;
  // localId -> the stored track's text.
  std::unordered_map<std::string, Text> track_texts_;
  // The jobs as of the last snapshot, position by position.
  std::vector<JobEntry> jobs_;
  // Job id -> the job's track text.
  std::unordered_map<std::string, Text> job_tracks_;
};

// The one writer of the store file. Snapshots are written in the order they
// were queued; one still waiting when a later one comes is dropped, as the
// later one holds its changes too, so an earlier state never replaces a later
// one on disk.
//
// A write that failed (a full disk) is owed: the last snapshot is written
// again, a second after and then less and less often, until it succeeds or a
// later one is queued, and once more when the runtime stops, so what the
// listener saw done is what the next start reads.
class StoreWriter {
 public:
  StoreWriter();

  // Queues a snapshot for `file` and gives its ticket. The caller holds the
  // downloads mutex, so the queue's order is the order of the changes.
  std::uint64_t queue(std::filesystem::path file, StoreSnapshot snapshot);
  // Completes once the file holds the ticket's snapshot or a later one
  // (true), or once the write meant to cover it failed (false). Ticket 0,
  // a snapshot that could not be taken, is false at once.
  rt::Task<bool> saved(std::uint64_t ticket);
  // Why the last write that failed failed, in the listener's words.
  std::string last_failure() const;
  // Writes an owed snapshot again now, as when space was just freed; the
  // ticket to wait on.
  std::uint64_t retry_now();
  // The store file read at start could not be read: it is kept aside
  // (keep_damaged_store) before the first write replaces it.
  void keep_damaged(std::filesystem::path file);

 private:
  struct Shared;
  // Writes queued snapshots one at a time until none is left, on the
  // blocking pool; started by the queue that finds no writer at work.
  static void write_queued(const std::shared_ptr<Shared>& shared);
  // Queues the owed snapshot again after a wait, until nothing is owed.
  static rt::Task<void> retry_owed(std::shared_ptr<Shared> shared);
  // With the lock held: the owed snapshot becomes the pending one; true when
  // the caller must start the writer.
  static bool requeue_owed(Shared& shared);
  // Runs write_queued on the blocking pool.
  static void start_writer(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace zvk::downloads
