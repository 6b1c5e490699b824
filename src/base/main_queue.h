#pragma once
// Work handed to the thread that runs a GLib main loop. Posting always queues:
// the work runs later from the loop, also when it was posted from the loop's
// own thread, so a caller never has it run in the middle of its own call.
// Once the loop has ended, posting answers false and drops the work.
#include <functional>
#include <mutex>

typedef struct _GMainContext GMainContext;

namespace zvk {

class MainQueue {
 public:
  // Null: the process's default main context.
  explicit MainQueue(GMainContext* context = nullptr);
  MainQueue(const MainQueue&) = delete;
  MainQueue& operator=(const MainQueue&) = delete;

  // Safe from any thread; works run in the order they were posted.
  bool post(std::function<void()> fn);
  // The loop has ended: every later post answers false.
  void close();

 private:
  GMainContext* context_;
  std::mutex mutex_;
  bool closed_ = false;
};

}  // namespace zvk
