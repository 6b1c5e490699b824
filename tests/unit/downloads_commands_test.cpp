#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <thread>

#include "app/setup.h"
#include "downloads/commands.h"
#include "downloads/pump.h"
#include "downloads/state.h"
#include "support/eventually.h"
#include "support/held_write.h"
#include "support/test_app.h"

namespace {

using namespace std::chrono_literals;
using zvk::Invocation;
using zvk::Json;
using zvk::Responder;
namespace dl = zvk::downloads;
namespace rt = zvk::rt;

struct Reply {
  bool ok = false;
  Json value;
};

std::string json_str_field_of(const dl::Job& job);

class DownloadCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zvk-dlcmd-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(dir_ / "music");
    downloads_ = std::make_shared<dl::Downloads>();
    downloads_->service = zvk::downloads_service(app_);
    downloads_->music_dir = dir_ / "music";
    downloads_->http = zvk::http::Client::create({}).value();
    // Every change is its own event here; the spacing has a test of its own.
    downloads_->timing.event_bytes_per_second = 0;
    ASSERT_TRUE(app_.state().try_manage(downloads_).ok());
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  Reply call(rt::Task<void> (*body)(Invocation), std::string name, Json args) {
    std::promise<Reply> promise;
    auto future = promise.get_future();
    Invocation inv{name, std::move(args), false, &app_, Responder([&promise](bool ok, Json value) {
                     promise.set_value(Reply{ok, std::move(value)});
                   })};
    rt::spawn_task(body(std::move(inv)));
    return future.get();
  }

  // Three pretend workers, so the pump starts nothing.
  void fill_workers() {
    for (int i = 0; i < 3; ++i)
      downloads_->core.running["busy-" + std::to_string(i)] = std::make_shared<rt::CancelSignal>();
  }

  std::string file_text(const std::string& name) {
    std::ifstream in(dir_ / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  std::size_t events() {
    std::size_t n = 0;
    for (const auto& [name, payload] : app_.events) n += name == "zvk:downloads";
    return n;
  }

  zvk::test::TestApp app_;
  std::shared_ptr<dl::Downloads> downloads_;
  std::filesystem::path dir_;
};

std::string json_str_field_of(const dl::Job& job) { return dl::json_str_field(job.track, "id"); }

Json track(const char* id, Json extra = Json::object()) {
  Json t = {{"id", id}, {"title", "Song"}, {"streamUrl", "https://audio.test/a.mp3"}};
  for (auto& [k, v] : extra.items()) t[k] = v;
  return t;
}

TEST_F(DownloadCommands, AddChecksTheTrackFirst) {
  fill_workers();
  struct Case {
    Json track;
    const char* error;  // null: queued
  } cases[] = {
      {{{"id", "a"}}, "Некорректный трек."},
      {{{"title", "x"}, {"streamUrl", "https://a.test/x"}}, "Некорректный трек."},
      {{{"id", "a"}, {"title", 5}, {"streamUrl", "https://a.test/x"}}, "Некорректный трек."},
      {Json("a"), "Некорректный трек."},
      {{{"id", "s"}, {"title", ""}, {"sourceProvider", "spotify"}}, "Некорректный трек."},
      {{{"id", "s"}, {"title", "t"}, {"sourceProvider", "spotify"}, {"streamUrl", "https://a.test/x"}},
       "Этот трек защищён DRM и недоступен для скачивания."},
      {{{"id", "w"}, {"title", "t"}, {"sourceProvider", "yandex"}, {"playbackMode", "widevine"}},
       "Этот трек защищён DRM и недоступен для скачивания."},
      {{{"id", "c"}, {"title", "t"}, {"sourceProvider", "soundcloud"}, {"streamUrl", "http://a.test/x"}},
       "Поддерживаются только HTTPS-ссылки."},
      {{{"id", "c"}, {"title", "t"}, {"sourceProvider", "soundcloud"}, {"streamUrl", ""}}, "Некорректная ссылка."},
      {{{"id", "c"}, {"title", "t"}}, "Некорректная ссылка."},
      {{{"id", "S"}, {"title", " "}, {"sourceProvider", "Spotify"}, {"streamUrl", "https://a.test/x"}}, nullptr},
      {{{"id", "y"}, {"title", "t"}, {"sourceProvider", "yandex"}}, nullptr},
      {{{"id", "d"}, {"title", "t"}, {"sourceProvider", "deezer"}, {"streamUrl", 7}}, nullptr},
  };
  std::size_t queued = 0;
  for (const auto& c : cases) {
    Reply reply = call(zvk::downloads_add, "downloads_add", {{"track", c.track}});
    if (c.error) {
      EXPECT_FALSE(reply.ok) << c.track.dump();
      EXPECT_EQ(reply.value, c.error) << c.track.dump();
    } else {
      EXPECT_TRUE(reply.ok) << c.track.dump() << reply.value.dump();
      ++queued;
    }
    EXPECT_EQ(downloads_->core.data.jobs.size(), queued) << c.track.dump();
  }
  Reply missing = call(zvk::downloads_add, "downloads_add", Json::object());
  EXPECT_EQ(missing.value,
            "invalid args `track` for command `downloads_add`: command downloads_add missing required key track");
}

TEST_F(DownloadCommands, AddQueuesOnceAndReplacesEarlierAttempts) {
  fill_workers();
  ASSERT_TRUE(
      call(zvk::downloads_add, "downloads_add", {{"track", track("t1", {{"extra", {{"z", 1}, {"a", 2}}}})}}).ok);
  auto& jobs = downloads_->core.data.jobs;
  ASSERT_EQ(jobs.size(), 1u);
  EXPECT_EQ(jobs[0].status, "queued");
  EXPECT_EQ(jobs[0].id.size(), 36u);
  EXPECT_EQ(jobs[0].progress, 0.0);
  EXPECT_EQ(events(), 1u);
  EXPECT_EQ(file_text("downloads.json"),
            R"({"tracks":[],"jobs":[{"id":")" + jobs[0].id +
                R"(","track":{"extra":{"a":2,"z":1},"id":"t1","streamUrl":"https://audio.test/a.mp3","title":"Song"},)"
                R"("status":"queued","progress":0.0,"bytes":0}]})");

