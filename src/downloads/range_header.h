#pragma once
// The byte-range rules of the local media scheme: one range per request,
// suffix ranges, and at most 8 MiB per reply so a seek never loads a whole
// file into memory.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zvk {

// The largest part one reply carries.
inline constexpr std::uint64_t kMaxRangeReply = 8ull * 1024 * 1024;

struct RangeDecision {
  enum class Kind {
    Whole,          // 200: no usable Range header
    Partial,        // 206: bytes start..end, both included
    Unsatisfiable,  // 416
  };
  Kind kind = Kind::Whole;
  std::uint64_t start = 0;
  std::uint64_t end = 0;  // included; 0 for an empty file
  // Bytes to send: end - start + 1, or 0 for an empty file or a 416.
  std::uint64_t length = 0;
};

// Decides what a request with this Range header value (none when the header
// is absent) gets from a file of `size` bytes.
RangeDecision decide_range(std::optional<std::string_view> header, std::uint64_t size);

// An unsigned 64-bit decimal number: digits only, one optional leading "+",
// no spaces, no overflow.
std::optional<std::uint64_t> parse_range_number(std::string_view text);

}  // namespace zvk
