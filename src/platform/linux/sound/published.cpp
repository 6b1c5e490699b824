/*
 * Keeps one settings copy for the whole process behind a mutex. The counter rises only after the
 * copy is stored, so a reader that sees a new count then gets settings at least that new.
 */
#include "platform/linux/sound/published.h"

#include <atomic>
#include <mutex>

namespace zvk::sound {

namespace {
std::mutex settings_mutex;
Settings settings;
std::atomic<std::uint64_t> version{0};
}  // namespace

void publish(const Settings& next) {
  {
    std::lock_guard lock(settings_mutex);
    settings = next;
  }
  version.fetch_add(1, std::memory_order_release);
}

std::uint64_t published_version() { return version.load(std::memory_order_acquire); }

Settings published() {
  std::lock_guard lock(settings_mutex);
  return settings;
}

}  // namespace zvk::sound
