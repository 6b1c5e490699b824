#pragma once
// When kept data reaches its file: a moment after a change, so a burst of
// changes is one write, at most once every `gap`, and once more as the
// runtime stops (a wait for the next write ends then, and the stop waits for
// that write) or when flush() asks. A failed write (a full disk) is tried
// again after the gap.
#include <chrono>
#include <functional>
#include <memory>

#include "base/runtime.h"

namespace zvk {

class SettledWriter {
 public:
  // Writes what the holder keeps now; false when the write failed. Runs on
  // the blocking pool, never twice at once.
  using Write = std::function<bool()>;

  // A burst of changes (a drag through a list, a run of skips) is one write.
  static constexpr std::chrono::milliseconds kSettle{1'000};
  // At most four writes a minute, for what changes many times a minute.
  static constexpr std::chrono::milliseconds kWriteGap{15'000};

  explicit SettledWriter(Write write, std::chrono::milliseconds settle = kSettle,
                         std::chrono::milliseconds gap = kWriteGap);

  // Something changed: it is written in time.
  void changed();
  // Writes a change not yet written now, on the calling thread, once a write
  // under way has ended: for what another program is about to read (the
  // version that replaces this one). Blocks.
  void flush();

 private:
  struct Shared;
  static rt::Task<void> write_later(std::shared_ptr<Shared> shared);
  static void write_now(const std::shared_ptr<Shared>& shared);

  std::shared_ptr<Shared> shared_;
};

}  // namespace zvk