  // Queued or downloading: nothing changes, no event.
  ASSERT_TRUE(call(zvk::downloads_add, "downloads_add", {{"track", track("t1")}}).ok);
  jobs[0].status = "downloading";
  ASSERT_TRUE(call(zvk::downloads_add, "downloads_add", {{"track", track("t1")}}).ok);
  EXPECT_EQ(jobs.size(), 1u);
  EXPECT_EQ(events(), 1u);

  // An earlier failed attempt is replaced by a new job at the end.
  ASSERT_TRUE(call(zvk::downloads_add, "downloads_add", {{"track", track("t2")}}).ok);
  std::string first_id = jobs[0].id;
  jobs[0].status = "failed";
  jobs[0].error = "x";
  ASSERT_TRUE(call(zvk::downloads_add, "downloads_add", {{"track", track("t1")}}).ok);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(json_str_field_of(jobs[0]), "t2");
  EXPECT_EQ(json_str_field_of(jobs[1]), "t1");
  EXPECT_NE(jobs[1].id, first_id);
  EXPECT_EQ(jobs[1].status, "queued");

  // Already stored: nothing changes.
  downloads_->core.data.tracks.push_back({{"id", "t3"}, {"localId", "L3"}});
  std::size_t before = events();
  ASSERT_TRUE(call(zvk::downloads_add, "downloads_add", {{"track", track("t3")}}).ok);
  EXPECT_EQ(jobs.size(), 2u);
  EXPECT_EQ(events(), before);
}

