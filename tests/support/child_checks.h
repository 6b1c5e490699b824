#pragma once
// Checks in the child process of a death test, which can report only through
// its exit code: each failed check is written to stderr, and finish() exits
// with 1 when any failed, 0 otherwise.
#include <cstdio>
#include <cstdlib>

namespace zvk::test {

class ChildChecks {
 public:
  void operator()(bool ok, const char* what) {
    if (ok) return;
    std::fprintf(stderr, "failed: %s\n", what);
    ++failures_;
  }
  [[noreturn]] void finish() {
    std::fflush(stderr);
    std::_Exit(failures_ == 0 ? 0 : 1);
  }

 private:
  int failures_ = 0;
};

}  // namespace zvk::test
