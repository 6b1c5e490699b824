#pragma once
// The local media scheme as the shell sees it: a request for "KIND/ID" with an
// optional byte range, answered once. The same handler serves the custom
// scheme form and the loopback web-view form.
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace zvk {

struct LocalMediaRequest {
  std::string method = "GET";
  // The path after the scheme root, e.g. "audio/abc123".
  std::string path;
  std::optional<std::string> range;
};

struct LocalMediaResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
};

using LocalMediaRespond = std::function<void(LocalMediaResponse)>;
using LocalMediaHandler = std::function<void(LocalMediaRequest, LocalMediaRespond)>;

// The loopback web-view form's base for this run ("http://127.0.0.1:PORT/TOKEN/"),
// set once by the shell when its endpoint listens; empty until then and in
// processes without one.
void set_local_media_base(std::string base);
std::string local_media_base();

// Checks a loopback request before it reaches the handler: the per-run token
// as the first path segment and a Host header naming the loopback address and
// port. Returns the remaining "KIND/ID" path, or none to refuse.
std::optional<std::string> check_loopback_media_request(const std::string& path, const std::string& host,
                                                        const std::string& token, unsigned port);

}  // namespace zvk
