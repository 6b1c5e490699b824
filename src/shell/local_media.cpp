#include "shell/local_media.h"

#include "shell/z85.h"

#include <mutex>

namespace zvk {

namespace {
std::mutex base_mutex;
std::string& base_cell() {
  static std::string base;
  return base;
}
}  // namespace

void set_local_media_base(std::string base) {
  std::lock_guard lock(base_mutex);
  base_cell() = std::move(base);
}

std::string local_media_base() {
  std::lock_guard lock(base_mutex);
  return base_cell();
}

std::optional<std::string> check_loopback_media_request(const std::string& path, const std::string& host,
                                                        const std::string& token, unsigned port) {
  std::string port_text = std::to_string(port);
  if (host != "127.0.0.1:" + port_text && host != "localhost:" + port_text) return std::nullopt;
  if (path.size() < token.size() + 2 || path[0] != '/') return std::nullopt;
  if (!invoke_key_matches(token, path.substr(1, token.size())) || path[token.size() + 1] != '/') return std::nullopt;
  return path.substr(token.size() + 2);
}

}  // namespace zvk
