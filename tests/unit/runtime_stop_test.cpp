// The runtime's end. Each case runs in a process of its own (a death test
// that exits with 0 when every check held): a stopped runtime stays stopped.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/runtime.h"
#include "net/http_client.h"
#include "support/child_checks.h"
#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;
namespace rt = zvk::rt;

// Counts this process's threads that carry `name`.
int threads_named(const std::string& name) {
  int count = 0;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

// Set when the task's frame is destroyed, however the task ended.
struct Ended {
  std::atomic<bool>* flag;
  ~Ended() { flag->store(true); }
};

rt::Task<void> sleeper(std::atomic<bool>& ended, std::atomic<bool>& resumed) {
  Ended mark{&ended};
  co_await rt::sleep_for(1h);
  resumed = true;
}

rt::Task<void> listener(rt::Watch<int>& watch, std::atomic<bool>& ended, std::atomic<bool>& resumed) {
  Ended mark{&ended};
  co_await watch.changed(watch.version());
  resumed = true;
}

rt::Task<void> mark(std::atomic<bool>& ran) {
  ran = true;
  co_return;
}

// The call ends while the stop waits for it, and spawns a task then.
rt::Task<void> blocker(std::atomic<bool>& inside, std::atomic<bool>& call_done, std::atomic<bool>& after,
                       std::atomic<bool>& spawned_ran) {
  co_await rt::run_blocking([&] {
    inside = true;
    std::this_thread::sleep_for(300ms);
    rt::spawn_task(mark(spawned_ran));
    call_done = true;
  });
  after = true;
}

rt::Task<void> holder(rt::AsyncMutex& mutex, std::atomic<bool>& locked) {
  auto guard = co_await mutex.lock();
  locked = true;
  co_await rt::sleep_for(1h);
}

rt::Task<void> next_in_line(rt::AsyncMutex& mutex, std::atomic<bool>& got) {
  auto guard = co_await mutex.lock();
  got = true;
}

void stop_ends_every_kind_of_wait() {
  zvk::test::ChildChecks check;
  std::atomic<bool> slept_end{false}, slept_on{false};
  std::atomic<bool> listened_end{false}, listened_on{false};
  std::atomic<bool> inside{false}, call_done{false}, after_call{false}, spawned_in_stop{false};
  std::atomic<bool> locked{false}, handed_over{false};
  rt::Watch<int> watch(0);
  rt::AsyncMutex mutex;

  rt::spawn_task(sleeper(slept_end, slept_on));
  rt::spawn_task(listener(watch, listened_end, listened_on));
  rt::spawn_task(blocker(inside, call_done, after_call, spawned_in_stop));
  rt::spawn_task(holder(mutex, locked));
  zvk::test::eventually([&] { return locked.load(); });
  rt::spawn_task(next_in_line(mutex, handed_over));
  zvk::test::eventually([&] { return inside.load() && mutex.waiting() == 1; });
  check(threads_named("zvk-rt") >= 2, "the runtime's threads carry its name");
  check(threads_named("zvk-io") == 16, "the blocking pool's threads carry their name");

  check(rt::shutdown(10s), "the stop ends within its bound");
  check(slept_end && !slept_on, "a task asleep on a timer ends there");
  check(listened_end && !listened_on, "a task waiting on a watch ends there");
  check(call_done && after_call, "a blocking call runs to its end and its task goes on");
  check(handed_over, "a lock whose holder the stop ended passes to the next in line");
  check(rt::running_tasks() == 0, "no task is left");
  check(threads_named("zvk-rt") == 0 && threads_named("zvk-io") == 0, "both pools are joined");

  check(!spawned_in_stop, "a task spawned while the stop waits never runs");
  std::atomic<bool> late{false};
  rt::spawn_task(mark(late));
  std::this_thread::sleep_for(100ms);
  check(!late, "a task spawned after the stop never runs");
  check(rt::running_tasks() == 0, "nor is it counted");
  check.finish();
}

TEST(RuntimeStop, EndsWaitingTasksFinishesBlockingCallsJoinsThePoolsAndRunsNothingLater) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(stop_ends_every_kind_of_wait(), ::testing::ExitedWithCode(0), "");
}

// A call stuck past the bound (in the kernel, say) must not hold the quit: the
// stop gives up on it, and the program then ends without exit handlers.
void a_stuck_call_does_not_hold_the_stop() {
  zvk::test::ChildChecks check;
  std::atomic<bool> inside{false}, call_done{false}, after_call{false}, unused{false};
  rt::spawn_task(blocker(inside, call_done, after_call, unused));
  zvk::test::eventually([&] { return inside.load(); });
  check(!rt::shutdown(50ms), "the stop answers that work is still running");
  check(!call_done, "it did not wait for the call");
  check.finish();
}

TEST(RuntimeStop, AStuckCallDoesNotHoldTheStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(a_stuck_call_does_not_hold_the_stop(), ::testing::ExitedWithCode(0), "");
}

// A loopback server that takes connections and never answers.
class SilentServer {
 public:
  SilentServer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(fd_, 8);
    socklen_t length = sizeof address;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
  }
  ~SilentServer() { ::close(fd_); }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }
  // Connections that have reached the listener and wait to be taken.
  bool has_connection() const {
    timeval none{};
    fd_set ready;
    FD_ZERO(&ready);
    FD_SET(fd_, &ready);
    return ::select(fd_ + 1, &ready, nullptr, nullptr, &none) > 0;
  }

 private:
  int fd_ = -1;
  int port_ = 0;
};

rt::Task<void> fetch(const zvk::http::Client& client, std::string url, std::atomic<bool>& ended, std::string* error) {
  Ended mark{&ended};
  auto response = co_await client.execute(zvk::http::Request{"GET", std::move(url), {}, std::nullopt, {}, 0});
  if (error && !response) *error = response.error_text();
}

void quitting_starts_no_transfer_and_the_stop_aborts_running_ones() {
  zvk::test::ChildChecks check;
  auto client = zvk::http::Client::create({}).value();
  SilentServer running;
  std::atomic<bool> running_ended{false};
  rt::spawn_task(fetch(*client, running.url(), running_ended, nullptr));
  zvk::test::eventually([&] { return running.has_connection(); });

  rt::close();
  check(rt::closing(), "the runtime says it is closing");
  SilentServer refused;
  std::atomic<bool> refused_ended{false};
  std::string error;
  rt::spawn_task(fetch(*client, refused.url(), refused_ended, &error));
  zvk::test::eventually([&] { return refused_ended.load(); });
  check(refused_ended && error == "ZVK завершает работу.", "a transfer asked for while quitting fails at once");
  check(!refused.has_connection(), "and never connects");
  check(!running_ended, "a transfer under way goes on until the stop");

  // The silent server would hold the transfer for good: only the abort ends it.
  check(rt::shutdown(10s), "the stop aborts the transfer within its bound");
  check(running_ended, "its task has ended");
  check.finish();
}

TEST(RuntimeStop, QuittingStartsNoTransferAndTheStopAbortsRunningOnes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quitting_starts_no_transfer_and_the_stop_aborts_running_ones(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
