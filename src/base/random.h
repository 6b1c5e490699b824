#pragma once
// Bytes from the system's random source.
#include <cstdint>
#include <span>

namespace zvk::base {

// Fills `out` from getrandom. A signal is waited out; a system that cannot give
// random bytes ends the process, since keys and ids made without them would be
// guessable.
void fill_random(std::span<std::uint8_t> out);

}  // namespace zvk::base
