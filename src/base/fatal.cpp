/*
 * Prints a last message, flushing stderr by hand because _Exit may not do it.
 */
#include "base/fatal.h"

#include <cstdio>
#include <cstdlib>

namespace zvk::base {

void fatal(std::string_view message) {
  std::fprintf(stderr, "%.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::_Exit(101);
}

}  // namespace zvk::base
