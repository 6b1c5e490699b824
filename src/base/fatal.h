#pragma once
// The end of a process that cannot go on.
#include <string_view>

namespace zvk::base {

// Writes `message` and a line break to stderr and exits with status 101 at
// once, running no exit handlers or destructors.
[[noreturn]] void fatal(std::string_view message);

}  // namespace zvk::base
