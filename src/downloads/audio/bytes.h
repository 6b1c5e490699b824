#pragma once
// The bytes of an audio file as its readers see them: random access to a
// file or to memory, and a window that walks forward through them.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"

namespace zvk::downloads::audio {

// What a reader of one format found: the codec, the length when the file
// tells it, and whether the file ends before its structure does.
struct StreamFacts {
  std::string codec;
  std::optional<std::uint64_t> duration_ms;
  bool truncated = false;
};

class Bytes {
 public:
  virtual ~Bytes() = default;
  virtual std::uint64_t size() const = 0;
  // Copies the bytes from `at` into `out`; fewer only where the bytes end.
  virtual Result<std::size_t> read(std::uint64_t at, std::span<std::uint8_t> out) const = 0;
};

class MemoryBytes final : public Bytes {
 public:
  explicit MemoryBytes(std::span<const std::uint8_t> data) : data_(data) {}
  std::uint64_t size() const override { return data_.size(); }
  Result<std::size_t> read(std::uint64_t at, std::span<std::uint8_t> out) const override;

 private:
  std::span<const std::uint8_t> data_;
};

// A regular file, opened for reading; its size as it was when opened.
class FileBytes final : public Bytes {
 public:
  static Result<std::unique_ptr<FileBytes>> open(const std::filesystem::path& path);
  ~FileBytes() override;
  FileBytes(const FileBytes&) = delete;
  FileBytes& operator=(const FileBytes&) = delete;
  std::uint64_t size() const override { return size_; }
  Result<std::size_t> read(std::uint64_t at, std::span<std::uint8_t> out) const override;

 private:
  FileBytes(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  int fd_;
  std::uint64_t size_;
};

// Reads ahead through `bytes` in windows, so a walk over small headers costs
// one read a window. A read that fails ends the bytes there, and failed()
// says so.
class Reader {
 public:
  static constexpr std::size_t kWindow = 256 * 1024;
  explicit Reader(const Bytes& bytes) : bytes_(bytes) {}
  std::uint64_t size() const { return bytes_.size(); }
  // Up to `n` (at most kWindow) bytes from `at`: fewer where the bytes end,
  // none past them. Valid until the next peek.
  std::span<const std::uint8_t> peek(std::uint64_t at, std::size_t n);
  bool failed() const { return failed_; }

 private:
  const Bytes& bytes_;
  std::vector<std::uint8_t> window_;
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
  bool failed_ = false;
};

// Asked now and then by a long write, which ends when it says so.
using Stopped = std::function<bool()>;

// Numbers as the containers store them.
inline std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}
inline std::uint64_t be64(const std::uint8_t* p) { return (std::uint64_t{be32(p)} << 32) | be32(p + 4); }
inline std::uint16_t be16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[0] << 8) | p[1]); }
inline std::uint32_t le32(const std::uint8_t* p) {
  return (std::uint32_t{p[3]} << 24) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[1]} << 8) | p[0];
}
inline std::uint64_t le64(const std::uint8_t* p) { return (std::uint64_t{le32(p + 4)} << 32) | le32(p); }
inline std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>((p[1] << 8) | p[0]); }

}  // namespace zvk::downloads::audio
