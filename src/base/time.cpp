/*
 * Formats the system clock as UTC text; the value carries whole seconds, so the milliseconds are a
 * fixed ".000".
 */
#include "base/time.h"

#include <chrono>
#include <cstdio>
#include <ctime>

namespace zvk::base {

std::string utc_timestamp_now() {
  auto now = std::chrono::system_clock::now();
  std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // A clock set before 1970 gives the epoch.
  if (seconds < 0) seconds = 0;
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%04d-%02d-%02dT%02d:%02d:%02d.000Z", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buffer;
}

}  // namespace zvk::base
