/*
 * Turns a Range header and a file size into the bytes to send. The header is checked as text,
 * split at its first dash into two optional numbers, and the pair that results picks the form of
 * range; the outcome is whole, partial or refused.
 */
#include "downloads/range_header.h"

namespace zvk {

namespace {

// Header values with control characters or bytes above 126 are not trusted
// as text at all; such a header is ignored rather than refused.
bool is_header_text(std::string_view value) {
  for (unsigned char c : value) {
    if (c == '\t') continue;
    if (c < 0x20 || c > 0x7e) return false;
  }
  return true;
}

}  // namespace

std::optional<std::uint64_t> parse_range_number(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so value never wraps: 1844674407370955161 may still take a 5,
    // giving the 64-bit maximum, but not a 6.
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

RangeDecision decide_range(std::optional<std::string_view> header, std::uint64_t size) {
  // An empty file has no last byte; 0 stands in so that size - 1 cannot wrap.
  const std::uint64_t last = size == 0 ? 0 : size - 1;
  RangeDecision whole{RangeDecision::Kind::Whole, 0, last, size};
  RangeDecision refused{RangeDecision::Kind::Unsatisfiable, 0, 0, 0};
  if (!header || !is_header_text(*header)) return whole;

  constexpr std::string_view kUnit = "bytes=";
  std::string_view spec = *header;
  if (!spec.starts_with(kUnit)) return refused;
  spec.remove_prefix(kUnit.size());
  auto dash = spec.find('-');
  if (dash == std::string_view::npos) return refused;
  auto first = parse_range_number(spec.substr(0, dash));
  auto second = parse_range_number(spec.substr(dash + 1));

  std::uint64_t start = 0;
  std::uint64_t end = last;
  if (first && second) {
    start = *first;
    // An end past the file is cut: 0-4999 of 1000 bytes gives 0 to 999.
    end = *second < last ? *second : last;
  } else if (first) {
    start = *first;
  } else if (second && *second > 0) {
    // The last N bytes: -200 of 1000 starts at 800, and -5000 starts at 0.
    start = *second > size ? 0 : size - *second;
  } else {
    return refused;
  }
  // Also refuses each range of an empty file, since start is then never below size.
  if (start >= size || end < start) return refused;
  return RangeDecision{RangeDecision::Kind::Partial, start, end, end - start + 1};
}

}  // namespace zvk
