#pragma once
// The asynchronous runtime: a pool of worker threads running C++20 coroutines,
// a separate pool for blocking work (file I/O, HTTP transfers, dialogs), and
// the few synchronisation primitives tasks share.
#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/experimental/awaitable_operators.hpp>
#include <asio/experimental/concurrent_channel.hpp>
#include <asio/post.hpp>
#include <asio/steady_timer.hpp>
#include <asio/thread_pool.hpp>
#include <asio/use_awaitable.hpp>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace zvk::rt {

template <class T = void>
using Task = asio::awaitable<T>;

// The shared runtime, created on first use; shutdown() stops it.
asio::thread_pool& shared_runtime();
// Threads for work that blocks: never run such work on the coroutine pool.
asio::thread_pool& blocking_pool();

// Thrown out of a wait that the runtime's stop ended (see shutdown). Not a
// std::exception, so it passes every handler of ours, and the task it ends
// ends quietly.
struct Stopped {};

// The end of the program's tasks comes in two steps.
//
// close(): the program has decided to quit. The parts that start work (the
// download queue, the HTTP client, Discord presence) ask closing() and start
// nothing new; running tasks go on, and the page is still answered.
void close();
bool closing();

// shutdown(), once the event loop has ended: close(), then no task spawned
// from now on runs, and every task waiting on a timer or a Notify (a cancel
// signal, a watch, a dialog, an HTTP transfer, which its end aborts) ends
// there in Stopped. Waits for work already under way go through: a lock being
// handed over, a store save, a blocking call. Waits up to `bound` for the
// tasks and the blocking work to end, then stops and joins both pools, so no
// worker runs while the process exits. False when blocking work still runs at
// the bound (a call stuck in the kernel): the pools are left as they are, and
// the caller must end the process without exit handlers (std::_Exit).
bool shutdown(std::chrono::milliseconds bound);

// The end of main: shutdown(bound), and when blocking work still runs then,
// the process ends at once with `code`, running no exit handlers or static
// destructors under the stuck thread. That end waits on nothing such work may
// hold: only the standard streams are flushed, and only those whose lock is
// free.
void shutdown_or_exit(std::chrono::milliseconds bound, int code);

// Tasks spawned and not yet ended: tests leave none behind.
std::size_t running_tasks();

namespace detail {
void blocking_started();
void blocking_ended();
}  // namespace detail

// Runs `fn` on the blocking pool. shutdown() waits for it.
template <class F>
void post_blocking(F fn) {
  detail::blocking_started();
  asio::post(blocking_pool(), [fn = std::move(fn)]() mutable {
    struct Ended {
      ~Ended() { detail::blocking_ended(); }
    } ended;
    fn();
  });
}

// Owns a stdio file whose close runs on the blocking pool wherever its last
// owner lets go (a task the stop unwinds, say): a close flushes, and a flush
// to storage that stopped answering must not hold a runtime thread, which the
// stop joins.
std::shared_ptr<std::FILE> own_file(std::FILE* file);

// Starts a task on the shared runtime and drops its handle. An exception that
// escapes a task ends the process: tasks report failures as values. Once the
// runtime stops, the task is dropped without running.
void spawn_task(Task<void> task);
// As spawn_task, on a strand of its own: the task and the tasks it starts
// never run at the same time. `done` runs when it ends; `name` tells the
// failure apart.
void spawn_task_on_strand(Task<void> task, const char* name, std::function<void()> done = {});

// Runs a blocking function on the blocking pool and resumes with its result
// on the runtime.
template <class F>
auto run_blocking(F fn) -> Task<std::invoke_result_t<F>> {
  using R = std::invoke_result_t<F>;
  auto executor = co_await asio::this_coro::executor;
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
  auto done = std::make_shared<Channel>(executor, 1);
  auto slot = std::make_shared<std::optional<std::conditional_t<std::is_void_v<R>, bool, R>>>();
  auto failure = std::make_shared<std::exception_ptr>();
  post_blocking([fn = std::move(fn), done, slot, failure]() mutable {
    try {
      if constexpr (std::is_void_v<R>) {
        fn();
        slot->emplace(true);
      } else {
        slot->emplace(fn());
      }
    } catch (...) {
      *failure = std::current_exception();
    }
    done->try_send(asio::error_code{}, true);
  });
  // Not ended by the stop: `fn` may use what the task holds.
  co_await done->async_receive(asio::use_awaitable);
  if (*failure) std::rethrow_exception(*failure);
  if constexpr (!std::is_void_v<R>) co_return std::move(**slot);
}

