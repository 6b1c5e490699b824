/*
 * Fills a byte span from getrandom, looping because one call may deliver fewer bytes than asked.
 */
#include "base/random.h"

#include <sys/random.h>

#include <cerrno>
#include <cstdlib>

namespace zvk::base {

void fill_random(std::span<std::uint8_t> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    ssize_t n = getrandom(out.data() + filled, out.size() - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    // Zero aborts too; otherwise the loop could spin.
    if (n <= 0) std::abort();
    filled += static_cast<std::size_t>(n);
  }
}

}  // namespace zvk::base
