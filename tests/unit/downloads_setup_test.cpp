#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include "app/session.h"
#include "app/setup.h"
#include "downloads/commands.h"
#include "downloads/state.h"
#include "support/eventually.h"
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

// What a hard end leaves unfinished in the music folder (a copy or a download
// cut short, the files of a job that ended) goes at the next start; what a
// track or an unfinished job names stays, and so does a whole audio or cover
// file that nothing names, as a store that was lost may have named it. With a
// store that cannot be read, nothing is removed.
TEST_F(DownloadsSetup, StartRemovesOnlyWhatItCanTellIsUnfinished) {
  const std::string saved = "0b5d7a1e-3c1f-4e2a-9d3b-2f6c8a9e1d01";
  const std::string imported = "1c6e8b2f-4d2a-4f3b-8e4c-3a7d9bae2e02";
  const std::string queued = "2d7f9c3a-5e3b-4a4c-9f5d-4b8eacbf3f03";
  const std::string cancelled = "3e8a0d4b-6f4c-4b5d-a06e-5c9fbdc04a04";
  const std::string lost = "4f9b1e5c-7a5d-4c6e-b17f-6daacde15b05";
  std::filesystem::create_directories(dir_ / "music");
  zvk::Json tracks = zvk::Json::array();
  tracks.push_back({{"id", "t1"}, {"localId", saved}, {"file", saved + ".audio"}, {"artworkFile", saved + ".cover"}});
  tracks.push_back({{"id", "local:x"}, {"localId", imported}, {"file", imported + ".flac"}});
  zvk::Json jobs = zvk::Json::array();
  jobs.push_back(zvk::Json::array({saved, {{"id", "t1"}}, "saved", 100.0, 9, nullptr}));
  jobs.push_back(zvk::Json::array({queued, {{"id", "t2"}}, "downloading", 10.0, 5, nullptr}));
  jobs.push_back(zvk::Json::array({cancelled, {{"id", "t3"}}, "cancelled", 0.0, 0, "Загрузка отменена"}));
  const std::string store = zvk::Json{{"tracks", tracks}, {"jobs", jobs}}.dump();
  struct File {
    std::string name;
    bool stays;
  } files[] = {
      {saved + ".audio", true},       {saved + ".cover", true},      {imported + ".flac", true},
      {queued + ".audio.part", true}, {queued + ".audio", true},     {cancelled + ".audio.part", false},
      {cancelled + ".audio", false},  {cancelled + ".cover", false}, {lost + ".audio.part", false},
      {lost + ".flac.part", false},   {lost + ".mp3", true},         {lost + ".cover", true},
      {lost + ".audio", true},        {lost + ".txt.part", true},    {"notes.txt", true},
      {"My Song.mp3.part", true},     {lost + ".txt", true},         {lost.substr(0, 35) + "A.mp3.part", true},
  };
  for (bool readable : {true, false}) {
    SCOPED_TRACE(readable ? "a store that reads" : "a store that does not read");
    write(readable ? store : store.substr(1));
    for (const File& file : files) std::ofstream(dir_ / "music" / file.name) << "x";
    auto downloads = dl::create_downloads(zvk::downloads_service(app_), dir_);
    EXPECT_EQ(downloads->core.data.tracks.size(), readable ? 2u : 0u);
    for (const File& file : files) {
      EXPECT_EQ(std::filesystem::exists(dir_ / "music" / file.name), file.stays || !readable) << file.name;
    }
  }
}

// A stored track whose audio file is gone (deleted by hand, a folder in its
// place) is listed as such, so the page can say so before it is played.
TEST_F(DownloadsSetup, StoredTracksWithoutTheirFileAreListedAsMissing) {
  std::filesystem::create_directories(dir_ / "music" / "folder.mp3");
  std::ofstream(dir_ / "music" / "here.mp3") << "x";
  zvk::Json tracks = zvk::Json::array({
      {{"id", "local:here"}, {"localId", "here"}, {"file", "here.mp3"}},
      {{"id", "local:gone"}, {"localId", "gone"}, {"file", "gone.mp3"}},
      {{"id", "local:folder"}, {"localId", "folder"}, {"file", "folder.mp3"}},
  });
  write(zvk::Json{{"tracks", tracks}, {"jobs", zvk::Json::array()}}.dump());
  auto downloads = dl::create_downloads(zvk::downloads_service(app_), dir_);
  zvk::Json page = zvk::Json::parse(downloads->core.page.tracks(downloads->core.data));
  ASSERT_EQ(page.size(), 3u);
  EXPECT_FALSE(page[0].contains("fileMissing"));
  EXPECT_EQ(page[1]["fileMissing"], true);
  EXPECT_EQ(page[2]["fileMissing"], true);
  // The store itself is not changed: the file may come back.
  EXPECT_FALSE(downloads->core.data.tracks[1].contains("fileMissing"));
}

