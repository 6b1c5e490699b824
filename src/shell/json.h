#pragma once
// std::map keeps object keys in ascending byte order, which is the order every
// object the native side builds must have.
#include <nlohmann/json.hpp>

namespace zvk {
using Json = nlohmann::json;
}
