#pragma once
#include <mutex>
#include <optional>
#include <string>

namespace zvk::session {

// The service's session token as last read or set.
struct SessionState {
  std::mutex mutex;
  std::optional<std::string> token;
};

}  // namespace zvk::session
