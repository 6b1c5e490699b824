// Stored audio as the program keeps it: why a stored file does not play, and
// the files earlier versions stored, mended once at start.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <future>

#include "downloads/audio/probe.h"
#include "downloads/state.h"
#include "downloads/stored_audio.h"
#include "support/audio_fixtures.h"
#include "support/test_app.h"

namespace {

namespace fs = std::filesystem;
namespace dl = zvk::downloads;
using zvk::Json;
using zvk::test::ffmpeg;
using zvk::test::quoted;
using zvk::test::tone;

// Gives each test a real music folder and a Downloads store registered with the test app, so that
// commands and mending work on files ffmpeg has just made. The folder name holds the process id
// and the test name, which keeps tests running side by side apart.
class StoredAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    // The skip leaves SetUp at once, so downloads stays null; gtest then does not run the test
    // body.
    if (!zvk::test::audio_fixtures_missing().empty()) GTEST_SKIP() << zvk::test::audio_fixtures_missing();
    root = fs::temp_directory_path() / ("zvk-stored-audio-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root);
    fs::create_directories(root / "music");
    downloads = std::make_shared<dl::Downloads>();
    downloads->music_dir = root / "music";
    downloads->timing.event_bytes_per_second = 0;
    // The command under test is given only the app and its arguments, so the store has to be
    // registered here to be found.
    ASSERT_TRUE(app.state().try_manage(downloads).ok());
  }
  void TearDown() override { fs::remove_all(root); }

  fs::path music(const std::string& name) const { return downloads->music_dir / name; }
  // A failed ASSERT here returns from make() alone. The test is marked as failed but its body goes
  // on.
  void make(const std::string& name, const std::string& args) {
    ASSERT_TRUE(ffmpeg(args + " " + quoted(music(name)))) << args;
  }

  // Blocks until the responder is called, which keeps the promise on this stack alive for the
  // lambda that refers to it. The success flag is ignored, so an error text would show up as the
  // returned state.
  std::string invoke_state(const std::string& local_id) {
    std::promise<Json> promise;
    auto future = promise.get_future();
    zvk::Invocation inv{"downloads_file_state", Json{{"id", local_id}}, false, &app,
                        zvk::Responder([&promise](bool, Json value) { promise.set_value(std::move(value)); })};
    zvk::rt::spawn_task(zvk::downloads_file_state(std::move(inv)));
    return future.get().get<std::string>();
  }

  // The coroutine takes parameters instead of captures: parameters are kept in the coroutine's
  // frame, while captures would live in the lambda object, which is gone after this statement.
  void run_mend() {
    std::promise<void> done;
    auto future = done.get_future();
    zvk::rt::spawn_task(
        [](zvk::App& app, std::shared_ptr<dl::Downloads> d, std::promise<void>& p) -> zvk::rt::Task<void> {
          co_await dl::mend_stored_audio(app, d);
          p.set_value();
        }(app, downloads, done));
    future.get();
  }

  // Points into the tracks array, so the pointer holds only until that array changes. It is null
  // for an unknown id, and the callers dereference it without a check.
  Json* track(const std::string& local_id) {
    for (Json& t : downloads->core.data.tracks) {
      if (t["localId"] == local_id) return &t;
    }
    return nullptr;
  }

  zvk::test::TestApp app;
  std::shared_ptr<dl::Downloads> downloads;
  fs::path root;
};

TEST_F(StoredAudio, AFileThatDoesNotPlayIsToldMissingDamagedOrUnsupported) {
  make("whole.mp3", tone(2) + " -c:a libmp3lame");
  make("ima.wav", tone(2) + " -ac 1 -c:a adpcm_ima_wav");
  make("cut-source.mp3", tone(2) + " -c:a libmp3lame");
  std::string whole = zvk::test::file_bytes(music("cut-source.mp3"));
  // Half of the bytes plus one: the beginning is a real MP3 and the rest is missing.
  zvk::test::write_bytes(music("cut.mp3"), whole.substr(0, whole.size() / 2 + 1));
  zvk::test::write_bytes(music("noise.mp3"), std::string(5000, 'x'));
  // Records the file's true size when the file exists, then lets extra overwrite it. That is how
  // "short" points at the intact whole.mp3 but claims 10 bytes.
  auto stored = [&](const std::string& id, const std::string& file, Json extra = Json::object()) {
    Json t{{"localId", id}, {"file", file}};
    if (fs::exists(music(file))) t["bytes"] = fs::file_size(music(file));
    t.update(extra);
    downloads->core.data.tracks.push_back(t);
  };
  stored("whole", "whole.mp3");
  stored("ima", "ima.wav");
  stored("cut", "cut.mp3");
  stored("noise", "noise.mp3");
  stored("short", "whole.mp3", {{"bytes", 10}});
  stored("gone", "gone.mp3");
  stored("outside", "../whole.mp3");
  // An intact file such as whole.mp3 is expected to be "unsupported": the question is why a file
  // did not play, and nothing is wrong with its bytes. "unknown" was never stored and gets the
  // same answer as a file that is gone.
  struct Case {
    const char* id;
    const char* state;
  } cases[] = {{"ima", "unsupported"}, {"whole", "unsupported"}, {"cut", "damaged"},     {"noise", "damaged"},
               {"short", "damaged"},   {"gone", "missing"},      {"outside", "missing"}, {"unknown", "missing"}};
  for (const Case& c : cases) EXPECT_EQ(invoke_state(c.id), c.state) << c.id;
}

