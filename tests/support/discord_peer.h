/*
 * Lets a test play both the far end of the Discord connection and the passing of time.
 * TempRuntimeDir gives the socket paths, DiscordPeer binds one of them on construction, and
 * accept() must succeed before frames can be read or written. Code that sleeps on ManualClock
 * stays parked until the test calls advance(), and EventApp keeps what was emitted for later
 * checks. The peer is driven by blocking calls without a lock, while the clock and the event
 * record are guarded by mutexes, so tasks on other threads can use them while the test waits.
 */
#pragma once
// A stand-in for the Discord client on a Unix socket in a temporary runtime
// folder, and a clock that only moves when the test says so.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "now_playing/discord/connection.h"
#include "now_playing/discord/ipc.h"
#include "support/test_app.h"

namespace zvk::test {

// Generous bound for things that happen at once; only a hang reaches it.
inline constexpr int kPatienceMs = 30000;

class TempRuntimeDir {
 public:
  TempRuntimeDir() {
    char pattern[] = "/tmp/zvk-discord-XXXXXX";
    // mkdtemp writes the chosen name over the X's, so the pattern has to be a writable array.
    path_ = mkdtemp(pattern);
  }
  ~TempRuntimeDir() {
    // With an error code, a failed removal does not throw out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }
  std::string socket(int n) const { return path_ + "/discord-ipc-" + std::to_string(n); }
  // Only this folder, in the program's own order.
  std::vector<std::string> candidates() const {
    std::string dir = path_;
    // Any other variable reads as unset, so the environment of the test machine does not steer the
    // list.
    auto all = discord::discord_ipc_candidates([dir](const char* name) -> const char* {
      return std::string_view(name) == "XDG_RUNTIME_DIR" ? dir.c_str() : nullptr;
    });
    // Keeps a Discord client running on the same machine out of the test: a path such as
    // /tmp/discord-ipc-0 is dropped, and the order of the rest stays.
    std::erase_if(all, [&](const std::string& p) { return p.rfind(dir + "/discord-ipc-", 0) != 0; });
    return all;
  }

 private:
  std::string path_;
};

// The Discord client's end: listens, accepts one connection at a time.
class DiscordPeer {
 public:
  explicit DiscordPeer(const std::string& path) : path_(path) {
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    ::unlink(path.c_str());
    // Once listen() returns, a client can connect and wait in the backlog, so the program may come
    // before the test calls accept().
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener_, 4) != 0) {
      ADD_FAILURE() << "cannot listen on " << path;
    }
  }
  ~DiscordPeer() {
    drop();
    stop_listening();
  }

  // An accepted connection stays open. Calling this again does nothing, so the destructor does not
  // unlink a socket that another peer has since bound at the same path.
  void stop_listening() {
    if (listener_ >= 0) {
      ::close(listener_);
      ::unlink(path_.c_str());
      listener_ = -1;
    }
  }

  bool accept() {
    drop();
    if (!wait_readable(listener_, kPatienceMs)) return false;
    conn_ = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    return conn_ >= 0;
  }
  void drop() {
    if (conn_ >= 0) ::close(conn_);
    conn_ = -1;
  }

  void write_raw(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a write to a
      // closed connection into an error instead of a SIGPIPE that would end the test process.
      ssize_t n = ::send(conn_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return;
      done += static_cast<std::size_t>(n);
    }
  }
  // The header is the op and the body length, four bytes each, lowest byte first: op 1 with a
  // 5-byte body starts 01 00 00 00 05 00 00 00.
  void write_frame(std::uint32_t op, const std::string& body) {
    std::string out;
    for (std::uint32_t v : {op, static_cast<std::uint32_t>(body.size())}) {
      for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
    }
    write_raw(out + body);
  }
  void send_ready() { write_frame(1, R"({"cmd":"DISPATCH","data":{"v":1},"evt":"READY"})"); }

  // The next frame; none when the connection ended (or nothing came in time).
  std::optional<discord::IpcFrame> read_frame(int timeout_ms = kPatienceMs) {
    std::string header;
    if (!read_exact(header, 8, timeout_ms)) return std::nullopt;
    auto le = [&](int at) {
      std::uint32_t v = 0;
      // Goes from the highest byte down: 2C 01 00 00 gives 1 * 256 + 44 = 300. Without the
      // unsigned cast, a byte of 80 or above would be sign-extended and spoil the value.
      for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(header[at + i]);
      return v;
    };
    discord::IpcFrame frame{le(0), {}};
    // The body gets the full patience even when the caller's timeout is short, so a frame that has
    // begun is not cut off midway.
    if (!read_exact(frame.body, le(4), kPatienceMs)) return std::nullopt;
    return frame;
  }
  // The next SET_ACTIVITY body.
  Json read_request() {
    auto frame = read_frame();
    if (!frame) {
      ADD_FAILURE() << "no frame";
      return nullptr;
    }
    EXPECT_EQ(frame->op, 1u);
    return Json::parse(frame->body, nullptr, false);
  }
  // True when the program closed its end.
  bool sees_end() {
    // Read the expected frames first: a byte still queued makes recv() return 1, which counts as
    // no end, and that byte is then lost.
    if (!wait_readable(conn_, kPatienceMs)) return false;
    char c;
    // Closing with our unread bytes still queued resets instead.
    ssize_t n = ::recv(conn_, &c, 1, 0);
    return n == 0 || (n < 0 && errno == ECONNRESET);
  }
  // Looks at this instant only. A closed connection is readable too, so it also gives false.
  bool nothing_pending() { return !wait_readable(conn_, 0); }

