#pragma once
// The service's session token: the copy native code reads, the store that
// keeps it across restarts, and the two commands that move it.
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

#include "base/result.h"

namespace zvk {
class App;
struct Invocation;
}  // namespace zvk

namespace zvk::session {

// The service's session token as last read or set.
struct SessionState {
  std::mutex mutex;
  std::optional<std::string> token;
  // Counts the commands that set the token, so a read that was started
  // before a later set does not overwrite the newer value when it ends.
  std::uint64_t sets = 0;
};

inline constexpr const char* kTokenUser = "session-token";

// Where the token survives restarts. Each operation completes exactly once,
// on any thread, possibly before it returns. A read of an absent entry gives
// none; removing an absent entry succeeds.
class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual void get(std::function<void(Result<std::optional<std::string>>)> done) = 0;
  virtual void set(std::string token, std::function<void(Result<void>)> done) = 0;
  virtual void remove(std::function<void(Result<void>)> done) = 0;
};

// The shared copy of the token; none when signed out or before the first read.
std::optional<std::string> current_token(App& app);

// The store registered on the application: the system's secret service,
// handed in at start (tests register their own).
TokenStore& token_store(App& app);

// `session_token_get`: reads the store on every call, never fails; the
// shared copy follows what was read.
void session_token_get(Invocation& inv);
// `session_token_set` ("token": text or null): the shared copy changes first,
// then the store keeps a non-empty token or drops the entry.
void session_token_set(Invocation& inv);

}  // namespace zvk::session