// The keys a stored track gets from the store are never taken from the page:
// a track naming another download's files is queued without those names.
TEST_F(DownloadCommands, AddTakesOnlyTheTracksOwnFields) {
  fill_workers();
  Json owned = {{"localId", "L2"},
                {"file", "L2.audio"},
                {"artworkFile", "L2.audio"},
                {"mime", "text/html"},
                {"bytes", 7},
                {"downloadedAt", "2020-01-01T00:00:00.000Z"},
                {"artworkUrl", "https://a.test/c.jpg"}};
  Reply reply = call(zvk::downloads_add, "downloads_add", {{"track", track("t1", owned)}});
  ASSERT_TRUE(reply.ok) << reply.value.dump();
  ASSERT_EQ(downloads_->core.data.jobs.size(), 1u);
  EXPECT_EQ(downloads_->core.data.jobs[0].track, track("t1", {{"artworkUrl", "https://a.test/c.jpg"}}));
}

// A track the store's reader would refuse (the whole store with it) is
// refused with words the page shows, by the reader's own rule.
TEST_F(DownloadCommands, AddRefusesATrackTheStoreCouldNotReadBack) {
  fill_workers();
  auto nested = [](int levels) {
    Json value = "deep";
    for (int i = 0; i < levels; ++i) value = Json{{"a", std::move(value)}};
    return value;
  };
  for (int levels : {124, 129, 200}) {
    Json t = track(("deep-" + std::to_string(levels)).c_str(), {{"extra", nested(levels)}});
    Reply reply = call(zvk::downloads_add, "downloads_add", {{"track", t}});
    bool fits = levels + 1 <= 125;
    EXPECT_EQ(reply.ok, fits) << levels;
    if (!fits) {
      EXPECT_EQ(reply.value, "Некорректный трек: данные вложены слишком глубоко, такой трек нельзя сохранить.");
    }
  }
  ASSERT_EQ(downloads_->core.data.jobs.size(), 1u);
  EXPECT_TRUE(dl::read_store(file_text("downloads.json")).ok());
}

// Added again while its cancelled download is still winding down, a track is
// queued afresh in place of that job, and the reply tells the page what
// became of each track.
TEST_F(DownloadCommands, AddAfterACancelQueuesAfresh) {
  fill_workers();
  auto& jobs = downloads_->core.data.jobs;
  jobs.push_back(dl::Job{"r", track("t1"), "downloading", 40.0, 4, std::nullopt});
  jobs.push_back(dl::Job{"w", track("t2"), "downloading", 10.0, 1, std::nullopt});
  downloads_->core.running["r"] = std::make_shared<rt::CancelSignal>();
  downloads_->core.running["w"] = std::make_shared<rt::CancelSignal>();
  downloads_->core.data.tracks.push_back({{"id", "t3"}, {"localId", "L3"}});
  ASSERT_TRUE(call(zvk::downloads_cancel, "downloads_cancel", {{"id", "r"}}).ok);

  Reply again = call(zvk::downloads_add, "downloads_add", {{"track", track("t1")}});
  EXPECT_TRUE(again.ok);
  EXPECT_EQ(again.value, "queued");
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0].id, "w");
  EXPECT_EQ(json_str_field_of(jobs[1]), "t1");
  EXPECT_NE(jobs[1].id, "r");
  EXPECT_EQ(jobs[1].status, "queued");
  EXPECT_EQ(app_.events.back().second["jobs"][1]["status"], "queued");

  EXPECT_EQ(call(zvk::downloads_add, "downloads_add", {{"track", track("t2")}}).value, "active");
  EXPECT_EQ(call(zvk::downloads_add, "downloads_add", {{"track", track("t1")}}).value, "active");
  EXPECT_EQ(call(zvk::downloads_add, "downloads_add", {{"track", track("t3")}}).value, "stored");
  EXPECT_EQ(jobs.size(), 2u);
}

