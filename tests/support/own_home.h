#pragma once

#include <string>
#include <vector>

extern char** environ;

namespace zvk::test {

// This process's environment for a program run with a home of its own below `root`:
// HOME and the XDG config, data and cache folders point inside it, and an outside
// trace file is left behind.
inline std::vector<std::string> own_home_env(const std::string& root) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    std::string item = *e;
    if (item.starts_with("HOME=") || item.starts_with("XDG_CONFIG_HOME=") || item.starts_with("XDG_DATA_HOME=") ||
        item.starts_with("XDG_CACHE_HOME=") || item.starts_with("ZVK_TRACE_FILE=")) {
      continue;
    }
    env.push_back(item);
  }
  env.push_back("HOME=" + root);
  env.push_back("XDG_CONFIG_HOME=" + root + "/config");
  env.push_back("XDG_DATA_HOME=" + root + "/data");
  env.push_back("XDG_CACHE_HOME=" + root + "/cache");
  return env;
}

}  // namespace zvk::test
