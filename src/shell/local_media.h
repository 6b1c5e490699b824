#pragma once
// The local media scheme as the shell sees it: a request for "KIND/ID" with an
// optional byte range, answered once. The same handler serves the custom
// scheme form and the loopback web-view form.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace zvk {

struct LocalMediaRequest {
  std::string method = "GET";
  // The path after the scheme root, e.g. "audio/abc123".
  std::string path;
  std::optional<std::string> range;
};

// An open file a response's body is read from; closed with the last response
// or stream that holds it.
class LocalMediaFile {
 public:
  explicit LocalMediaFile(int fd) : fd_(fd) {}
  ~LocalMediaFile();
  LocalMediaFile(const LocalMediaFile&) = delete;
  LocalMediaFile& operator=(const LocalMediaFile&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// `length` bytes of an open file from `offset`: a body the shell streams in
// pieces read off its loop, so no reply is held in memory whole.
struct LocalMediaPart {
  std::shared_ptr<const LocalMediaFile> file;
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
};

// The most one read of a part brings into memory.
inline constexpr std::size_t kLocalMediaPiece = 256 * 1024;

// Blocking: reads the part's bytes from `at` (counted within the part) into
// `out`, filling it unless the part ends first. An error when the file ends
// before the part does (it shrank while it streamed) or a read fails, so a
// reply never carries other bytes than its headers promised.
Result<std::size_t> read_local_media_part(const LocalMediaPart& part, std::uint64_t at, std::span<char> out);

struct LocalMediaResponse {
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  // The body: these bytes, or the file part when there is one.
  std::string body;
  std::optional<LocalMediaPart> part;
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
