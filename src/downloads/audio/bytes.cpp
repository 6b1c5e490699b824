/*
 * Gives random access to audio bytes in memory or in a file, and a buffered window over either.
 * Both sources answer a read at the end with a short count, not an error, and the window takes
 * that count as the part of its buffer it may hand out.
 */
#include "downloads/audio/bytes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/file.h"

namespace zvk::downloads::audio {

Result<std::size_t> MemoryBytes::read(std::uint64_t at, std::span<std::uint8_t> out) const {
  // Also keeps the subtraction below from wrapping.
  if (at >= data_.size()) return std::size_t{0};
  std::size_t n = std::min<std::uint64_t>(out.size(), data_.size() - at);
  std::memcpy(out.data(), data_.data() + at, n);
  return n;
}

Result<std::unique_ptr<FileBytes>> FileBytes::open(const std::filesystem::path& path) {
  // O_NONBLOCK keeps the open from waiting on a pipe without a writer; the check below then
  // refuses what is not a regular file.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return base::file_error(errno, "open " + path.string());
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    // Taken before close, which may change errno.
    int code = errno ? errno : EINVAL;
    ::close(fd);
    return base::file_error(code, "stat " + path.string());
  }
  return std::unique_ptr<FileBytes>(new FileBytes(fd, static_cast<std::uint64_t>(info.st_size)));
}

FileBytes::~FileBytes() { ::close(fd_); }

// pread carries its own offset, so reads do not depend on a file position. A file that has shrunk
// since opening ends in a short count.
Result<std::size_t> FileBytes::read(std::uint64_t at, std::span<std::uint8_t> out) const {
  std::size_t done = 0;
  while (done < out.size() && at + done < size_) {
    ssize_t got = ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(at + done));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return base::file_error(errno, "read audio");
    if (got == 0) break;
    done += static_cast<std::size_t>(got);
  }
  return done;
}

std::span<const std::uint8_t> Reader::peek(std::uint64_t at, std::size_t n) {
  n = std::min(n, kWindow);
  if (at >= bytes_.size()) return {};
  if (at < start_ || at + n > start_ + filled_) {
    // A window ends where the bytes do; the next one starts at `at`.
    if (window_.empty()) window_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(kWindow, bytes_.size())));
    auto got = bytes_.read(at, window_);
    if (!got) {
      failed_ = true;
      // A failed read may have overwritten part of the window, so none of it is served again;
      // failed_ stays set.
      filled_ = 0;
      return {};
    }
    start_ = at;
    filled_ = *got;
  }
  std::size_t offset = static_cast<std::size_t>(at - start_);
  return std::span<const std::uint8_t>(window_.data() + offset, std::min(n, filled_ - offset));
}

}  // namespace zvk::downloads::audio
