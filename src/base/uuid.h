#pragma once
#include <string>

namespace zvk::base {

// Random version 4 UUID from the system's random source, lower-case hyphenated.
std::string new_uuid_v4();

}  // namespace zvk::base