// Many tracks at once cost what one does: one save, one event, the jobs in
// the order given, each track checked and deduplicated as the single form
// does it.
TEST_F(DownloadCommands, AddManyQueuesTheBatchWithOneSaveAndOneEvent) {
  fill_workers();
  ASSERT_TRUE(call(zvk::downloads_add, "downloads_add", {{"track", track("queued")}}).ok);
  downloads_->core.data.tracks.push_back({{"id", "stored"}, {"localId", "L1"}});
  // With nothing owed, the ticket to wait on is the last save queued.
  std::uint64_t saves_before = downloads_->store_writer.retry_now();
  std::size_t events_before = events();

  Json tracks = Json::array();
  for (int i = 0; i < 200; ++i) tracks.push_back(track(("b" + std::to_string(i)).c_str()));
  tracks.push_back({{"id", "drm"}, {"title", "t"}, {"sourceProvider", "spotify"}});
  tracks.push_back(track("queued"));
  tracks.push_back(track("stored"));
  tracks.push_back(track("b7"));
  Reply reply = call(zvk::downloads_add_many, "downloads_add_many", {{"tracks", tracks}});

  ASSERT_TRUE(reply.ok) << reply.value.dump();
  ASSERT_EQ(reply.value.size(), tracks.size());
  EXPECT_EQ(reply.value[200], "Этот трек защищён DRM и недоступен для скачивания.");
  for (std::size_t i : {0u, 199u}) EXPECT_EQ(reply.value[i], "queued") << i;
  EXPECT_EQ(reply.value[201], "active");
  EXPECT_EQ(reply.value[202], "stored");
  EXPECT_EQ(reply.value[203], "active");
  EXPECT_EQ(downloads_->store_writer.retry_now() - saves_before, 1u);
  EXPECT_EQ(events() - events_before, 1u);
  const auto& jobs = downloads_->core.data.jobs;
  ASSERT_EQ(jobs.size(), 201u);
  for (int i = 0; i < 200; ++i) {
    EXPECT_EQ(json_str_field_of(jobs[i + 1]), "b" + std::to_string(i));
    EXPECT_EQ(jobs[i + 1].status, "queued");
  }
  // What the page was told is what the file holds.
  auto saved = dl::read_store(file_text("downloads.json"));
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(saved->jobs, jobs);
  EXPECT_EQ(app_.events.back().second["jobs"].size(), 201u);

  // Nothing new: no save, no event.
  saves_before = downloads_->store_writer.retry_now();
  events_before = events();
  reply =
      call(zvk::downloads_add_many, "downloads_add_many", {{"tracks", Json::array({track("b3"), track("stored")})}});
  EXPECT_EQ(reply.value, Json::array({"active", "stored"}));
  EXPECT_EQ(downloads_->store_writer.retry_now(), saves_before);
  EXPECT_EQ(events(), events_before);

  EXPECT_EQ(call(zvk::downloads_add_many, "downloads_add_many", {{"tracks", track("x")}}).value,
            "invalid args `tracks` for command `downloads_add_many`: invalid type: map, expected a sequence");
  EXPECT_EQ(call(zvk::downloads_add_many, "downloads_add_many", Json::object()).value,
            "invalid args `tracks` for command `downloads_add_many`: command downloads_add_many missing required key "
            "tracks");
}

// Changes that come before the page has had time for the last event ride on
// one later event, built from the store as it is then: the page ends up
// agreeing with it.
TEST_F(DownloadCommands, QuickChangesShareOneLaterEvent) {
  fill_workers();
  // After an event like the first, the next waits about a second.
  downloads_->timing.event_bytes_per_second = 0;
  ASSERT_TRUE(call(zvk::downloads_add, "downloads_add", {{"track", track("t1")}}).ok);
  ASSERT_EQ(events(), 1u);
  downloads_->timing.event_bytes_per_second = app_.events.back().second.dump().size();
  std::string id = downloads_->core.data.jobs[0].id;
  for (int i = 1; i <= 100; ++i) {
    std::promise<void> done;
    rt::spawn_task([](std::shared_ptr<dl::Downloads> d, zvk::App& app, std::string id, int i,
                      std::promise<void>& done) -> rt::Task<void> {
      co_await dl::report_progress(app, *d, id, i * 0.5, i);
      done.set_value();
    }(downloads_, app_, id, i, done));
    done.get_future().get();
  }
  // A cancel while a tick is owed: the owed event carries the tracks too.
  ASSERT_TRUE(call(zvk::downloads_cancel, "downloads_cancel", {{"id", "no-such-job"}}).ok);
  EXPECT_LE(events(), 2u);
  ASSERT_TRUE(zvk::test::eventually([&] { return events() == 2; }));
  std::this_thread::sleep_for(1500ms);
  ASSERT_EQ(events(), 2u);
  const Json& last = app_.events.back().second;
  EXPECT_EQ(last, dl::downloads_payload(downloads_->core.data));
  EXPECT_EQ(last["jobs"][0]["progress"], 50.0);
  EXPECT_EQ(last["jobs"][0]["bytes"], 100);
}

