#include "base/runtime.h"

#include <pthread.h>

#include <asio/multiple_exceptions.hpp>
#include <asio/redirect_error.hpp>
#include <asio/strand.hpp>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <latch>
#include <thread>
#include <unordered_map>

namespace zvk::rt {

namespace {

unsigned worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n, 2u, 8u);
}

// A pool whose threads carry `name`, so thread lists and crash reports say
// whose they are. Each thread names itself in a job of its own: the jobs wait
// for one another, so no thread takes two.
asio::thread_pool* start_pool(unsigned threads, const char* name) {
  auto* pool = new asio::thread_pool(threads);
  auto named = std::make_shared<std::latch>(threads);
  for (unsigned i = 0; i < threads; ++i) {
    asio::post(*pool, [named, name] {
      pthread_setname_np(pthread_self(), name);
      named->arrive_and_wait();
    });
  }
  named->wait();
  return pool;
}

// Made once and never destroyed; shutdown() stops and joins them.
std::atomic<asio::thread_pool*> g_runtime{nullptr};
std::atomic<asio::thread_pool*> g_blocking{nullptr};
std::once_flag g_runtime_once;
std::once_flag g_blocking_once;

std::atomic<bool> g_closing{false};

// What shutdown() waits for and whom it wakes.
struct Life {
  std::mutex mutex;
  std::condition_variable idle;
  bool stopping = false;
  std::size_t tasks = 0;
  std::size_t blocking = 0;
  std::uint64_t last_waker = 0;
  std::unordered_map<std::uint64_t, std::function<void()>> wakers;
};

Life& life() {
  // Never destroyed, like the pools: a task the stop left waiting still holds
  // its registration.
  static auto* l = new Life;
  return *l;
}

// False once the runtime stops: the task is then not started.
bool task_started() {
  Life& l = life();
  std::lock_guard lock(l.mutex);
  if (l.stopping) return false;
  ++l.tasks;
  return true;
}

void task_ended() {
  Life& l = life();
  std::lock_guard lock(l.mutex);
  --l.tasks;
  l.idle.notify_all();
}

bool is_stop(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const Stopped&) {
    return true;
  } catch (const asio::multiple_exceptions& both) {
    // `||` of two waits that the stop ended both.
    return is_stop(both.first_exception());
  } catch (...) {
    return false;
  }
}

// An exception that escaped a task ends the process; the stop ends it quietly.
void end_of_task(std::exception_ptr error, const char* name) {
  if (!error || is_stop(error)) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", name, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s failed\n", name);
  }
  std::abort();
}

void stop_pool(const std::atomic<asio::thread_pool*>& slot) {
  if (asio::thread_pool* pool = slot.load()) {
    pool->stop();
    pool->join();
  }
}

// Calls `wake` once when shutdown() begins (at once when it already has), as
// long as it lives. `wake` runs under the runtime's own lock: it must be quick
// and must not take a lock that is held where a WakeOnStop is made or dropped.
class WakeOnStop {
 public:
  explicit WakeOnStop(std::function<void()> wake);
  ~WakeOnStop();
  WakeOnStop(const WakeOnStop&) = delete;
  WakeOnStop& operator=(const WakeOnStop&) = delete;

 private:
  std::uint64_t id_ = 0;
};

}  // namespace

asio::thread_pool& shared_runtime() {
  std::call_once(g_runtime_once, [] { g_runtime.store(start_pool(worker_count(), "zvk-rt")); });
  return *g_runtime.load();
}

asio::thread_pool& blocking_pool() {
  std::call_once(g_blocking_once, [] { g_blocking.store(start_pool(16, "zvk-io")); });
  return *g_blocking.load();
}

namespace detail {

void blocking_started() {
  Life& l = life();
  std::lock_guard lock(l.mutex);
  ++l.blocking;
}

void blocking_ended() {
  Life& l = life();
  std::lock_guard lock(l.mutex);
  --l.blocking;
  l.idle.notify_all();
}

}  // namespace detail

void close() { g_closing.store(true); }

bool closing() { return g_closing.load(); }

std::size_t running_tasks() {
  Life& l = life();
  std::lock_guard lock(l.mutex);
  return l.tasks;
}

bool shutdown(std::chrono::milliseconds bound) {
  close();
  const auto deadline = std::chrono::steady_clock::now() + bound;
  Life& l = life();
  std::unique_lock lock(l.mutex);
  if (!l.stopping) {
    l.stopping = true;
    for (auto& [id, wake] : l.wakers) wake();
    l.wakers.clear();
  }
  l.idle.wait_until(lock, deadline, [&] { return l.tasks == 0 && l.blocking == 0; });
  // A task still waiting on a lock or a dropped hand-over is left where it
  // is once the pool stops; a blocking call still running is not.
  if (l.blocking > 0) return false;
  lock.unlock();
  stop_pool(g_runtime);
  // The tasks' last steps may have started blocking work.
  lock.lock();
  if (!l.idle.wait_until(lock, deadline, [&] { return l.blocking == 0; })) return false;
  lock.unlock();
  stop_pool(g_blocking);
  return true;
}

