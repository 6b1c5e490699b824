#pragma once
// The byte-range rules of the local media scheme: one range per request and
// suffix ranges. A range is answered whole, as far as the file goes: WebKit's
// media source takes the end of a shorter reply for the end of the file and
// stops there. The body is read in pieces as it is sent, so a reply of any
// length holds little in memory.
#include <cstdint>
#include <optional>
#include <string_view>

namespace zvk {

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
