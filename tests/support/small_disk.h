#pragma once
// A real file system that fills up: a small tmpfs mounted in a mount
// namespace of the calling process (through a user namespace when not root),
// so nothing outside the process sees it. Call before the process starts a
// thread: a user namespace is joined only by a process of one thread. A test
// binary that links WebKit has a thread from the start (its allocator starts
// one as the library loads): it mounts in a fresh child (in_fresh_child).
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace zvk::test {

inline bool write_proc_file(const char* path, const std::string& text) {
  int fd = ::open(path, O_WRONLY | O_CLOEXEC);
  if (fd < 0) return false;
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ::close(fd);
  return ok;
}

// Mounts a tmpfs of `bytes` at `dir` (made if missing), seen by this process only.
inline bool mount_small_disk(const std::filesystem::path& dir, std::size_t bytes) {
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (::geteuid() == 0) {
    if (::unshare(CLONE_NEWNS) != 0) return false;
  } else {
    uid_t uid = ::getuid();
    gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) return false;
    write_proc_file("/proc/self/setgroups", "deny");
    if (!write_proc_file("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1") ||
        !write_proc_file("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1")) {
      return false;
    }
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
  std::string options = "size=" + std::to_string(bytes);
  return ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
}

// Unmounts it and removes the folder it was mounted on.
inline void remove_small_disk(const std::filesystem::path& dir) {
  ::umount2(dir.c_str(), MNT_DETACH);
  std::error_code ec;
  std::filesystem::remove_all(dir, ec);
}

// Runs `body` in a child of this process and ends this process with the
// child's exit code. A forked child has only the thread that forked, so it
// can join namespaces whatever threads this process has.
template <class Body>
[[noreturn]] void in_fresh_child(Body body) {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    body();
    std::fflush(nullptr);
    std::_Exit(0);
  }
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  std::_Exit(pid > 0 && WIFEXITED(status) ? WEXITSTATUS(status) : 1);
}

// Whether this user may mount a small disk here (user namespaces may be
// switched off), tried in a child of one thread.
inline bool small_disk_available() {
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    auto dir = std::filesystem::temp_directory_path() / ("zvk-small-disk-probe-" + std::to_string(::getpid()));
    bool mounted = mount_small_disk(dir, 64 << 10);
    remove_small_disk(dir);
    std::_Exit(mounted ? 0 : 1);
  }
  int status = 0;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
  return pid > 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// Fills the file system of `dir` with `file` until a write finds no space.
inline bool fill_disk(const std::filesystem::path& file) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  std::vector<char> block(4096, 'f');
  while (::write(fd, block.data(), block.size()) > 0) {}
  bool full = errno == ENOSPC;
  ::close(fd);
  return full;
}

}  // namespace zvk::test
