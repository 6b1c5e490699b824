#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace zvk::platform {

// A base folder of the freedesktop base-directory rules: `value` (the
// variable's) when it is an absolute path, else `home` followed by
// `fallback` (such as "/.local/share"). A relative value is ignored, as the
// rules ask, so nothing lands under whatever folder the program started in.
// Empty when neither names a folder.
std::string xdg_base_dir(const char* value, std::string_view home, std::string_view fallback);
// $XDG_DATA_HOME, $XDG_CONFIG_HOME and $XDG_CACHE_HOME by those rules.
std::string user_data_base();
std::string user_config_base();
std::string user_cache_base();

// $XDG_CONFIG_HOME/<identifier>: the shell's own settings (window state).
std::string config_dir(std::string_view identifier);
// $XDG_DATA_HOME/<identifier>: the data folder; "." when it cannot be named.
std::string data_dir(std::string_view identifier);

// The session bus address this process was started with. Web processes get an
// unusable one, so the page can never publish a media player of its own;
// programs started for the user get this one back.
void hide_session_bus_from_children();
const std::string& user_session_bus_address();

// glibc's allocator in the processes WebKit starts, which inherit this
// environment: their media pipelines start threads at every track, and glibc
// gives each thread that finds the others busy an arena of its own, where
// freed memory stays (a thousand track changes left the web process 32 arenas
// holding 26 MB free). Two arenas and a fixed mmap threshold, as this process
// has, keep about 2 MB free. A setting the user gave comes after ours and still
// wins; programs started for the user get theirs back (none: unset).
void tune_child_allocators(int mmap_threshold);
std::optional<std::string> user_allocator_tunables();

// GStreamer plug-ins of the program's own (its audio sink) for the processes
// WebKit starts: `dir` comes first in their GST_PLUGIN_PATH, before the
// user's. Programs started for the user get theirs back (none: unset).
void add_child_plugin_path(const std::string& dir);
std::optional<std::string> user_plugin_path();

}  // namespace zvk::platform
