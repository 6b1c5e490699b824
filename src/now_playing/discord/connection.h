#pragma once
// Discord presence: the record the page sends, the channel that carries it to
// the Discord task, and the connection status.
#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/runtime.h"
#include "now_playing/discord/presence.h"
#include "shell/app.h"
#include "shell/invoke.h"

namespace zvk::discord {

enum class DiscordStatus { Unconfigured, Disabled, Connecting, Connected };

// "unconfigured", "disabled", "connecting" or "connected": the page's word.
std::string_view status_word(DiscordStatus status);

// Shared state: the sending side of the presence channel and the status word.
struct Discord {
  rt::Watch<DiscordUpdate> channel{DiscordUpdate{}};
  std::mutex status_mutex;
  DiscordStatus status = DiscordStatus::Disabled;
};

// Where the presence task takes its time from. Tests replace it so that no
// test waits for seconds.
class Clock {
 public:
  using time_point = std::chrono::steady_clock::time_point;
  using duration = std::chrono::steady_clock::duration;
  virtual ~Clock() = default;
  virtual time_point now() = 0;
  virtual rt::Task<void> sleep_until(time_point deadline) = 0;
};
Clock& steady_clock_source();

// Ends the presence task, as if the channel's sending side were gone. The
// running program never uses it. Every wait is woken, so a wait cancelled by
// `||` cannot take the wake-up the next one needs.
using StopSignal = rt::CancelSignal;

// The application presence is shown under when not the build's own; only a
// test build sets one.
struct ApplicationId {
  std::string value;
};

struct PresenceTaskOptions {
  std::string application_id = ZVK_DISCORD_APP_ID;
  Clock* clock = nullptr;  // the steady clock when null
  // Socket paths to try; the Discord client's usual places when empty.
  std::function<std::vector<std::string>()> candidates;
  StopSignal* stop = nullptr;
};

// Stores the word and tells the page, only when it changed.
void set_discord_status(App& app, Discord& state, DiscordStatus status);

// Keeps the Discord client's presence in step with the channel, reconnecting
// with growing pauses. Runs until stopped, or until the program quits: from
// then on it sends nothing.
rt::Task<void> run_discord_presence(App& app, Discord& state, PresenceTaskOptions options);

// Starts the task on its own strand of the shared runtime; `done` runs when it ends.
void spawn_discord_presence(App& app, Discord& state, PresenceTaskOptions options, std::function<void()> done = {});

}  // namespace zvk::discord

namespace zvk {

// The page's `discord_status` command; main thread.
void discord_status(Invocation& inv);
// The presence channel, the Discord state and its task, a step of start-up.
void setup_discord(App& app);

}  // namespace zvk
