#pragma once
// A write held on a real file system: a FIFO made where a file is about to
// be written blocks the writer's open until someone reads it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

namespace zvk::test {

class HeldWrite {
 public:
  explicit HeldWrite(std::filesystem::path path) : path_(std::move(path)) {
    made_ = ::mkfifo(path_.c_str(), 0600) == 0;
  }
  bool made() const { return made_; }

  // Lets the writer go on and gives what it wrote, once it closes the file.
  std::string release() {
    std::string text;
    int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return text;
    char buffer[65536];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
    ::close(fd);
    return text;
  }

 private:
  std::filesystem::path path_;
  bool made_ = false;
};

}  // namespace zvk::test
