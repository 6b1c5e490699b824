#pragma once
// Opening addresses and showing files with the user's own programs.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "base/result.h"

namespace zvk::platform {

// Shows `path` (made absolute) selected in the file manager through
// org.freedesktop.FileManager1.ShowItems; when no file manager answers that,
// opens the parent folder with the user's default folder handler, started
// with the user's own session bus. `done` runs once, on the calling thread's
// default main context, with success or the opener's error text.
void reveal_in_folder(const std::string& path, std::function<void(Result<void>)> done);

// Opens `uri` with the user's default handler for it, started with the user's
// own session bus, without waiting for it. `done` runs once, on the calling
// thread's default main context, with success or the launcher's error text.
void open_uri(const std::string& uri, std::function<void(Result<void>)> done);

// Starts the program `argv` names without waiting for it, with this process's
// environment and the user's own session bus.
Result<void> spawn_for_user(const std::vector<std::string>& argv);

// Runs the program `argv` names with this process's environment and its
// output discarded, and waits for its end: fine when it ends with code 0
// within `limit`; past it the program is killed. Blocking.
Result<void> run_to_end(const std::vector<std::string>& argv, std::chrono::milliseconds limit);

}  // namespace zvk::platform
