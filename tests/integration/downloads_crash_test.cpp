/*
 * Each round forks a child that runs the saver program on one directory, kills it, and checks the
 * file left behind. The directory is cleared before the first round, not between rounds, so a
 * later round starts from what earlier kills left.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "downloads/store.h"
#include "helpers/downloads_store_states.h"

namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// A process that keeps saving is killed at random moments; every time, the
// store file must parse and hold exactly one of the states it saved.
TEST(DownloadsStoreCrash, FileAlwaysHoldsASavedStateAfterSigkill) {
  auto dir = std::filesystem::temp_directory_path() / ("zvk-crash-" + std::to_string(getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::string saver = std::string(ZVK_BINARY_DIR) + "/store_saver";
  ASSERT_TRUE(std::filesystem::exists(saver)) << saver;

  std::mt19937 random(std::random_device{}());
  int seen_files = 0;
  for (int round = 0; round < 150; ++round) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      execl(saver.c_str(), saver.c_str(), dir.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    // The delay is 0 to 30 ms, so a kill can land before the first save.
    std::this_thread::sleep_for(std::chrono::microseconds(std::uniform_int_distribution<int>(0, 30000)(random)));
    kill(child, SIGKILL);
    int status = 0;
    // Once the child is reaped it can no longer write while the file is read.
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFSIGNALED(status)) << "saver ended on its own: " << status;

    auto file = dir / "downloads.json";
    if (!std::filesystem::exists(file)) continue;
    ++seen_files;
    std::string text = read_file(file);
    auto data = zvk::downloads::read_store(text);
    ASSERT_TRUE(data.ok()) << "round " << round << ": " << data.error_text();
    ASSERT_FALSE(data->tracks.empty());
    // The file tells which state it holds: with 7 here, the text must equal
    // write_store(store_state(7)) byte for byte.
    unsigned k = data->tracks[0]["state"].get<unsigned>();
    auto expected = zvk::downloads::write_store(zvk::test::store_state(k));
    ASSERT_TRUE(expected.ok());
    ASSERT_EQ(text, *expected) << "round " << round << " state " << k;
  }
  // Rounds without a file check nothing, so at most 49 of the 150 may be skipped.
  EXPECT_GT(seen_files, 100);
  std::filesystem::remove_all(dir);
}

}  // namespace
