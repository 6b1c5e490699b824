#pragma once
#include <atomic>
#include <cstdint>

namespace zvk::webview {

// 0 while the main web view runs with the normal memory target, 1 while it
// runs with the low one (the window is hidden).
struct MemoryMode {
  std::atomic<std::uint8_t> value{0};
};

}  // namespace zvk::webview