 private:
  static bool wait_readable(int fd, int timeout_ms) {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, timeout_ms) == 1;
  }
  bool read_exact(std::string& out, std::size_t n, int timeout_ms) {
    out.clear();
    while (out.size() < n) {
      if (!wait_readable(conn_, timeout_ms)) return false;
      char buf[65536];
      // The cap leaves the bytes of a following frame in the socket for the next read.
      ssize_t got = ::recv(conn_, buf, std::min(sizeof buf, n - out.size()), 0);
      if (got <= 0) return false;
      out.append(buf, static_cast<std::size_t>(got));
    }
    return true;
  }

  std::string path_;
  int listener_ = -1;
  int conn_ = -1;
};

class ManualClock final : public discord::Clock {
 public:
  time_point now() override {
    std::lock_guard lock(mutex_);
    return now_;
  }

  rt::Task<void> sleep_until(time_point deadline) override {
    // Shared, so advance() can still notify it after the lock is released, even if the sleeping
    // task has gone.
    auto sleeper = std::make_shared<Sleeper>();
    sleeper->deadline = deadline;
    {
      std::lock_guard lock(mutex_);
      // A deadline already reached returns without being registered, so registrations_ counts only
      // sleeps that really wait.
      if (deadline <= now_) co_return;
      sleepers_.push_back(sleeper);
      ++registrations_;
    }
    changed_.notify_all();
    // Leaves the list also when the wait is cancelled.
    struct Leave {
      ManualClock* clock;
      std::shared_ptr<Sleeper> sleeper;
      ~Leave() { clock->forget(sleeper); }
    } leave{this, sleeper};
    co_await sleeper->wake.wait();
  }

  // Waits until the task sleeps and answers for how long.
  duration pending_sleep() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(kPatienceMs), [&] { return !sleepers_.empty(); })) {
      ADD_FAILURE() << "the task never slept";
      return duration::zero();
    }
    // The front is the oldest registered sleep, not the one due first. A sleep of 15 s reads as 10
    // s after advance(5 s).
    return sleepers_.front()->deadline - now_;
  }
  // Waits for a sleep registered after `seen` registrations.
  duration pending_sleep_after(std::uint64_t seen) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::milliseconds(kPatienceMs),
                           [&] { return registrations_ > seen && !sleepers_.empty(); })) {
      ADD_FAILURE() << "the task never slept again";
      return duration::zero();
    }
    return sleepers_.front()->deadline - now_;
  }
  // Take this number before the step that should cause a new sleep and hand it to
  // pending_sleep_after(), which then does not settle for the earlier registration.
  std::uint64_t registrations() {
    std::lock_guard lock(mutex_);
    return registrations_;
  }
  void advance(duration by) {
    std::vector<std::shared_ptr<Sleeper>> due;
    {
      std::lock_guard lock(mutex_);
      now_ += by;
      for (auto it = sleepers_.begin(); it != sleepers_.end();) {
        if ((*it)->deadline <= now_) {
          due.push_back(*it);
          it = sleepers_.erase(it);
        } else {
          ++it;
        }
      }
    }
    // Done without the lock, because a woken sleeper leaves through forget(), which takes the same
    // mutex.
    for (auto& s : due) s->wake.notify();
  }

 private:
  struct Sleeper {
    time_point deadline;
    rt::Notify wake;
  };
  void forget(const std::shared_ptr<Sleeper>& sleeper) {
    {
      std::lock_guard lock(mutex_);
      // Finds nothing when advance() has already taken the sleeper out, which is harmless.
      std::erase(sleepers_, sleeper);
    }
    changed_.notify_all();
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  time_point now_{std::chrono::hours(1000)};
  std::vector<std::shared_ptr<Sleeper>> sleepers_;
  std::uint64_t registrations_ = 0;
};

// Records events and lets the test wait for them.
class EventApp : public TestApp {
 public:
  void emit(std::string_view name, const Json& payload) override {
    {
      std::lock_guard lock(events_mutex_);
      recorded_.emplace_back(std::string(name), payload);
    }
    events_changed_.notify_all();
  }
  std::vector<Json> payloads(std::string_view name) {
    std::lock_guard lock(events_mutex_);
    std::vector<Json> out;
    for (auto& [n, p] : recorded_) {
      if (n == name) out.push_back(p);
    }
    return out;
  }
  // Waits until the last event of that name carries `payload`.
  bool wait_last(std::string_view name, const Json& payload) {
    std::unique_lock lock(events_mutex_);
    return events_changed_.wait_for(lock, std::chrono::milliseconds(kPatienceMs), [&] {
      // Searches from the newest event back and judges only the first of that name, so a matching
      // payload that a later one replaced does not count.
      for (auto it = recorded_.rbegin(); it != recorded_.rend(); ++it) {
        if (it->first == name) return it->second == payload;
      }
      return false;
    });
  }

 private:
  std::mutex events_mutex_;
  std::condition_variable events_changed_;
  std::vector<std::pair<std::string, Json>> recorded_;
};

}  // namespace zvk::test
