/*
 * Reads pieces of an open media file, holds the process's loopback base address, and checks
 * loopback requests by host and token. The base sits behind one mutex, so one thread may set it
 * while another reads it; the other two functions keep no state between calls.
 */
#include "shell/local_media.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "shell/z85.h"

namespace zvk {

namespace {
std::mutex base_mutex;
// Callers hold base_mutex for as long as they use the reference.
std::string& base_cell() {
  static std::string base;
  return base;
}
}  // namespace

LocalMediaFile::~LocalMediaFile() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::size_t> read_local_media_part(const LocalMediaPart& part, std::uint64_t at, std::span<char> out) {
  if (at > part.length) return make_error("read past the end of the part");
  // With `at` equal to the length this is 0, and the call succeeds without reading.
  auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(out.size(), part.length - at));
  std::size_t done = 0;
  while (done < wanted) {
    // pread leaves the descriptor's position alone, so several streams can share one file.
    ssize_t got =
        ::pread(part.file->fd(), out.data() + done, wanted - done, static_cast<off_t>(part.offset + at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return make_error(std::string("cannot read the file: ") + std::strerror(errno));
    if (got == 0) return make_error("the file ended before the part");
    done += static_cast<std::size_t>(got);
  }
  return done;
}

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
  // With token "abc", "/abc/audio/1" leaves "audio/1", while "/abcd/1" is refused: the slash must
  // follow the token directly.
  if (!invoke_key_matches(token, path.substr(1, token.size())) || path[token.size() + 1] != '/') return std::nullopt;
  return path.substr(token.size() + 2);
}

}  // namespace zvk