TEST_F(StoredAudio, FilesEarlierVersionsStoredAreMendedOnceAtStart) {
  fs::path segments = root / "segments";
  ASSERT_TRUE(zvk::test::make_mp3_segments(segments, 8));
  zvk::test::join_files(zvk::test::segments_in(segments), music("hls.audio"));
  make("plain.audio", tone(3) + " -c:a libmp3lame -f mp3");
  // Two quiet seconds of tone, then two of noise, at a variable bit rate and without the Xing
  // header. The length is 4 seconds, but the bit rate at the start is no guide to it.
  make("bare.mp3",
       "-f lavfi -i sine=frequency=300:duration=2 -f lavfi -i anoisesrc=d=2:c=pink -filter_complex "
       "\"[0:a]volume=0.01[q];[q][1:a]concat=n=2:v=0:a=1\" -c:a libmp3lame -q:a 2 -write_xing 0");
  make("known.ogg", tone(3) + " -c:a libvorbis");
  // Reads the disk at each call, so the table below gets the sizes before mending and the later
  // checks get those after it.
  auto size = [&](const std::string& file) { return fs::file_size(music(file)); };
  // The order matters: the saved file is checked by position, with the joined download at 0 and
  // the import without a length at 2.
  downloads->core.data.tracks = {
      {{"id", "svc-1"},
       {"localId", "hls"},
       {"file", "hls.audio"},
       {"mime", "audio/mpeg"},
       {"bytes", size("hls.audio")},
       {"streamUrl", "https://service.test/hls/master.m3u8"},
       {"sourceProvider", "yandex"},
       {"durationMs", 8000}},
      {{"id", "svc-2"},
       {"localId", "plain"},
       {"file", "plain.audio"},
       {"mime", "audio/mpeg"},
       {"bytes", size("plain.audio")},
       {"streamUrl", "https://service.test/a.mp3"},
       {"sourceProvider", "yandex"}},
      {{"id", "local:bare"},
       {"localId", "bare"},
       {"file", "bare.mp3"},
       {"bytes", size("bare.mp3")},
       {"sourceProvider", "local"},
       {"durationMs", nullptr}},
      {{"id", "local:known"},
       {"localId", "known"},
       {"file", "known.ogg"},
       {"bytes", size("known.ogg")},
       {"sourceProvider", "local"},
       {"durationMs", 3000}},
  };
  const std::string plain = zvk::test::file_bytes(music("plain.audio"));
  const std::string known = zvk::test::file_bytes(music("known.ogg"));
  run_mend();

  // The joined download: one stream that says its whole length, its size
  // in the store; its length from the service kept.
  auto bytes = dl::audio::FileBytes::open(music("hls.audio"));
  ASSERT_TRUE(bytes);
  auto facts = dl::audio::probe_audio(**bytes);
  ASSERT_TRUE(facts.mpeg);
  EXPECT_FALSE(facts.needs_mend(true));
  EXPECT_EQ((*track("hls"))["bytes"], size("hls.audio"));
  EXPECT_EQ((*track("hls"))["durationMs"], 8000);
  // The import without a length has its length, and an index for it.
  EXPECT_NEAR((*track("bare"))["durationMs"].get<double>(), 4000, 60);
  // Measured from the file itself, not taken from the store. The margin is the same 60 ms as
  // above, a little over two MP3 frames of 1152 samples.
  EXPECT_NEAR(zvk::test::probed_seconds(music("bare.mp3")), 4, 0.06);
  EXPECT_EQ((*track("bare"))["bytes"], size("bare.mp3"));
  // The others stay as they were.
  EXPECT_EQ(zvk::test::file_bytes(music("plain.audio")), plain);
  EXPECT_EQ(zvk::test::file_bytes(music("known.ogg")), known);
  EXPECT_FALSE(fs::exists(music("hls.audio.part")));
  // The page and the next start are told.
  ASSERT_FALSE(app.events.empty());
  // The last event must carry the store as it is after mending, not a state from halfway through.
  EXPECT_EQ(app.events.back().second, dl::downloads_payload(downloads->core.data));
  Json saved = Json::parse(zvk::test::file_bytes(root / "downloads.json"));
  EXPECT_EQ(saved["tracks"][0]["bytes"], size("hls.audio"));
  EXPECT_EQ(saved["tracks"][2]["durationMs"], (*track("bare"))["durationMs"]);

  // The next start finds nothing to do.
  std::size_t events = app.events.size();
  // Comparing both bytes and event count catches a file written again as well as a needless
  // announcement of an unchanged store.
  const std::string hls = zvk::test::file_bytes(music("hls.audio"));
  run_mend();
  EXPECT_EQ(app.events.size(), events);
  EXPECT_EQ(zvk::test::file_bytes(music("hls.audio")), hls);
}

}  // namespace
