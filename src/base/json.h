#pragma once
// std::map keeps object keys in ascending byte order, which is the order every
// object the native side builds must have.
#include <nlohmann/json.hpp>

namespace zvk {
using Json = nlohmann::json;

// The value types that a reader over the JSON parser's events declares.
struct JsonSaxTypes {
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;
};
}  // namespace zvk
