#include "base/settled_writer.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <utility>

namespace zvk {

struct SettledWriter::Shared {
  std::chrono::milliseconds settle;
  std::chrono::milliseconds gap;
  Write write;
  std::mutex mutex;
  // Told when a write under way ends.
  std::condition_variable idle;
  // Ends the wait of a write that a flush made needless.
  std::shared_ptr<rt::Notify> wake;
  // A change not yet on disk; a write waiting for its time; one under way;
  // the wait ended while one was under way, so it writes once more.
  bool dirty = false;
  bool scheduled = false;
  bool writing = false;
  bool again = false;
  std::chrono::steady_clock::time_point last_write{};
};

rt::Task<void> SettledWriter::write_later(std::shared_ptr<Shared> shared) {
  auto wait = std::chrono::steady_clock::duration(shared->settle);
  auto wake = std::make_shared<rt::Notify>();
  {
    std::lock_guard lock(shared->mutex);
    wait = std::max(wait, shared->last_write + shared->gap - std::chrono::steady_clock::now());
    shared->wake = wake;
  }
  try {
    // Woken by its time or by a flush that wrote the change.
    co_await rt::sleep_for(wait, wake);
  } catch (const rt::Stopped&) {
    // The program ends: the last change is written now, and the stop waits
    // for the write.
  }
  bool start = false;
  {
    std::lock_guard lock(shared->mutex);
    shared->scheduled = false;
    shared->wake.reset();
    if (!shared->dirty) co_return;
    if (shared->writing) {
      shared->again = true;
    } else {
      start = shared->writing = true;
    }
  }
  if (start) rt::post_blocking([shared] { write_now(shared); });
}

void SettledWriter::write_now(const std::shared_ptr<Shared>& shared) {
  bool retry = false;
  for (bool more = true; more;) {
    {
      std::lock_guard lock(shared->mutex);
      shared->dirty = false;
      shared->again = false;
    }
    bool written = shared->write();
    std::lock_guard lock(shared->mutex);
    shared->last_write = std::chrono::steady_clock::now();
    if (!written) shared->dirty = true;
    // A wait that ended during this write owes one more, now.
    more = written && shared->again && shared->dirty;
    if (!more) {
      shared->writing = false;
      retry = shared->dirty && !std::exchange(shared->scheduled, true);
    }
  }
  shared->idle.notify_all();
  if (retry) rt::spawn_task(write_later(shared));
}

SettledWriter::SettledWriter(Write write, std::chrono::milliseconds settle, std::chrono::milliseconds gap)
    : shared_(std::make_shared<Shared>()) {
  shared_->settle = settle;
  shared_->gap = gap;
  shared_->write = std::move(write);
}

void SettledWriter::changed() {
  bool start = false;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->dirty = true;
    start = !std::exchange(shared_->scheduled, true);
  }
  if (start) rt::spawn_task(write_later(shared_));
}

void SettledWriter::flush() {
  {
    std::unique_lock lock(shared_->mutex);
    shared_->idle.wait(lock, [this] { return !shared_->writing; });
    if (!shared_->dirty) return;
    shared_->writing = true;
  }
  write_now(shared_);
  // A write that was waiting for its time finds nothing left to write, at once.
  std::shared_ptr<rt::Notify> wake;
  {
    std::lock_guard lock(shared_->mutex);
    wake = shared_->wake;
  }
  if (wake) wake->notify();
}

}  // namespace zvk
