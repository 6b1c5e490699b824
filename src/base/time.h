#pragma once
#include <string>

namespace zvk::base {

// "YYYY-MM-DDTHH:MM:SS.000Z" in UTC.
std::string utc_timestamp_now();

}  // namespace zvk::base
