#include "base/runtime.h"

#include <asio/strand.hpp>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace zvk::rt {

namespace {
unsigned worker_count() {
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n, 2u, 8u);
}
}  // namespace

asio::thread_pool& shared_runtime() {
  // Never destroyed: tasks may still run while the process exits.
  static auto* pool = new asio::thread_pool(worker_count());
  return *pool;
}

asio::thread_pool& blocking_pool() {
  static auto* pool = new asio::thread_pool(16);
  return *pool;
}

namespace {

// An exception that escaped a task ends the process.
void end_of_task(std::exception_ptr error, const char* name) {
  if (!error) return;
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s failed: %s\n", name, e.what());
  } catch (...) {
    std::fprintf(stderr, "%s failed\n", name);
  }
  std::abort();
}

}  // namespace

void spawn_task(Task<void> task) {
  asio::co_spawn(shared_runtime(), std::move(task), [](std::exception_ptr error) { end_of_task(error, "task"); });
}

void spawn_task_on_strand(Task<void> task, const char* name, std::function<void()> done) {
  asio::co_spawn(asio::make_strand(shared_runtime()), std::move(task),
                 [name, done = std::move(done)](std::exception_ptr error) {
                   end_of_task(error, name);
                   if (done) done();
                 });
}

Task<void> sleep_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

Notify::Notify() : channel_(std::make_shared<Channel>(shared_runtime().get_executor(), 1)) {}

void Notify::notify() { channel_->try_send(asio::error_code{}, true); }

Task<void> Notify::wait() {
  auto channel = channel_;
  co_await channel->async_receive(asio::use_awaitable);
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
  co_await waiter->wait();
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
