// Posting to the main loop: the work always runs later, from the loop, in
// the order it was posted; after the loop has ended posting answers false.
#include <glib.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/main_queue.h"

namespace {

// A main loop of the test's own on this thread.
class MainQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context = g_main_context_new();
    g_main_context_push_thread_default(context);
    queue = std::make_unique<zvk::MainQueue>(context);
  }
  void TearDown() override {
    queue.reset();
    run_loop();
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
  }
  // Runs the loop until nothing is left to run, what the work posts included.
  void run_loop() {
    while (g_main_context_iteration(context, FALSE)) {}
  }

  GMainContext* context = nullptr;
  std::unique_ptr<zvk::MainQueue> queue;
  std::vector<std::string> order;
};

TEST_F(MainQueueTest, WorkPostedFromTheLoopRunsAfterThePostingCallReturns) {
  ASSERT_TRUE(queue->post([this] {
    order.push_back("first");
    EXPECT_TRUE(queue->post([this] { order.push_back("posted inside"); }));
    order.push_back("first returns");
  }));
  EXPECT_TRUE(order.empty());
  run_loop();
  EXPECT_EQ(order, (std::vector<std::string>{"first", "first returns", "posted inside"}));
}

TEST_F(MainQueueTest, WorkFromOtherThreadsRunsOnTheLoopThreadInOrder) {
  auto loop_thread = std::this_thread::get_id();
  std::vector<std::thread::id> ran_on;
  std::thread poster([&] {
    for (int i = 0; i < 3; ++i) {
      EXPECT_TRUE(queue->post([&, i] {
        order.push_back(std::to_string(i));
        ran_on.push_back(std::this_thread::get_id());
      }));
    }
  });
  poster.join();
  run_loop();
  EXPECT_EQ(order, (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(ran_on, (std::vector<std::thread::id>(3, loop_thread)));
}

TEST_F(MainQueueTest, AfterTheLoopEndedPostingAnswersFalseAndDropsTheWork) {
  auto work = std::make_shared<int>(0);
  queue->close();
  EXPECT_FALSE(queue->post([work] { ++*work; }));
  std::thread other([&] { EXPECT_FALSE(queue->post([work] { ++*work; })); });
  other.join();
  run_loop();
  EXPECT_EQ(*work, 0);
  // Nothing holds the dropped work.
  EXPECT_EQ(work.use_count(), 1);
}

}  // namespace
