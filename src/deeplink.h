#pragma once
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace zvk {
class App;
}

namespace zvk::deeplink {

// A page path waiting for the page to take it.
struct PendingLink {
  std::mutex mutex;
  std::optional<std::string> path;
};

// A second launch: its arguments and working folder reach the running instance.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

}  // namespace zvk::deeplink