// A store that cannot be read lists nothing, but what it listed may still be
// the listener's: it is kept aside before the first save replaces it, and no
// later start removes the files it named.
TEST_F(DownloadsSetup, ADamagedStoreIsKeptAsideAndItsFilesStay) {
  const std::vector<std::string> ids = {"5a0c2f6d-8b6e-4d7f-a28a-7ebbdef26c06", "6b1d3a7e-9c7f-4e8a-b39b-8fcceaa37d07",
                                        "7c2e4b8f-ad8a-4f9b-840c-90dd0bb48e08", "8d3f5c9a-be9b-4a0c-951d-a1ee1cc59f09"};
  zvk::Json tracks = zvk::Json::array();
  zvk::Json jobs = zvk::Json::array();
  std::vector<std::string> files;
  for (std::size_t i = 0; i < 3; ++i) {
    tracks.push_back({{"id", "t" + std::to_string(i)},
                      {"localId", ids[i]},
                      {"file", ids[i] + ".audio"},
                      {"artworkFile", ids[i] + ".cover"}});
    jobs.push_back({{"id", ids[i]},
                    {"track", {{"id", "t" + std::to_string(i)}}},
                    {"status", "saved"},
                    {"progress", 100.0},
                    {"bytes", 1}});
    files.push_back(ids[i] + ".audio");
    files.push_back(ids[i] + ".cover");
  }
  tracks.push_back({{"id", "local:" + ids[3]}, {"localId", ids[3]}, {"file", ids[3] + ".flac"}});
  files.push_back(ids[3] + ".flac");
  const std::string store = zvk::Json{{"tracks", tracks}, {"jobs", jobs}}.dump();
  zvk::Json newer = jobs;
  newer[0]["bytes"] = "1";  // a type this reader refuses, as a later version might write

  struct Damage {
    const char* what;
    std::string text;
  } damages[] = {
      {"an empty file", ""},
      {"a file cut short", store.substr(0, store.size() / 2)},
      {"a field of another type", zvk::Json{{"tracks", tracks}, {"jobs", newer}}.dump()},
  };
  for (const Damage& damage : damages) {
    SCOPED_TRACE(damage.what);
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_ / "music");
    for (const std::string& name : files) std::ofstream(dir_ / "music" / name) << name;
    write(damage.text);

    auto downloads = dl::create_downloads(zvk::downloads_service(app_), dir_);
    EXPECT_TRUE(downloads->core.data.tracks.empty());
    std::uint64_t ticket = dl::queue_store_save(*downloads);
    ASSERT_NE(ticket, 0u);
    ASSERT_TRUE(zvk::test::eventually([&] { return read() == R"({"tracks":[],"jobs":[]})"; }));
    // The second start reads the store that replaced the damaged one.
    auto again = dl::create_downloads(zvk::downloads_service(app_), dir_);
    EXPECT_TRUE(again->core.data.tracks.empty());

    for (const std::string& name : files) {
      std::ifstream in(dir_ / "music" / name);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), name) << name;
    }
    std::vector<std::string> kept;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      std::string name = entry.path().filename().string();
      if (!name.starts_with("downloads.json.") || name == "downloads.json.tmp") continue;
      std::ifstream in(entry.path(), std::ios::binary);
      EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), damage.text) << name;
      kept.push_back(name);
    }
    EXPECT_EQ(kept.size(), 1u);
  }
}

// A store an earlier version kept, with a track that took a member nested too
// deep from a bad answer and a failure in a library's English words, starts
// whole: every track listed, the failure told in Russian.
TEST_F(DownloadsSetup, AStoreFromAnEarlierVersionStartsWhole) {
  const std::string deep = std::string(200, '[') + std::string(200, ']');
  const std::string store = R"({"tracks":[{"id":"a","title":"A","localId":"l1","deep":)" + deep +
                            R"(},{"id":"b","title":"B","localId":"l2"}],"jobs":[)"
                            R"({"id":"j1","track":{"id":"c","title":"C"},"status":"failed","progress":10,"bytes":5,)"
                            R"("error":"transfer closed with 224 bytes remaining to read"},)"
                            R"({"id":"j2","track":{"id":"d","title":"D"},"status":"failed","progress":0,"bytes":0,)"
                            R"("error":"Сервер аудио: HTTP 404"}]})";
  std::filesystem::create_directories(dir_ / "music");
  write(store);
  auto downloads = dl::create_downloads(zvk::downloads_service(app_), dir_);
  const dl::Data& data = downloads->core.data;
  ASSERT_EQ(data.tracks.size(), 2u);
  EXPECT_EQ(data.tracks[0], (zvk::Json{{"id", "a"}, {"title", "A"}, {"localId", "l1"}}));
  ASSERT_EQ(data.jobs.size(), 2u);
  EXPECT_EQ(data.jobs[0].error, "Не удалось скачать трек.");
  EXPECT_EQ(data.jobs[1].error, "Сервер аудио: HTTP 404");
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
