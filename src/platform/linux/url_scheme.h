#pragma once
// Registration of the program as the user's handler of its URL schemes: the
// desktop entry names the schemes, mimeapps.list makes it the default.
#include <string>
#include <vector>

#include "base/result.h"

namespace zvk::platform {

// Makes the desktop entry (by its file name, found in the applications
// folders) the user's default handler of "x-scheme-handler/<scheme>".
Result<void> set_default_scheme_handler(const std::string& desktop_entry_name, const std::vector<std::string>& schemes);

}  // namespace zvk::platform
