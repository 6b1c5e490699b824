#pragma once
// A secret service that was not there at the start (a keyring that comes up after a player
// started at sign-in): the platform watches for it a while, the page asks whether it is
// waited for and hears "zvk:keyring" with "late" when it comes, to read the token again.
#include <functional>
#include <string_view>

namespace zvk {
class App;
struct Invocation;
}  // namespace zvk

namespace zvk::session {

enum class KeyringState { Ready, Waiting, Late, Absent };

class KeyringWatch {
 public:
  virtual ~KeyringWatch() = default;
  // Main thread. `came` runs on the main thread when a service missing at the start comes
  // while it is watched for.
  virtual void start(std::function<void()> came) = 0;
  virtual KeyringState state() const = 0;
};

// "ready", "waiting", "late" or "absent".
std::string_view keyring_word(KeyringState state);

// Start-up step: starts the registered watch; nothing without one.
void watch_keyring(App& app);
// `keyring_state`: the watch's word; "ready" without a watch.
void keyring_state(Invocation& inv);

}  // namespace zvk::session
