// Stops the shared runtime once the tests are done: its workers would
// otherwise still run while the process's static objects are destroyed.
#include <gtest/gtest.h>

#include "base/runtime.h"

namespace {

class SharedRuntimeEnvironment : public ::testing::Environment {
 public:
  // Once, after the last repetition (the runtime cannot be started again).
  void TearDown() override {
    auto& runtime = zvk::rt::shared_runtime();
    runtime.stop();
    runtime.join();
  }
};

// GoogleTest owns and deletes the environment.
[[maybe_unused]] ::testing::Environment* const kSharedRuntime =
    ::testing::AddGlobalTestEnvironment(new SharedRuntimeEnvironment);

}  // namespace
