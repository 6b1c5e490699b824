// Ends the shared runtime once the tests are done, as the program does at its
// exit: its workers would otherwise still run while the process's static
// objects are destroyed. A task that a test left running fails the run, as
// it may still use what the test has destroyed.
#include <gtest/gtest.h>

#include "base/runtime.h"
#include "support/eventually.h"

namespace {

using namespace std::chrono_literals;

class SharedRuntimeEnvironment : public ::testing::Environment {
 public:
  // Once, after the last repetition (the runtime cannot be started again).
  void TearDown() override {
    // A task that is just ending when the last test returns gets its time.
    EXPECT_TRUE(zvk::test::eventually([] { return zvk::rt::running_tasks() == 0; }, 10s))
        << zvk::rt::running_tasks() << " task(s) still running after the tests";
    EXPECT_TRUE(zvk::rt::shutdown(10s)) << "blocking work still running after the tests";
  }
};

// GoogleTest owns and deletes the environment.
[[maybe_unused]] ::testing::Environment* const kSharedRuntime =
    ::testing::AddGlobalTestEnvironment(new SharedRuntimeEnvironment);

}  // namespace
