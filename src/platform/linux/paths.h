#pragma once
#include <string>
#include <string_view>

namespace zvk::platform {

// $XDG_CONFIG_HOME/<identifier>: the shell's own settings (window state).
std::string config_dir(std::string_view identifier);
// $XDG_DATA_HOME/<identifier>: the data folder; "." when it cannot be named.
std::string data_dir(std::string_view identifier);

// The session bus address this process was started with. Web processes get an
// unusable one, so the page can never publish a media player of its own;
// programs started for the user get this one back.
void hide_session_bus_from_children();
const std::string& user_session_bus_address();

}  // namespace zvk::platform
