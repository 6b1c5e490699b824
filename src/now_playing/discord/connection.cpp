// The Discord presence task: waits until the page switches presence on,
// connects to the Discord client, keeps the activity in step within the
// client's rate limit, and reconnects with growing pauses.
#include "now_playing/discord/connection.h"

#include <sys/socket.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/local/stream_protocol.hpp>
#include <asio/read.hpp>
#include <asio/redirect_error.hpp>
#include <asio/write.hpp>
#include <cstdio>
#include <deque>
#include <variant>

#include "base/uuid.h"
#include "now_playing/discord/activity.h"
#include "now_playing/discord/ipc.h"

namespace zvk::discord {

namespace {

using IpcSocket = asio::local::stream_protocol::socket;

// Unbounded queue from one connection's reader to the presence task.
class FrameQueue {
 public:
  // False when the consumer has gone.
  bool push(IpcFrame frame);
  // The reader has stopped.
  void close();
  // The consumer has gone: the reader stops at its next frame.
  void drop_consumer();
  // Completes when a frame is there or the queue is closed. Takes nothing,
  // so a wait that loses a race with another one loses no frame.
  rt::Task<void> ready();
  // The next frame, if one is there.
  std::optional<IpcFrame> try_pop();

 private:
  mutable std::mutex mutex_;
  std::deque<IpcFrame> frames_;
  bool closed_ = false;
  bool consumer_gone_ = false;
  rt::Notify wake_;
};

// Another user's socket in a shared folder must not receive what we play.
bool peer_is_own_user(IpcSocket& socket) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (getsockopt(socket.native_handle(), SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == geteuid();
}

rt::Task<std::shared_ptr<IpcSocket>> open_ipc_socket(std::vector<std::string> candidates) {
  auto executor = co_await asio::this_coro::executor;
  for (const auto& path : candidates) {
    if (path.size() >= sizeof(sockaddr_un{}.sun_path)) continue;
    auto socket = std::make_shared<IpcSocket>(executor);
    asio::error_code ec;
    co_await socket->async_connect(asio::local::stream_protocol::endpoint(path),
                                   asio::redirect_error(asio::use_awaitable, ec));
    if (ec) continue;
    if (!peer_is_own_user(*socket)) {
      socket->close(ec);
      continue;
    }
    co_return socket;
  }
  co_return nullptr;
}

rt::Task<bool> write_ipc_frame(IpcSocket& socket, std::uint32_t op, const Json& body) {
  const std::string frame = encode_frame(op, body);
  asio::error_code ec;
  std::size_t written =
      co_await asio::async_write(socket, asio::buffer(frame), asio::redirect_error(asio::use_awaitable, ec));
  co_return !ec && written == frame.size();
}

bool FrameQueue::push(IpcFrame frame) {
  {
    std::lock_guard lock(mutex_);
    if (consumer_gone_) return false;
    frames_.push_back(std::move(frame));
  }
  wake_.notify();
  return true;
}

void FrameQueue::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  wake_.notify();
}

void FrameQueue::drop_consumer() {
  std::lock_guard lock(mutex_);
  consumer_gone_ = true;
  frames_.clear();
}

rt::Task<void> FrameQueue::ready() {
  for (;;) {
    {
      std::lock_guard lock(mutex_);
      if (!frames_.empty() || closed_) co_return;
    }
    co_await wake_.wait();
  }
}

std::optional<IpcFrame> FrameQueue::try_pop() {
  std::lock_guard lock(mutex_);
  if (frames_.empty()) return std::nullopt;
  IpcFrame frame = std::move(frames_.front());
  frames_.pop_front();
  return frame;
}

rt::Task<void> read_ipc_frames(std::shared_ptr<IpcSocket> socket, std::shared_ptr<FrameQueue> queue) {
  FrameDecoder decoder;
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    bool consumer_gone = false;
    while (auto frame = decoder.next()) {
      if (!queue->push(std::move(*frame))) {
        consumer_gone = true;
        break;
      }
    }
    if (consumer_gone || decoder.failed()) break;
    asio::error_code ec;
    std::size_t n =
        co_await socket->async_read_some(asio::buffer(chunk), asio::redirect_error(asio::use_awaitable, ec));
    if (ec) break;
    decoder.feed(chunk.data(), n);
  }
  queue->close();
}

using namespace std::chrono_literals;
using namespace asio::experimental::awaitable_operators;

constexpr auto kFirstRetry = 3s;
constexpr auto kLongestRetry = 30s;
constexpr auto kReadyTimeout = 5s;
constexpr auto kRateWindow = 20s;
constexpr std::size_t kRateLimit = 4;

class SteadyClock final : public Clock {
 public:
  time_point now() override { return std::chrono::steady_clock::now(); }
  rt::Task<void> sleep_until(time_point deadline) override { co_await rt::sleep_for(deadline - now()); }
};

// What ended a wait. A frame is taken from the queue only by the winner.
struct Wake {
  enum Kind { Changed, Timer, Frame, QueueClosed, Stopped } kind = Changed;
  IpcFrame frame;
};

rt::Task<Wake> wake_on_change(rt::Watch<DiscordUpdate>& channel, std::uint64_t seen) {
  co_await channel.changed(seen);
  co_return Wake{Wake::Changed, {}};
}

rt::Task<Wake> wake_on_time(Clock& clock, Clock::time_point deadline) {
  co_await clock.sleep_until(deadline);
  co_return Wake{Wake::Timer, {}};
}

rt::Task<Wake> wake_on_frame(FrameQueue& queue) {
  co_await queue.ready();
  co_return Wake{Wake::Frame, {}};
}

// Takes the frame a won wait announced.
Wake take_frame(Wake wake, FrameQueue& queue) {
  if (wake.kind != Wake::Frame) return wake;
  auto frame = queue.try_pop();
  if (!frame) return Wake{Wake::QueueClosed, {}};
  wake.frame = std::move(*frame);
  return wake;
}

rt::Task<Wake> wake_on_stop(StopSignal& stop) {
  co_await stop.wait();
  co_return Wake{Wake::Stopped, {}};
}

// The first of two waits; the other one is cancelled.
rt::Task<Wake> first_of(rt::Task<Wake> a, rt::Task<Wake> b) {
  auto result = co_await (std::move(a) || std::move(b));
  co_return std::visit([](Wake& w) { return std::move(w); }, result);
}

rt::Task<Wake> with_stop(rt::Task<Wake> wait, StopSignal* stop) {
  if (!stop) co_return co_await std::move(wait);
  co_return co_await first_of(std::move(wait), wake_on_stop(*stop));
}

// How a connection ended.
enum class Ending { Lost, Disabled, Stopped };

struct Connection {
  App& app;
  Discord& state;
  Clock& clock;
  StopSignal* stop;
  std::shared_ptr<IpcSocket> socket;
  std::shared_ptr<FrameQueue> queue;
};

rt::Task<bool> send_set_activity(IpcSocket& socket, const std::optional<Presence>& presence) {
  Json request = set_activity_request(presence, static_cast<std::uint32_t>(getpid()), base::new_uuid_v4());
  co_return co_await write_ipc_frame(socket, kOpFrame, request);
}

// Handshake and READY wait; true once the client is ready.
rt::Task<std::optional<Ending>> handshake(Connection& c, const std::string& application_id) {
  if (!co_await write_ipc_frame(*c.socket, kOpHandshake, handshake_body(application_id))) co_return Ending::Lost;
  const auto deadline = c.clock.now() + kReadyTimeout;
  for (;;) {
    Wake wake = take_frame(
        co_await with_stop(first_of(wake_on_frame(*c.queue), wake_on_time(c.clock, deadline)), c.stop), *c.queue);
    switch (wake.kind) {
      case Wake::Frame:
        if (is_ready_frame(wake.frame)) co_return std::nullopt;
        if (wake.frame.op == kOpClose) co_return Ending::Lost;
        break;  // anything else is dropped
      case Wake::Stopped:
        co_return Ending::Stopped;
      default:  // the deadline passed or the reader stopped
        co_return Ending::Lost;
    }
  }
}

rt::Task<Ending> connected_loop(Connection& c) {
  std::deque<Clock::time_point> send_times;
  // Empty: nothing sent yet on this connection; else the presence sent last.
  std::optional<std::optional<Presence>> last_sent;
  for (;;) {
    // Once the program quits, nothing more is sent; the client clears the
    // activity when the connection closes.
    if (rt::closing()) co_return Ending::Stopped;
    auto [update, seen] = c.state.channel.borrow();
    std::optional<Clock::time_point> rate_timer;
    if (!update.enabled) {
      // Clears the activity; not rate-limited, and a failure changes nothing.
      co_await send_set_activity(*c.socket, std::nullopt);
      co_return Ending::Disabled;
    }
    if (!(last_sent && *last_sent == update.presence)) {
      const auto now = c.clock.now();
      while (!send_times.empty() && now - send_times.front() >= kRateWindow) send_times.pop_front();
      if (send_times.size() >= kRateLimit) {
        rate_timer = send_times.front() + kRateWindow;
      } else {
        if (!co_await send_set_activity(*c.socket, update.presence)) co_return Ending::Lost;
        send_times.push_back(now);
        last_sent = update.presence;
      }
    }
    auto wait = first_of(wake_on_change(c.state.channel, seen), wake_on_frame(*c.queue));
    if (rate_timer) wait = first_of(std::move(wait), wake_on_time(c.clock, *rate_timer));
    Wake wake = take_frame(co_await with_stop(std::move(wait), c.stop), *c.queue);
    switch (wake.kind) {
      case Wake::Changed:
      case Wake::Timer:
        break;
      case Wake::Frame:
        if (wake.frame.op == kOpPing) {
          if (!co_await write_ipc_frame(*c.socket, kOpPong, parse_body_or_null(wake.frame.body)))
            co_return Ending::Lost;
        } else if (wake.frame.op == kOpClose) {
          co_return Ending::Lost;
        }
        break;
      case Wake::QueueClosed:
        co_return Ending::Lost;
      case Wake::Stopped:
        co_return Ending::Stopped;
    }
  }
}

struct Hangup {
  Connection& c;
  ~Hangup() {
    c.queue->drop_consumer();
    asio::error_code ignored;
    c.socket->close(ignored);
  }
};

rt::Task<Ending> run_connection(Connection& c, const std::string& application_id) {
  auto executor = co_await asio::this_coro::executor;
  asio::co_spawn(executor, read_ipc_frames(c.socket, c.queue), asio::detached);
  if (auto ended = co_await handshake(c, application_id)) co_return *ended;
  set_discord_status(c.app, c.state, DiscordStatus::Connected);
  co_return co_await connected_loop(c);
}

// False when the task is to end.
rt::Task<bool> wait_for_change(Discord& state, std::uint64_t seen, StopSignal* stop) {
  Wake wake = co_await with_stop(wake_on_change(state.channel, seen), stop);
  co_return wake.kind != Wake::Stopped;
}

// The back-off pause is not cut short by a new presence.
rt::Task<bool> pause(Clock& clock, Clock::duration duration, StopSignal* stop) {
  Wake wake = co_await with_stop(wake_on_time(clock, clock.now() + duration), stop);
  co_return wake.kind != Wake::Stopped;
}

}  // namespace

