#pragma once

#include <chrono>
#include <thread>

namespace zvk::test {

// Polls until `ready` holds; false after a generous limit (not a speed check).
template <class F>
bool eventually(F ready, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (ready()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return ready();
}

}  // namespace zvk::test
