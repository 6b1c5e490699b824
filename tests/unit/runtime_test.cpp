#include <gtest/gtest.h>

#include <future>
#include <numeric>
#include <thread>

#include "base/runtime.h"
#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;

template <class T>
T run_sync(zvk::rt::Task<T> task) {
  std::promise<T> promise;
  auto future = promise.get_future();
  zvk::rt::spawn_task([](zvk::rt::Task<T> t, std::promise<T>& p) -> zvk::rt::Task<void> {
    p.set_value(co_await std::move(t));
  }(std::move(task), promise));
  return future.get();
}

struct MutexProbe {
  zvk::rt::AsyncMutex mutex;
  std::vector<int> order;
  std::atomic<int> inside{0};
  std::atomic<int> max_inside{0};
  std::promise<void> all_done;
  std::atomic<int> remaining{20};
};

// Coroutine parameters live in the frame; lambda captures would not.
zvk::rt::Task<void> hold_lock(MutexProbe& probe, int i) {
  auto guard = co_await probe.mutex.lock();
  int now = ++probe.inside;
  probe.max_inside = std::max(probe.max_inside.load(), now);
  probe.order.push_back(i);
  co_await zvk::rt::sleep_for(1ms);
  --probe.inside;
  guard.release();
  if (--probe.remaining == 0) probe.all_done.set_value();
}

TEST(AsyncMutex, LetsOneTaskInAtATime) {
  MutexProbe probe;
  for (int i = 0; i < 20; ++i) zvk::rt::spawn_task(hold_lock(probe, i));
  probe.all_done.get_future().get();
  EXPECT_EQ(probe.max_inside.load(), 1);
  EXPECT_EQ(probe.order.size(), 20u);
  EXPECT_TRUE(probe.mutex.try_lock().has_value());
}

TEST(AsyncMutex, WaitersGetTheLockInArrivalOrder) {
  MutexProbe probe;
  auto first = probe.mutex.try_lock();
  ASSERT_TRUE(first);
  for (int i = 0; i < 20; ++i) {
    zvk::rt::spawn_task(hold_lock(probe, i));
    // Each task queues before the next one starts.
    ASSERT_TRUE(zvk::test::eventually([&] { return probe.mutex.waiting() >= static_cast<std::size_t>(i + 1); }));
  }
  first->release();
  probe.all_done.get_future().get();
  std::vector<int> expected(20);
  std::iota(expected.begin(), expected.end(), 0);
  EXPECT_EQ(probe.order, expected);
}

TEST(Watch, WaitersWakeOnEverySendEvenForEqualValues) {
  zvk::rt::Watch<int> watch(1);
  auto [value, version] = watch.borrow();
  EXPECT_EQ(value, 1);
  std::promise<int> seen;
  zvk::rt::spawn_task([](zvk::rt::Watch<int>& w, std::uint64_t v, std::promise<int>& out) -> zvk::rt::Task<void> {
    co_await w.changed(v);
    out.set_value(w.borrow().first);
  }(watch, version, seen));
  std::this_thread::sleep_for(5ms);
  watch.send(1);
  EXPECT_EQ(seen.get_future().get(), 1);
  EXPECT_EQ(watch.version(), version + 1);
  // A reader that is behind completes at once.
  run_sync([](zvk::rt::Watch<int>& w, std::uint64_t v) -> zvk::rt::Task<int> {
    co_await w.changed(v);
    co_return 0;
  }(watch, version));
}

TEST(CancelSignal, WaitCompletesBeforeOrAfterCancel) {
  zvk::rt::CancelSignal early;
  early.cancel();
  EXPECT_TRUE(early.cancelled());
  run_sync([](zvk::rt::CancelSignal& s) -> zvk::rt::Task<int> {
    co_await s.wait();
    co_return 0;
  }(early));

  zvk::rt::CancelSignal late;
  std::promise<void> woke;
  zvk::rt::spawn_task([](zvk::rt::CancelSignal& s, std::promise<void>& out) -> zvk::rt::Task<void> {
    co_await s.wait();
    out.set_value();
  }(late, woke));
  std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(late.cancelled());
  late.cancel();
  woke.get_future().get();
}

TEST(Runtime, BlockingWorkReturnsItsValueAndErrors) {
  int v = run_sync(zvk::rt::run_blocking([] { return 42; }));
  EXPECT_EQ(v, 42);
  bool threw = run_sync([]() -> zvk::rt::Task<bool> {
    try {
      co_await zvk::rt::run_blocking([]() -> int { throw std::runtime_error("boom"); });
    } catch (const std::runtime_error&) {
      co_return true;
    }
    co_return false;
  }());
  EXPECT_TRUE(threw);
}

// What the frame allocator sees as this thread's cache, read afresh: a call
// the compiler cannot merge with an earlier one.
[[gnu::noinline]] void* this_thread_cache() { return asio::detail::thread_context::top_of_thread_call_stack(); }

// Suspends the task and resumes it on a thread of `pool`.
auto resume_on(asio::thread_pool& pool) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
      [&pool](auto handler) { asio::post(pool, [handler = std::move(handler)]() mutable { std::move(handler)(); }); },
      asio::use_awaitable);
}

zvk::rt::Task<void> hop_between(asio::thread_pool& a, asio::thread_pool& b,
                                std::vector<std::pair<void*, void*>>& seen) {
  for (int i = 0; i < 6; ++i) {
    co_await resume_on(i % 2 ? a : b);
    // As a child task's frame is allocated: inline, in the task's own body.
    seen.emplace_back(asio::detail::thread_context::top_of_thread_call_stack(), this_thread_cache());
  }
}

// Each worker keeps a cache of freed task frames that only it may touch. A
// task that moved to another worker and still took frames from the first
// one's cache would race that worker for them, and two live frames could
// share memory: the thread a task body reads must be the one it runs on now.
TEST(Runtime, ATaskThatMovesToAnotherThreadUsesThatThreadsFrameCache) {
  asio::thread_pool a(1), b(1);
  std::vector<std::pair<void*, void*>> seen;
  std::promise<void> done;
  asio::co_spawn(a, hop_between(a, b, seen), [&](std::exception_ptr) { done.set_value(); });
  done.get_future().get();
  ASSERT_EQ(seen.size(), 6u);
  for (std::size_t i = 0; i < seen.size(); ++i) {
    ASSERT_NE(seen[i].second, nullptr);
    EXPECT_EQ(seen[i].first, seen[i].second) << "step " << i;
    if (i > 0) EXPECT_NE(seen[i].second, seen[i - 1].second) << "step " << i << " did not change threads";
  }
}

}  // namespace