// A new job starts only once the saved store lists it, so a crash never
// leaves a partial download that no stored job names.
TEST_F(DownloadCommands, AnAddedJobStartsOnceTheStoreListsIt) {
  zvk::test::HeldWrite held(dir_ / "downloads.json.tmp");
  ASSERT_TRUE(held.made());
  std::promise<bool> replied;
  auto reply = replied.get_future();
  Invocation inv{
      "downloads_add", {{"track", track("a")}}, false, &app_, Responder([&](bool ok, Json) { replied.set_value(ok); })};
  rt::spawn_task(zvk::downloads_add(std::move(inv)));
  ASSERT_TRUE(zvk::test::eventually([&] {
    auto guard = downloads_->mutex.try_lock();
    return guard && !downloads_->core.data.jobs.empty();
  }));
  std::this_thread::sleep_for(50ms);
  {
    auto guard = downloads_->mutex.try_lock();
    ASSERT_TRUE(guard);
    EXPECT_TRUE(downloads_->core.running.empty());
    EXPECT_EQ(downloads_->core.data.jobs[0].status, "queued");
  }
  EXPECT_NE(held.release().find(R"("status":"queued")"), std::string::npos);
  EXPECT_TRUE(reply.get());
  // The started download may hold the lock for a moment.
  std::optional<dl::Job> started;
  ASSERT_TRUE(zvk::test::eventually([&] {
    if (auto guard = downloads_->mutex.try_lock()) started = downloads_->core.data.jobs[0];
    return started.has_value();
  }));
  EXPECT_NE(started->status, "queued");
  // The download uses the application handle: it ends before the fixture goes.
  ASSERT_TRUE(call(zvk::downloads_cancel, "downloads_cancel", {{"id", started->id}}).ok);
  EXPECT_TRUE(zvk::test::eventually([&] {
    auto guard = downloads_->mutex.try_lock();
    return guard && downloads_->core.running.empty();
  }));
}

TEST_F(DownloadCommands, CancelAndDismiss) {
  auto& jobs = downloads_->core.data.jobs;
  jobs.push_back(dl::Job{"q", track("a"), "queued", 5.0, 9, std::string("old")});
  jobs.push_back(dl::Job{"f", track("b"), "failed", 0.0, 0, std::string("e")});
  jobs.push_back(dl::Job{"r", track("c"), "downloading", 1.0, 1, std::nullopt});
  jobs.push_back(dl::Job{"f", track("d"), "failed", 0.0, 0, std::string("e2")});
  auto signal = std::make_shared<rt::CancelSignal>();
  downloads_->core.running["r"] = signal;

  ASSERT_TRUE(call(zvk::downloads_cancel, "downloads_cancel", {{"id", "q"}}).ok);
  EXPECT_EQ(jobs[0], (dl::Job{"q", track("a"), "cancelled", 5.0, 9, std::string("old")}));
  EXPECT_EQ(events(), 1u);
  ASSERT_TRUE(call(zvk::downloads_cancel, "downloads_cancel", {{"id", "q"}}).ok);
  EXPECT_EQ(jobs[0].status, "cancelled");
  EXPECT_EQ(events(), 2u);

  ASSERT_TRUE(call(zvk::downloads_cancel, "downloads_cancel", {{"id", "r"}}).ok);
  EXPECT_TRUE(signal->cancelled());
  EXPECT_EQ(jobs[2].status, "downloading");
  EXPECT_EQ(app_.events.back().second["jobs"][2]["status"], "downloading");

  ASSERT_TRUE(call(zvk::downloads_cancel, "downloads_cancel", {{"id", "f"}}).ok);
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[1].id, "r");

  std::remove((dir_ / "downloads.json").c_str());
  ASSERT_TRUE(call(zvk::downloads_cancel, "downloads_cancel", {{"id", "nothing"}}).ok);
  EXPECT_EQ(events(), 5u);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "downloads.json"));

  Reply wrong = call(zvk::downloads_cancel, "downloads_cancel", {{"id", 5}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.value,
            "invalid args `id` for command `downloads_cancel`: invalid type: integer `5`, expected a string");
}