// A one-shot wake-up that can be waited on from one task and fired from any
// thread, before or after the wait starts.
class Notify {
 public:
  Notify();
  void notify();
  // Ends in Stopped when the runtime stops first.
  Task<void> wait();
  // Goes on through the stop, for a wake-up that work already under way
  // brings: a lock handed over, a save written.
  Task<void> wait_through_stop();

 private:
  using Channel = asio::experimental::concurrent_channel<void(asio::error_code, bool)>;
  std::shared_ptr<Channel> channel_;
};

// Ends in Stopped when the runtime stops first.
Task<void> sleep_for(std::chrono::steady_clock::duration duration);
// As sleep_for, or ended sooner by `wake`.
Task<void> sleep_for(std::chrono::steady_clock::duration duration, std::shared_ptr<Notify> wake);

// Mutual exclusion for tasks: waiting for the lock suspends the task instead
// of blocking a worker thread. Waiters get the lock in arrival order, also
// while the runtime stops: a holder the stop ends hands it on as it unwinds.
class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    explicit Guard(AsyncMutex* mutex) : mutex_(mutex) {}
    Guard(Guard&& other) noexcept : mutex_(std::exchange(other.mutex_, nullptr)) {}
    Guard& operator=(Guard&& other) noexcept {
      if (this != &other) {
        release();
        mutex_ = std::exchange(other.mutex_, nullptr);
      }
      return *this;
    }
    ~Guard() { release(); }
    void release() {
      if (mutex_) std::exchange(mutex_, nullptr)->unlock();
    }
    bool owns_lock() const { return mutex_ != nullptr; }

   private:
    AsyncMutex* mutex_ = nullptr;
  };

  Task<Guard> lock();
  std::optional<Guard> try_lock();
  // Tasks queued for the lock right now.
  std::size_t waiting() {
    std::lock_guard lock(mutex_);
    return waiters_.size();
  }

 private:
  void unlock();

  std::mutex mutex_;
  bool locked_ = false;
  std::deque<std::shared_ptr<Notify>> waiters_;
};

// Cancellation that a worker can both poll and wait on.
class CancelSignal {
 public:
  void cancel();
  bool cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Completes once cancel() has been called (at once when it already was);
  // ends in Stopped when the runtime stops first.
  Task<void> wait();

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex mutex_;
  std::vector<std::shared_ptr<Notify>> waiters_;
};

// A single value that readers can wait on for changes. Each send replaces the
// value and counts a new version, even when the value is equal.
template <class T>
class Watch {
 public:
  explicit Watch(T initial = T{}) : value_(std::move(initial)) {}

  void send(T value) {
    std::vector<std::shared_ptr<Notify>> waiters;
    T old;
    {
      std::lock_guard lock(mutex_);
      old = std::exchange(value_, std::move(value));
      ++version_;
      waiters.swap(waiters_);
    }
    for (auto& waiter : waiters) waiter->notify();
    // `old` is dropped here, after the lock is released.
  }

  // Copy of the current value and its version.
  std::pair<T, std::uint64_t> borrow() const {
    std::lock_guard lock(mutex_);
    return {value_, version_};
  }

  std::uint64_t version() const {
    std::lock_guard lock(mutex_);
    return version_;
  }

  // Completes when the version is newer than `seen`; ends in Stopped when
  // the runtime stops first.
  Task<void> changed(std::uint64_t seen) {
    auto waiter = std::make_shared<Notify>();
    {
      std::lock_guard lock(mutex_);
      if (version_ > seen) co_return;
      waiters_.push_back(waiter);
    }
    co_await waiter->wait();
  }

 private:
  mutable std::mutex mutex_;
  T value_;
  std::uint64_t version_ = 0;
  std::vector<std::shared_ptr<Notify>> waiters_;
};

}  // namespace zvk::rt