void shutdown_or_exit(std::chrono::milliseconds bound, int code) {
  if (shutdown(bound)) return;
  // A stuck job may be inside a write to any other stream, holding its lock.
  for (std::FILE* stream : {stdout, stderr}) {
    if (ftrylockfile(stream) != 0) continue;
    fflush_unlocked(stream);
    funlockfile(stream);
  }
  std::_Exit(code);
}

std::shared_ptr<std::FILE> own_file(std::FILE* file) {
  return std::shared_ptr<std::FILE>(file, [](std::FILE* f) {
    if (!f) return;
    if (blocking_pool().get_executor().running_in_this_thread()) {
      std::fclose(f);
    } else {
      post_blocking([f] { std::fclose(f); });
    }
  });
}

WakeOnStop::WakeOnStop(std::function<void()> wake) {
  Life& l = life();
  {
    std::lock_guard lock(l.mutex);
    if (!l.stopping) {
      id_ = ++l.last_waker;
      l.wakers.emplace(id_, std::move(wake));
      return;
    }
  }
  wake();
}

WakeOnStop::~WakeOnStop() {
  if (id_ == 0) return;
  Life& l = life();
  std::lock_guard lock(l.mutex);
  l.wakers.erase(id_);
}

void spawn_task(Task<void> task) {
  if (!task_started()) return;
  asio::co_spawn(shared_runtime(), std::move(task), [](std::exception_ptr error) {
    end_of_task(error, "task");
    task_ended();
  });
}

void spawn_task_on_strand(Task<void> task, const char* name, std::function<void()> done) {
  if (!task_started()) return;
  asio::co_spawn(asio::make_strand(shared_runtime()), std::move(task),
                 [name, done = std::move(done)](std::exception_ptr error) {
                   end_of_task(error, name);
                   if (done) done();
                   task_ended();
                 });
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  co_await sleep_for(duration, std::make_shared<Notify>());
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration, std::shared_ptr<Notify> wake) {
  // The timer wakes a Notify, so the stop ends the sleep as it ends any wait.
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  timer.async_wait([wake](const asio::error_code&) { wake->notify(); });
  co_await wake->wait();
}

Notify::Notify() : channel_(std::make_shared<Channel>(shared_runtime().get_executor(), 1)) {}

void Notify::notify() { channel_->try_send(asio::error_code{}, true); }

Task<void> Notify::wait() {
  // A closed channel fails this receive and every later one, so a stop that
  // comes before the receive starts is not missed.
  WakeOnStop wake([channel = channel_] { channel->close(); });
  co_await wait_through_stop();
}

Task<void> Notify::wait_through_stop() {
  auto channel = channel_;
  asio::error_code ec;
  co_await channel->async_receive(asio::redirect_error(asio::use_awaitable, ec));
  // Only the stop closes the channel.
  if (ec) throw Stopped{};
}

Task<AsyncMutex::Guard> AsyncMutex::lock() {
  std::shared_ptr<Notify> waiter;
  {
    std::lock_guard lock(mutex_);
    if (!locked_) {
      locked_ = true;
      co_return Guard(this);
    }
    waiter = std::make_shared<Notify>();
    waiters_.push_back(waiter);
  }
  // unlock() hands the lock over directly to the first waiter.
  co_await waiter->wait_through_stop();
  co_return Guard(this);
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lock(mutex_);
  if (locked_) return std::nullopt;
  locked_ = true;
  return Guard(this);
}

void AsyncMutex::unlock() {
  std::shared_ptr<Notify> next;
  {
    std::lock_guard lock(mutex_);
    if (waiters_.empty()) {
      locked_ = false;
      return;
    }
    next = std::move(waiters_.front());
    waiters_.pop_front();
  }
  next->notify();
}

void CancelSignal::cancel() {
  std::vector<std::shared_ptr<Notify>> waiters;
  {
    std::lock_guard lock(mutex_);
    cancelled_.store(true, std::memory_order_release);
    waiters.swap(waiters_);
  }
  for (auto& waiter : waiters) waiter->notify();
}

Task<void> CancelSignal::wait() {
  auto waiter = std::make_shared<Notify>();
  {
    std::lock_guard lock(mutex_);
    if (cancelled_.load(std::memory_order_acquire)) co_return;
    waiters_.push_back(waiter);
  }
  co_await waiter->wait();
}

}  // namespace zvk::rt
