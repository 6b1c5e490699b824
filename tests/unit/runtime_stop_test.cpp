// The runtime's end. Each case runs in a process of its own (a death test
// that exits with 0 when every check held): a stopped runtime stays stopped.
#include <dlfcn.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "base/runtime.h"
#include "net/http_client.h"
#include "support/child_checks.h"
#include "support/eventually.h"

// Lookups of this one name never answer, as when the name server went away;
// every other name is looked up as usual.
constexpr const char* kUnansweredName = "lookup-never-answers.invalid";
std::atomic<bool> g_unanswered_lookup{false};

extern "C" int getaddrinfo(const char* node, const char* service, const addrinfo* hints, addrinfo** result) {
  if (node && std::strcmp(node, kUnansweredName) == 0) {
    g_unanswered_lookup = true;
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
  }
  using Lookup = int (*)(const char*, const char*, const addrinfo*, addrinfo**);
  static const auto next = reinterpret_cast<Lookup>(dlsym(RTLD_NEXT, "getaddrinfo"));
  return next(node, service, hints, result);
}

namespace {

using namespace std::chrono_literals;
namespace rt = zvk::rt;

// A pipe whose write end is full: the next write to it blocks until the
// process ends.
struct FullPipe {
  int read_end = -1;
  int write_end = -1;
  FullPipe() {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return;
    read_end = fds[0];
    write_end = fds[1];
    ::fcntl(write_end, F_SETFL, O_NONBLOCK);
    char block[4096] = {};
    while (::write(write_end, block, sizeof block) > 0) {}
    ::fcntl(write_end, F_SETFL, 0);
  }
};

// A death test's child that hangs is ended by the alarm, so the test fails
// instead of waiting for ever.
void fail_if_hung() { ::alarm(60); }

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

// The end of main when a blocking job is stuck in a write (to storage that
// stopped answering, here a full pipe) and holds its stream's lock: the
// process still ends, with the program's code.
void the_fallback_waits_on_nothing_a_stuck_job_holds() {
  fail_if_hung();
  FullPipe pipe;
  std::FILE* stream = ::fdopen(pipe.write_end, "w");
  std::atomic<bool> writing{false};
  rt::post_blocking([&] {
    static const std::string block(1 << 20, 'x');
    writing = true;
    std::fwrite(block.data(), 1, block.size(), stream);
  });
  zvk::test::eventually([&] { return writing.load(); });
  std::this_thread::sleep_for(100ms);
  rt::shutdown_or_exit(200ms, 7);
  std::_Exit(0);
}

TEST(RuntimeStop, TheFallbackWaitsOnNothingAStuckJobHolds) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(the_fallback_waits_on_nothing_a_stuck_job_holds(), ::testing::ExitedWithCode(7), "");
}

rt::Task<void> keeps_a_file(std::shared_ptr<std::FILE> file, std::atomic<bool>& holding) {
  holding = true;
  co_await rt::sleep_for(1h);
}

// A task that the stop unwinds lets go of a file whose close cannot finish
// (its last bytes go to storage that stopped answering): the close runs on
// the blocking pool, so the runtime's threads stay free to be joined, and the
// process ends within the bound.
void a_file_dropped_by_the_stop_closes_off_the_runtime() {
  fail_if_hung();
  FullPipe pipe;
  std::FILE* stream = ::fdopen(pipe.write_end, "w");
  std::fputs("the last bytes", stream);
  std::atomic<bool> holding{false};
  rt::spawn_task(keeps_a_file(rt::own_file(stream), holding));
  zvk::test::eventually([&] { return holding.load(); });
  rt::shutdown_or_exit(200ms, 7);
  std::_Exit(0);
}

TEST(RuntimeStop, AFileDroppedByTheStopClosesOffTheRuntime) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(a_file_dropped_by_the_stop_closes_off_the_runtime(), ::testing::ExitedWithCode(7), "");
}

// A transfer whose name lookup never answers is aborted by the stop like any
// other: its end does not wait for the lookup.
void a_lookup_that_never_answers_does_not_hold_the_stop() {
  fail_if_hung();
  zvk::test::ChildChecks check;
  auto client = zvk::http::Client::create({}).value();
  std::atomic<bool> ended{false};
  rt::spawn_task(fetch(*client, std::string("https://") + kUnansweredName + "/x", ended, nullptr));
  check(zvk::test::eventually([] { return g_unanswered_lookup.load(); }), "the lookup started");
  check(rt::shutdown(10s), "the stop ends the transfer within its bound");
  check(ended, "its task has ended");
  check.finish();
}

TEST(RuntimeStop, ALookupThatNeverAnswersDoesNotHoldTheStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(a_lookup_that_never_answers_does_not_hold_the_stop(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
