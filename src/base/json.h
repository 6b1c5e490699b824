#pragma once
// std::map keeps object keys in ascending byte order, which is the order every
// object the native side builds must have.
#include <nlohmann/json.hpp>

namespace zvk {
using Json = nlohmann::json;

// JSON text that never throws: a text that is not UTF-8 (from outside: an
// argument, a file name) has each bad sequence replaced by U+FFFD. For text
// shown or sent on; data whose bytes matter is checked before it gets here.
inline std::string dump_lossy(const Json& value) { return value.dump(-1, ' ', false, Json::error_handler_t::replace); }

// The value types that a reader over the JSON parser's events declares.
struct JsonSaxTypes {
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;
};
}  // namespace zvk
