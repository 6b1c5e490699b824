#pragma once
#include <atomic>

namespace zvk {

// Set once the application is quitting: a window close then goes ahead
// instead of hiding the window.
struct Quitting {
  std::atomic<bool> value{false};
};

}  // namespace zvk
