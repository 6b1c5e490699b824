#pragma once
// Small text helpers: ASCII case and lossy UTF-8.
#include <string>
#include <string_view>

namespace zvk::base {

// ASCII letters lowered; every other byte as it is.
inline char lower_ascii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
std::string lower_ascii(std::string_view text);
// Equal when lowering ASCII letters makes them equal.
bool iequals_ascii(std::string_view a, std::string_view b);
// UTF-8 with every malformed sequence (its lead and the continuation bytes
// that fitted) replaced by one U+FFFD.
std::string utf8_lossy(std::string_view bytes);
// True when every byte belongs to a well-formed UTF-8 sequence.
bool is_utf8(std::string_view bytes);

}  // namespace zvk::base