Clock& steady_clock_source() {
  static SteadyClock clock;
  return clock;
}

std::string_view status_word(DiscordStatus status) {
  switch (status) {
    case DiscordStatus::Unconfigured:
      return "unconfigured";
    case DiscordStatus::Disabled:
      return "disabled";
    case DiscordStatus::Connecting:
      return "connecting";
    case DiscordStatus::Connected:
      return "connected";
  }
  return "disabled";
}

void set_discord_status(App& app, Discord& state, DiscordStatus status) {
  {
    std::lock_guard lock(state.status_mutex);
    if (state.status == status) return;
    state.status = status;
  }
  app.emit_text("zvk:discord-status", status_word(status));
}

rt::Task<void> run_discord_presence(App& app, Discord& state, PresenceTaskOptions options) {
  Clock& clock = options.clock ? *options.clock : steady_clock_source();
  StopSignal* stop = options.stop;
  Clock::duration retry_delay = kFirstRetry;
  for (;;) {
    if ((stop && stop->cancelled()) || rt::closing()) co_return;
    auto [update, seen] = state.channel.borrow();
    if (!update.enabled) {
      set_discord_status(app, state, DiscordStatus::Disabled);
      if (!co_await wait_for_change(state, seen, stop)) co_return;
      continue;
    }
    if (!is_valid_application_id(options.application_id)) {
      set_discord_status(app, state, DiscordStatus::Unconfigured);
      if (!co_await wait_for_change(state, seen, stop)) co_return;
      continue;
    }
    set_discord_status(app, state, DiscordStatus::Connecting);
    std::vector<std::string> candidates = options.candidates ? options.candidates() : discord_ipc_candidates();
    auto socket = co_await open_ipc_socket(std::move(candidates));
    if (!socket) {
      if (!co_await pause(clock, retry_delay, stop)) co_return;
      retry_delay = std::min<Clock::duration>(retry_delay * 2, kLongestRetry);
      continue;
    }
    Connection connection{app, state, clock, stop, socket, std::make_shared<FrameQueue>()};
    Ending ending;
    {
      // Closing the socket ends the reader, also when the runtime's stop
      // ends this task; frames it still holds are dropped.
      Hangup hangup{connection};
      ending = co_await run_connection(connection, options.application_id);
    }
    retry_delay = kFirstRetry;
    if (ending == Ending::Stopped) co_return;
    if (ending == Ending::Lost) {
      if (!co_await pause(clock, kFirstRetry, stop)) co_return;
      retry_delay = kFirstRetry * 2;
    }
  }
}

void spawn_discord_presence(App& app, Discord& state, PresenceTaskOptions options, std::function<void()> done) {
  // One strand: the task and its connection's reader never run at the same time.
  rt::spawn_task_on_strand(run_discord_presence(app, state, std::move(options)), "discord task", std::move(done));
}

}  // namespace zvk::discord

namespace zvk {

void setup_discord(App& app) {
  auto& state = app.state().manage<discord::Discord>();
  discord::PresenceTaskOptions options;
  if (auto* id = app.state().try_get<discord::ApplicationId>()) options.application_id = id->value;
  discord::spawn_discord_presence(app, state, std::move(options));
}

void discord_status(Invocation& inv) {
  auto state = state_arg<discord::Discord>(inv);
  if (!state) return inv.responder.reject(state.error_text());
  discord::DiscordStatus status;
  {
    std::lock_guard lock((*state)->status_mutex);
    status = (*state)->status;
  }
  inv.responder.resolve(std::string(discord::status_word(status)));
}

}  // namespace zvk
