#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app/session.h"
#include "app/setup.h"
#include "downloads/commands.h"
#include "downloads/state.h"
#include "support/test_app.h"

namespace {

using namespace std::chrono_literals;
namespace dl = zvk::downloads;

class DownloadsSetup : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zvk-dlsetup-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  void write(const std::string& text) { std::ofstream(dir_ / "downloads.json", std::ios::binary) << text; }
  std::string read() {
    std::ifstream in(dir_ / "downloads.json", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Waits for the start-up pump's event.
  void wait_for_event() {
    for (int i = 0; i < 500 && app_.events.empty(); ++i) std::this_thread::sleep_for(10ms);
    ASSERT_FALSE(app_.events.empty());
  }

  zvk::test::TestApp app_{"/etc/zvk-test/ca.pem"};
  std::filesystem::path dir_;
};

TEST_F(DownloadsSetup, ResumesAnInterruptedJob) {
  // Refused before any request, so the resumed job ends without a network.
  write(
      R"({"tracks":[{"id":"kept","z":1,"a":2}],"jobs":[["j1",{"id":"t","sourceProvider":"spotify"},"downloading",40,400,"old"]]})");
  zvk::setup_downloads(app_, dir_.string(), zvk::downloads_service(app_));
  auto* downloads = app_.state().try_get<dl::Downloads>();
  ASSERT_NE(downloads, nullptr);
  EXPECT_EQ(downloads->music_dir, dir_ / "music");
  EXPECT_TRUE(std::filesystem::is_directory(dir_ / "music"));
  wait_for_event();
  EXPECT_EQ(app_.events.front().second["jobs"][0]["status"], "downloading");
  EXPECT_FALSE(app_.events.front().second["jobs"][0].contains("error"));
  EXPECT_EQ(app_.events.front().second["jobs"][0]["progress"], 40.0);

  for (int i = 0; i < 500; ++i) {
    if (read().find("failed") != std::string::npos) break;
    std::this_thread::sleep_for(10ms);
  }
  // The worker is done once it left the running map and let go of the lock.
  for (int i = 0; i < 500; ++i) {
    auto guard = downloads->mutex.try_lock();
    if (guard && downloads->core.running.empty()) break;
    guard.reset();
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(
      read(),
      R"({"tracks":[{"a":2,"id":"kept","z":1}],"jobs":[{"id":"j1","track":{"id":"t","sourceProvider":"spotify"},)"
      R"("status":"failed","progress":40.0,"bytes":400,"error":"Этот трек защищён DRM и недоступен для скачивания."}]})");
}

TEST_F(DownloadsSetup, InvalidStoreStartsEmptyAndStaysUntouched) {
  write("\xEF\xBB\xBF{\"tracks\":[],\"jobs\":[]}");
  zvk::setup_downloads(app_, dir_.string(), zvk::downloads_service(app_));
  wait_for_event();
  EXPECT_EQ(app_.events.front().second, (zvk::Json{{"jobs", zvk::Json::array()}, {"tracks", zvk::Json::array()}}));
  EXPECT_EQ(read(), "\xEF\xBB\xBF{\"tracks\":[],\"jobs\":[]}");
}

// A save cut short leaves the temporary file beside an intact store: the
// store is read, the temporary file goes.
TEST_F(DownloadsSetup, RemovesTheTemporaryFileOfAnEarlierSave) {
  write(R"({"tracks":[],"jobs":[]})");
  std::ofstream(dir_ / "downloads.json.tmp", std::ios::binary) << R"({"tracks":[],"jo)";
  zvk::setup_downloads(app_, dir_.string(), zvk::downloads_service(app_));
  wait_for_event();
  EXPECT_FALSE(std::filesystem::exists(dir_ / "downloads.json.tmp"));
  EXPECT_EQ(read(), R"({"tracks":[],"jobs":[]})");
}

// The downloads see the configured service and the session token as it is
// when each request is made, not as it was at set-up.
TEST_F(DownloadsSetup, ServiceFollowsTheConfigurationAndTheSession) {
  dl::Service service = zvk::downloads_service(app_);
  EXPECT_EQ(service.api_base, "https://api.example.test/api");
  EXPECT_EQ(service.ca_file, "/etc/zvk-test/ca.pem");
  ASSERT_TRUE(service.token);
  EXPECT_EQ(service.token(), std::nullopt);

  auto& session = app_.state().manage<zvk::session::SessionState>();
  EXPECT_EQ(service.token(), std::nullopt);
  session.token = "first";
  EXPECT_EQ(service.token(), "first");
  session.token = "second";
  EXPECT_EQ(service.token(), "second");
  session.token.reset();
  EXPECT_EQ(service.token(), std::nullopt);
}

}  // namespace
