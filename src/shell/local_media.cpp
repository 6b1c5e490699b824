#include "shell/local_media.h"

#include "shell/z85.h"

namespace zvk {

std::optional<std::string> check_loopback_media_request(const std::string& path, const std::string& host,
                                                        const std::string& token, unsigned port) {
  std::string port_text = std::to_string(port);
  if (host != "127.0.0.1:" + port_text && host != "localhost:" + port_text) return std::nullopt;
  if (path.size() < token.size() + 2 || path[0] != '/') return std::nullopt;
  if (!invoke_key_matches(token, path.substr(1, token.size())) || path[token.size() + 1] != '/') return std::nullopt;
  return path.substr(token.size() + 2);
}

}  // namespace zvk