TEST_F(DownloadCommands, RemoveDeletesOnlyBareFilesInTheMusicFolder) {
  auto touch = [](const std::filesystem::path& p) { std::ofstream(p) << "x"; };
  touch(dir_ / "music" / "L1.audio");
  touch(dir_ / "music" / "L1.cover");
  touch(dir_ / "outside.audio");
  std::filesystem::create_directories(dir_ / "music" / "sub");
  touch(dir_ / "music" / "sub" / "in.audio");
  auto& data = downloads_->core.data;
  data.tracks = {
      {{"id", "t1"}, {"localId", "L1"}, {"file", "L1.audio"}, {"artworkFile", "L1.cover"}},
      {{"id", "t2"}, {"localId", "L2"}, {"file", "../outside.audio"}, {"artworkFile", "sub\\in.audio"}},
      {{"id", "t3"}, {"localId", "L3"}, {"file", "sub/in.audio"}},
      {{"id", "t4"}, {"localId", "L4"}, {"file", "gone.audio"}},
      Json(7),
  };
  data.jobs = {dl::Job{"L1", track("t1"), "saved", 100.0, 1, std::nullopt},
               dl::Job{"other", track("t9"), "failed", 0.0, 0, std::string("e")}};

  ASSERT_TRUE(call(zvk::downloads_remove, "downloads_remove", {{"id", "nope"}}).ok);
  EXPECT_EQ(events(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "downloads.json"));

  ASSERT_TRUE(call(zvk::downloads_remove, "downloads_remove", {{"id", "L1"}}).ok);
  EXPECT_FALSE(std::filesystem::exists(dir_ / "music" / "L1.audio"));
  EXPECT_FALSE(std::filesystem::exists(dir_ / "music" / "L1.cover"));
  ASSERT_EQ(data.jobs.size(), 1u);
  EXPECT_EQ(data.jobs[0].id, "other");
  EXPECT_EQ(events(), 1u);

  for (const char* id : {"L2", "L3", "L4"})
    ASSERT_TRUE(call(zvk::downloads_remove, "downloads_remove", {{"id", id}}).ok);
  EXPECT_TRUE(std::filesystem::exists(dir_ / "outside.audio"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "music" / "sub" / "in.audio"));
  ASSERT_EQ(data.tracks.size(), 1u);
  EXPECT_EQ(data.tracks[0], Json(7));
  EXPECT_EQ(
      file_text("downloads.json"),
      R"({"tracks":[7],"jobs":[{"id":"other","track":{"id":"t9","streamUrl":"https://audio.test/a.mp3","title":"Song"},)"
      R"("status":"failed","progress":0.0,"bytes":0,"error":"e"}]})");
}

// A stored track removes only files named as the program names its own: its
// id, a dot and an ending of the program's. Another track's audio stays.
TEST_F(DownloadCommands, RemoveDeletesOnlyTheTracksOwnFiles) {
  auto touch = [](const std::filesystem::path& p) { std::ofstream(p) << "x"; };
  for (const char* name : {"L1.audio", "L2.audio", "L2.cover", "L3.flac", "notes.txt", "L1.txt"})
    touch(dir_ / "music" / name);
  auto& data = downloads_->core.data;
  data.tracks = {
      {{"id", "t1"}, {"localId", "L1"}, {"file", "L2.audio"}, {"artworkFile", "L2.cover"}},
      {{"id", "t2"}, {"localId", "L2"}, {"file", "notes.txt"}, {"artworkFile", "L1.txt"}},
      {{"id", "t3"}, {"localId", "L3"}, {"file", "L3.flac"}},
  };
  for (const char* id : {"L1", "L2", "L3"})
    ASSERT_TRUE(call(zvk::downloads_remove, "downloads_remove", {{"id", id}}).ok);
  EXPECT_TRUE(data.tracks.empty());
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(dir_ / "music")) left.push_back(entry.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"L1.audio", "L1.txt", "L2.audio", "L2.cover", "notes.txt"}));
}

