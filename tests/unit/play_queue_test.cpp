/*
 * Exercises the stored play queue through a real file. The fixture gives each test an emptied
 * directory, and the tests write or read the file themselves and compare it with what a PlayQueue
 * answers. read() returns JSON text, with "null" for no queue; set() shows in read() at once,
 * while the file follows later, so checks of the disk have to wait.
 */
#include "app/play_queue.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace pq = zvk::play_queue;
namespace fs = std::filesystem;

namespace {

class PlayQueueTest : public ::testing::Test {
 protected:
  // The test name and user id keep tests and users apart in the shared temporary directory.
  // Removing the directory first clears what a run that ended before TearDown left behind.
  void SetUp() override {
    dir_ = fs::path(::testing::TempDir()) /
           ("play-queue-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(::getuid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path file() const { return dir_ / pq::kFileName; }
  // The stream is a temporary, so the file is flushed and closed by the end of the statement,
  // before a test builds its PlayQueue.
  void write(const std::string& text) { std::ofstream(file(), std::ios::binary) << text; }
  std::string on_disk() const {
    std::ifstream in(file(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  fs::path dir_;
};

TEST_F(PlayQueueTest, AnEarlierRunsQueueIsReadAsItWasWritten) {
  // Member order and spacing as written: the page's compact form is passed on untouched.
  write(R"({"activeKey":"k2","queue":{"format":2, "queue":[["k1",0],["k2",0]],"ordered":[0,1]}})");
  pq::PlayQueue queue(file());
  EXPECT_EQ(queue.read(), R"({"activeKey":"k2","queue":{"format":2, "queue":[["k1",0],["k2",0]],"ordered":[0,1]}})");
}

TEST_F(PlayQueueTest, NoFileOrADamagedOneIsNoQueue) {
  // The first three are empty, not JSON, and not an object. The others are objects with a member
  // of the wrong type: a number or an array as the queue, a number as the active key.
  for (const char* text :
       {"", "not json", "[]", R"({"queue":5})", R"({"activeKey":3,"queue":{}})", R"({"queue":[1]})"}) {
    SCOPED_TRACE(text);
    write(text);
    pq::PlayQueue queue(file());
    EXPECT_EQ(queue.read(), "null");
  }
  fs::remove(file());
  pq::PlayQueue none(file());
  EXPECT_EQ(none.read(), "null");
}

TEST_F(PlayQueueTest, AChangeIsKeptAtOnceAndReachesTheFile) {
  write(R"({"activeKey":"old","queue":{"format":2}})");
  pq::PlayQueue queue(file());
  ASSERT_EQ(queue.read(), R"({"activeKey":"old","queue":{"format":2}})");
  queue.set(std::string(R"({"format":2,"queue":[["a",0]]})"), "a");
  const std::string kept = R"({"activeKey":"a","queue":{"format":2,"queue":[["a",0]]}})";
  EXPECT_EQ(queue.read(), kept);
  // Only the active entry: the queue stays.
  queue.set(std::nullopt, nullptr);
  const std::string last = R"({"activeKey":null,"queue":{"format":2,"queue":[["a",0]]}})";
  EXPECT_EQ(queue.read(), last);
  // Written a moment later, the last change only, whole.
  for (int i = 0; i < 100 && on_disk() != last; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // The loop above waits up to ten seconds, 100 times 100 ms, and stops early on a match; this
  // line reports what the file holds if the time ran out.
  EXPECT_EQ(on_disk(), last);
  EXPECT_FALSE(fs::exists(file().string() + ".tmp"));
  // A new run reads what this one kept.
  pq::PlayQueue next(file());
  // The first object is still alive here, so this result does not depend on anything being written
  // when it is destroyed.
  EXPECT_EQ(next.read(), last);
}

TEST_F(PlayQueueTest, AnEmptiedQueueIsKeptAsNone) {
  pq::PlayQueue queue(file());
  ASSERT_EQ(queue.read(), "null");
  // The text "null" is a new value for the queue, unlike nullopt, which would keep the old one.
  queue.set(std::string("null"), nullptr);
  // An emptied queue reads as an object with two nulls, so it can be told from the bare "null" of
  // a missing file.
  const std::string none = R"({"activeKey":null,"queue":null})";
  EXPECT_EQ(queue.read(), none);
  // On disk too: the next start takes no older queue from anywhere.
  for (int i = 0; i < 100 && on_disk() != none; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(on_disk(), none);
}

}  // namespace