// A removal whose save fails (a full disk, where a listener removes tracks
// to free space) frees the files all the same, and the store is written
// again until the track is gone from it too.
// A removal the store cannot record (here the save's temporary name is a
// folder; a read-only data folder does the same) does not happen: the track
// and its job are put back with their files, and the reply says why. A full
// disk, where the files go to free space, is the full-disk test's.
TEST_F(DownloadCommands, RemoveThatCannotBeSavedKeepsTheTrackAndSaysWhy) {
  auto touch = [](const std::filesystem::path& p) { std::ofstream(p) << "x"; };
  touch(dir_ / "music" / "L1.audio");
  touch(dir_ / "music" / "L1.cover");
  Json track = {{"id", "t1"}, {"localId", "L1"}, {"file", "L1.audio"}, {"artworkFile", "L1.cover"}};
  downloads_->core.data.tracks = {{{"id", "t0"}, {"localId", "L0"}}, track, {{"id", "t2"}, {"localId", "L2"}}};
  downloads_->core.data.jobs = {dl::Job{"other", Json{{"id", "t9"}}, "failed", 0.0, 0, std::string("e")},
                                dl::Job{"L1", Json{{"id", "t1"}}, "saved", 100.0, 1, std::nullopt}};
  std::ofstream(dir_ / "downloads.json") << R"({"tracks":[{"localId":"L1"}],"jobs":[]})";
  std::filesystem::create_directories(dir_ / "downloads.json.tmp");

  Reply reply = call(zvk::downloads_remove, "downloads_remove", {{"id", "L1"}});
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "Трек не удалён: не удалось сохранить список скачанного. Это папка, а не файл.");
  ASSERT_EQ(downloads_->core.data.tracks.size(), 3u);
  EXPECT_EQ(downloads_->core.data.tracks[1], track);
  ASSERT_EQ(downloads_->core.data.jobs.size(), 2u);
  EXPECT_EQ(downloads_->core.data.jobs[1].id, "L1");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "music" / "L1.audio"));
  EXPECT_TRUE(std::filesystem::exists(dir_ / "music" / "L1.cover"));
  // The page saw the track go and come back.
  EXPECT_EQ(events(), 2u);
  EXPECT_EQ(file_text("downloads.json"), R"({"tracks":[{"localId":"L1"}],"jobs":[]})");
  // Once the store can be written it lists the track as the page does.
  std::filesystem::remove(dir_ / "downloads.json.tmp");
  EXPECT_TRUE(zvk::test::eventually([&] { return file_text("downloads.json").find("L1.cover") != std::string::npos; }));
}

// A file that cannot be deleted (here a full folder in its name's place; a
// read-only music folder does the same) keeps its track: the store lists it
// again and the reply says why.
TEST_F(DownloadCommands, RemoveWhoseFileCannotBeDeletedKeepsTheTrack) {
  std::filesystem::create_directories(dir_ / "music" / "L1.audio" / "inner");
  Json track = {{"id", "t1"}, {"localId", "L1"}, {"file", "L1.audio"}};
  downloads_->core.data.tracks = {track};

  Reply reply = call(zvk::downloads_remove, "downloads_remove", {{"id", "L1"}});
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.value, "Трек не удалён: не удалось удалить его файл. Папка не пуста.");
  EXPECT_EQ(downloads_->core.data.tracks, std::vector<Json>{track});
  EXPECT_TRUE(std::filesystem::exists(dir_ / "music" / "L1.audio" / "inner"));
  EXPECT_TRUE(zvk::test::eventually([&] { return file_text("downloads.json").find("L1.audio") != std::string::npos; }));
}

TEST_F(DownloadCommands, JobsAndListReplies) {
  Reply empty = call(zvk::downloads_jobs, "downloads_jobs", Json::object());
  EXPECT_EQ(empty.value, Json::array());
  auto& data = downloads_->core.data;
  data.jobs = {dl::Job{"a", Json{{"id", "t"}}, "queued", 50.0, 3, std::nullopt},
               dl::Job{"b", nullptr, "failed", 1.5, 0, std::string("e")}};
  data.tracks = {{{"localId", "L"}, {"file", "L.audio"}, {"mime", "audio/mpeg"}}};
  Reply jobs = call(zvk::downloads_jobs, "downloads_jobs", Json::object());
  EXPECT_EQ(jobs.value.dump(), R"([{"bytes":3,"id":"a","progress":50.0,"status":"queued","track":{"id":"t"}},)"
                               R"({"bytes":0,"error":"e","id":"b","progress":1.5,"status":"failed","track":null}])");
  Reply list = call(zvk::downloads_list, "downloads_list", Json::object());
  EXPECT_EQ(list.value.dump(), R"([{"likeBlocked":true,"localId":"L","streamUrl":"zvk-media://audio/L"}])");
}

TEST_F(DownloadCommands, CommandsNeedTheState) {
  zvk::test::TestApp bare;
  std::promise<Reply> promise;
  Invocation inv{"downloads_list", Json::object(), false, &bare, Responder([&promise](bool ok, Json value) {
                   promise.set_value(Reply{ok, std::move(value)});
                 })};
  rt::spawn_task(zvk::downloads_list(std::move(inv)));
  Reply reply = promise.get_future().get();
  EXPECT_FALSE(reply.ok);
  EXPECT_NE(reply.value.get<std::string>().find("state not managed"), std::string::npos);
}

// Jobs whose tracks are refused before any request end at once, so the pump's
// order and limit show in the events without a network.
TEST_F(DownloadCommands, PumpRunsThreeAtATimeInListOrder) {
  auto& jobs = downloads_->core.data.jobs;
  Json drm = {{"id", "d"}, {"sourceProvider", "spotify"}};
  jobs.push_back(dl::Job{"x", drm, "Queued", 0.0, 0, std::nullopt});
  for (int i = 1; i <= 5; ++i) jobs.push_back(dl::Job{"j" + std::to_string(i), drm, "queued", 0.0, 0, std::nullopt});
  jobs.push_back(dl::Job{"c", drm, "cancelled", 0.0, 0, std::nullopt});

  rt::spawn_task(dl::resume_downloads_task(app_, downloads_));
  for (int i = 0; i < 500; ++i) {
    std::this_thread::sleep_for(10ms);
    auto guard = downloads_->mutex.try_lock();
    if (!guard) continue;
    bool done = std::all_of(jobs.begin() + 1, jobs.begin() + 6, [](const dl::Job& j) { return j.status == "failed"; });
    if (done && downloads_->core.running.empty()) break;
  }
  auto guard = downloads_->mutex.try_lock();
  ASSERT_TRUE(guard);
  for (int i = 1; i <= 5; ++i) {
    EXPECT_EQ(jobs[i].status, "failed");
    EXPECT_EQ(jobs[i].error, "Этот трек защищён DRM и недоступен для скачивания.");
  }
  EXPECT_EQ(jobs[0].status, "Queued");
  EXPECT_EQ(jobs[6].status, "cancelled");

  // Every event: at most three downloading, and a job starts only after
  // every job before it in the list has started.
  ASSERT_FALSE(app_.events.empty());
  auto first = app_.events.front().second["jobs"];
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(first[i]["status"], "downloading");
  EXPECT_EQ(first[4]["status"], "queued");
  for (const auto& [name, payload] : app_.events) {
    int downloading = 0;
    bool waiting_seen = false;
    for (const Json& job : payload["jobs"]) {
      if (job["status"] == "downloading") {
        ++downloading;
        EXPECT_FALSE(waiting_seen) << payload.dump();
      }
      if (job["status"] == "queued") waiting_seen = true;
    }
    EXPECT_LE(downloading, 3);
  }
}

}  // namespace
