/*
 * Runs the audio import as the app does, with a dialog that hands out paths prepared by the test
 * and a data folder under a temporary root. The command runs as a task on the runtime while the
 * test thread drains the app until the responder is called. What the import leaves is then
 * compared in the places where it shows: the reply, the tracks held in memory, the copies in the
 * music folder, the saved downloads.json and the event sent. The name rules and the copying step
 * are also called directly, without the app. The quit test stops the runtime for good, so it does
 * that in a child process.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <regex>
#include <set>

#include "downloads/audio/probe.h"
#include "downloads/import_audio.h"
#include "downloads/state.h"
#include "shell/dialogs.h"
#include "support/audio_fixtures.h"
#include "support/child_checks.h"
#include "support/eventually.h"
#include "support/scripted_dialogs.h"
#include "support/test_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zvk::DialogAnswer;
using zvk::DialogRequest;

using ScriptedDialogs = zvk::test::ScriptedDialogs;

// Reads the bytes as they are, with no newline translation. A file that cannot be opened reads as
// an empty string, so a missing copy shows as a failed comparison with the text expected of it.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives each test its own folder, download state and dialog. The test and the command share one
// Downloads object, so a test can place earlier tracks or lower a limit before the import and read
// the result from memory afterwards.
class ImportAudio : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps runs side by side apart, and the test name does the same for tests
    // within one run.
    root = fs::temp_directory_path() / ("zvk-import-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are used again, so a run that was cut short may have left a folder of this very
    // name.
    fs::remove_all(root);
    fs::create_directories(root / "data" / "music");
    fs::create_directories(root / "picked");
    downloads = std::make_shared<zvk::downloads::Downloads>();
    downloads->music_dir = root / "data" / "music";
    ASSERT_TRUE(app.state().try_manage(downloads).ok());
    dialogs = std::make_shared<ScriptedDialogs>();
    // The backend is set for the whole process, not for this app, which is why TearDown takes it
    // away again before the next test sets its own.
    zvk::set_dialog_backend(dialogs);
  }
  void TearDown() override {
    zvk::set_dialog_backend(nullptr);
    fs::remove_all(root);
  }

  // Puts a file into the picked folder and returns its path as the dialog would give it. The
  // stream is a temporary that closes at the end of its statement, so the bytes are on disk before
  // the path is handed out.
  std::string pick(const std::string& name, const std::string& bytes) {
    fs::path path = root / "picked" / name;
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return path.string();
  }

  // Sends one import through the command and waits for its reply. Each call uses up one prepared
  // dialog answer, so a test that imports twice has to queue two.
  zvk::Json run_import() {
    // A promise cannot be copied, so the callback holds it through a shared pointer, which also
    // keeps it alive for as long as the responder is.
    auto promise = std::make_shared<std::promise<std::pair<bool, zvk::Json>>>();
    auto future = promise->get_future();
    zvk::Invocation inv;
    inv.name = "import_audio";
    inv.app = &app;
    inv.responder = zvk::Responder([promise](bool ok, zvk::Json value) { promise->set_value({ok, std::move(value)}); });
    // The task depends on this thread: the dialog is served when the app is drained. The loop
    // below therefore waits a millisecond at a time and drains in between; blocking on the future
    // alone would leave the dialog unanswered.
    zvk::rt::spawn_task(zvk::import_audio(std::move(inv)));
    while (future.wait_for(1ms) != std::future_status::ready) app.drain();
    auto [ok, value] = future.get();
    EXPECT_TRUE(ok) << value;
    return value;
  }

  // Lists whatever lies in the music folder, partial files too, so a count taken from it also
  // catches leftovers. Sorted, as a directory is read in no fixed order.
  std::vector<std::string> music_files() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(downloads->music_dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  zvk::test::TestApp app;
  std::shared_ptr<zvk::downloads::Downloads> downloads;
  std::shared_ptr<ScriptedDialogs> dialogs;
  fs::path root;
};

// The first " - " divides the stem, and only those three characters are dropped: "A - B - C" gives
// "A" and "B - C", and the spaces around "  A  -  B " stay. Without a space on both sides of the
// dash the whole stem is the title and the artist is the fixed text. A name that is not valid
// UTF-8 loses its stem to a fixed title but keeps its extension. No extension counts as mp3, while
// an unknown or empty one gives an empty string, which marks the file as not audio.
TEST(ImportNames, ArtistAndTitleFromTheStem) {
  struct Case {
    const char* file;
    const char* artist;
    const char* title;
    const char* stem;
    const char* extension;
  } cases[] = {
      {"Artist - Title.mp3", "Artist", "Title", "Artist - Title", "mp3"},
      {"A - B - C.flac", "A", "B - C", "A - B - C", "flac"},
      {"Song.OGG", "Локальный файл", "Song", "Song", "ogg"},
      {"noext", "Локальный файл", "noext", "noext", "mp3"},
      {" - .wav", "", "", " - ", "wav"},
      {"A -B.m4a", "Локальный файл", "A -B", "A -B", "m4a"},
      {"  A  -  B .opus", "  A ", " B ", "  A  -  B ", "opus"},
      {".hidden", "Локальный файл", ".hidden", ".hidden", "mp3"},
      {"x.tar.aac", "Локальный файл", "x.tar", "x.tar", "aac"},
      {"notes.txt", "Локальный файл", "notes", "notes", ""},
      {"trailing.", "Локальный файл", "trailing", "trailing", ""},
      {"bad\xff - name.mp3", "Локальный файл", "Без названия", "Без названия", "mp3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    auto names = zvk::downloads::import_names(c.file);
    EXPECT_EQ(names.artist, c.artist);
    EXPECT_EQ(names.title, c.title);
    EXPECT_EQ(names.stem, c.stem);
    EXPECT_EQ(zvk::downloads::import_extension(c.file), c.extension);
  }
}

TEST_F(ImportAudio, CopiesAcceptedFilesInDialogOrderAndStoresThem) {
  std::vector<std::string> chosen = {
      pick("Artist - Title.mp3", "one"),
      "https://example.com/remote.mp3",
      pick("notes.txt", "text"),
      "file://" + pick("A - B - C.flac", "two"),
      (root / "picked" / "vanished.mp3").string(),
      pick("Song.OGG", "three"),
      pick("noext", "four"),
  };
  dialogs->answers.push_back(chosen);
  // A track from before the import has to stay first, with the new ones appended after it; hence
  // the tracks[i + 1] further down.
  downloads->core.data.tracks.push_back({{"id", "earlier"}, {"localId", "earlier"}});

  zvk::Json answer = run_import();
  zvk::Json reply = answer["tracks"];

  ASSERT_EQ(dialogs->requests.size(), 1u);
  const auto& request = dialogs->requests[0];
  EXPECT_EQ(request.kind, DialogRequest::Kind::OpenFiles);
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].name, "Аудио");
  EXPECT_EQ(request.filters[0].extensions,
            (std::vector<std::string>{"mp3", "wav", "flac", "ogg", "m4a", "aac", "opus"}));

  ASSERT_TRUE(reply.is_array());
  ASSERT_EQ(reply.size(), 4u);
  const auto& tracks = downloads->core.data.tracks;
  ASSERT_EQ(tracks.size(), 5u);
  EXPECT_EQ(tracks[0]["id"], "earlier");

  struct Expected {
    const char* artist;
    const char* title;
    const char* extension;
    const char* bytes;
  } expected[] = {{"Artist", "Title", "mp3", "one"},
                  {"A", "B - C", "flac", "two"},
                  {"Локальный файл", "Song", "ogg", "three"},
                  {"Локальный файл", "noext", "mp3", "four"}};
  // The fixed 4 and the 8, 9, a or b at the head of the next group are the version and variant
  // marks of a random UUID.
  const std::regex uuid_v4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  // Times are kept to the whole second, with the milliseconds written as zeros.
  const std::regex timestamp("\\d{4}-\\d{2}-\\d{2}T\\d{2}:\\d{2}:\\d{2}\\.000Z");
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const zvk::Json& stored = tracks[i + 1];
    std::string uuid = stored["localId"];
    EXPECT_TRUE(std::regex_match(uuid, uuid_v4));
    // The object yields its keys in alphabetical order, so the list below is in that order. A
    // field added to or dropped from a stored track fails here and has to be entered.
    std::vector<std::string> keys;
    for (const auto& [key, value] : stored.items()) keys.push_back(key);
    EXPECT_EQ(keys, (std::vector<std::string>{"artist", "artworkUrl", "bytes", "createdAt", "downloadedAt",
                                              "durationMs", "file", "id", "lastUsedAt", "localId", "normalizedQuery",
                                              "soundcloudUrl", "sourceProvider", "streamUrl", "title", "updatedAt"}));
    EXPECT_EQ(stored["id"], "local:" + uuid);
    EXPECT_EQ(stored["file"], uuid + "." + expected[i].extension);
    // The size is that of the copy: 3 for "one", 5 for "three".
    EXPECT_EQ(stored["bytes"], std::string(expected[i].bytes).size());
    EXPECT_TRUE(stored["bytes"].is_number_unsigned());
    EXPECT_TRUE(std::regex_match(stored["downloadedAt"].get<std::string>(), timestamp));
    EXPECT_EQ(stored["createdAt"], stored["downloadedAt"]);
    EXPECT_EQ(stored["updatedAt"], stored["downloadedAt"]);
    EXPECT_EQ(stored["artist"], expected[i].artist);
    EXPECT_EQ(stored["title"], expected[i].title);
    EXPECT_EQ(stored["sourceProvider"], "local");
    EXPECT_EQ(stored["streamUrl"], "");
    // The picked files hold plain words, not sound, so no length can be measured and durationMs
    // stays null. The import still accepts them, as it goes by the name.
    for (const char* key : {"artworkUrl", "durationMs", "lastUsedAt", "soundcloudUrl"})
      EXPECT_TRUE(stored[key].is_null());
    EXPECT_EQ(slurp(downloads->music_dir / stored["file"].get<std::string>()), expected[i].bytes);
    // The page gets a view of the track, not the stored object: the empty streamUrl becomes a link
    // built from the local id, and likeBlocked, which is not stored, is added.
    EXPECT_EQ(reply[i], zvk::downloads::offline_track_view(stored));
    EXPECT_EQ(reply[i]["streamUrl"], "zvk-media://audio/" + uuid);
    EXPECT_EQ(reply[i]["likeBlocked"], true);
  }
  EXPECT_EQ(music_files().size(), 4u);
  // A skipped file is named by its last path part, a web link by its whole text, in the order of
  // the dialog.
  EXPECT_EQ(
      answer["skipped"],
      (zvk::Json{{{"name", "https://example.com/remote.mp3"}, {"reason", "это не файл на этом компьютере"}},
                 {{"name", "notes.txt"}, {"reason", "это не аудиофайл"}},
                 {{"name", "vanished.mp3"}, {"reason", "не удалось прочитать файл: файл или папка не найдены"}}}));

  // One event for the whole import, not one for each file, and its payload matches the state after
  // the last track was added.
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].first, "zvk:downloads");
  EXPECT_EQ(app.events[0].second, zvk::downloads::downloads_payload(downloads->core.data));
  // The saved list holds the earlier track too, so index 1 is the first imported one.
  zvk::Json saved = zvk::Json::parse(slurp(root / "data" / "downloads.json"));
  EXPECT_EQ(saved["tracks"].size(), 5u);
  EXPECT_EQ(saved["tracks"][1]["localId"], tracks[1]["localId"]);
}

// Imported files keep their true length, and a file the web view's media
// stack would cut short or not seek in is stored in a form it plays whole;
// the listener's own file stays as it was.
TEST_F(ImportAudio, StoresTheTrueLengthAndAFormThatPlays) {
  if (!zvk::test::audio_fixtures_missing().empty()) GTEST_SKIP() << zvk::test::audio_fixtures_missing();
  // Makes one input with ffmpeg. A failure is recorded but does not stop the test here, so the
  // path comes back even when no file was made.
  auto made = [&](const std::string& name, const std::string& args) {
    fs::path path = root / "picked" / name;
    EXPECT_TRUE(zvk::test::ffmpeg(args + " " + zvk::test::quoted(path))) << args;
    return path;
  };
  // Two seconds of a quiet tone, then three of noise, at a variable bit rate and without the
  // header that holds the frame count. A length guessed from the small frames at the start would
  // be far from the true 5 seconds.
  fs::path vbr = made("Headerless - VBR.mp3",
                      "-f lavfi -i sine=frequency=300:duration=2 -f lavfi -i anoisesrc=d=3:c=pink -filter_complex "
                      "\"[0:a]volume=0.01[q];[q][1:a]concat=n=2:v=0:a=1\" -c:a libmp3lame -q:a 2 -write_xing 0");
  // Raw ADTS is a bare run of frames with no total length written anywhere, so the length has to
  // come from the frames themselves.
  fs::path aac = made("Raw.aac", zvk::test::tone(4) + " -c:a aac -f adts");
  fs::path first = made("first.ogg", zvk::test::tone(2, 440) + " -ac 2 -c:a libvorbis");
  // The links of a chained Ogg need different serial numbers, which the offset provides. Joined
  // end to end, the two files last 2 + 3 = 5 seconds.
  fs::path second = made("second.ogg", zvk::test::tone(3, 660) + " -ac 2 -c:a libvorbis -serial_offset 5");
  fs::path chained = root / "picked" / "Chained.ogg";
  zvk::test::join_files({first, second}, chained);
  fs::path ima = made("Adpcm.wav", zvk::test::tone(2) + " -ac 1 -c:a adpcm_ima_wav");
  // Read before the import, to be compared byte for byte at the end.
  std::vector<std::string> originals;
  for (const fs::path& p : {vbr, aac, chained, ima}) originals.push_back(slurp(p));
  dialogs->answers.push_back(std::vector<std::string>{vbr.string(), aac.string(), chained.string(), ima.string()});

  zvk::Json reply = run_import()["tracks"];
  ASSERT_EQ(reply.size(), 4u);
  // Ogg positions count samples, so the chained file must be right to a millisecond. The other
  // formats hold sound in whole frames or blocks and may run a little over, so they get 60 ms.
  struct Expected {
    double seconds;
    double within;
  } expected[] = {{5, 0.06}, {4, 0.06}, {5, 0.001}, {2, 0.06}};
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const zvk::Json& stored = downloads->core.data.tracks[i];
    ASSERT_TRUE(stored["durationMs"].is_number_unsigned()) << stored;
    EXPECT_NEAR(stored["durationMs"].get<double>() / 1000, expected[i].seconds, expected[i].within);
    EXPECT_EQ(reply[i]["durationMs"], stored["durationMs"]);
    fs::path copy = downloads->music_dir / stored["file"].get<std::string>();
    // A mended copy can differ in size from the picked file, so the stored number has to be taken
    // after the mending.
    EXPECT_EQ(stored["bytes"], fs::file_size(copy));
  }
  // The headerless variable bit rate file got an index, as a player that
  // trusts the headers sees; the chained file is one stream.
  EXPECT_NEAR(
      zvk::test::probed_seconds(downloads->music_dir / downloads->core.data.tracks[0]["file"].get<std::string>()), 5,
      0.06);
  auto chained_copy = zvk::downloads::audio::FileBytes::open(downloads->music_dir /
                                                             downloads->core.data.tracks[2]["file"].get<std::string>());
  ASSERT_TRUE(chained_copy);
  auto facts = zvk::downloads::audio::probe_audio(**chained_copy);
  ASSERT_TRUE(facts.ogg);
  EXPECT_EQ(facts.ogg->links.size(), 1u);
  // The list has to stay in the order in which the originals were read, as the index pairs them.
  std::size_t i = 0;
  for (const fs::path& p : {vbr, aac, chained, ima}) EXPECT_EQ(slurp(p), originals[i++]) << p;
  for (const auto& name : music_files()) EXPECT_FALSE(name.ends_with(".part")) << name;
}

// Nothing looks for duplicates: each import draws a new local id, and as the copy is named after
// that id, the second does not overwrite the first.
TEST_F(ImportAudio, SameFileTwiceGivesTwoTracks) {
  std::string file = pick("Twice.mp3", "same");
  dialogs->answers.push_back(std::vector<std::string>{file});
  dialogs->answers.push_back(std::vector<std::string>{file});
  auto first = run_import()["tracks"];
  auto second = run_import()["tracks"];
  ASSERT_EQ(first.size(), 1u);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_NE(first[0]["localId"], second[0]["localId"]);
  EXPECT_EQ(music_files().size(), 2u);
}

TEST_F(ImportAudio, CancelRepliesEmptyWithoutSavingOrEvent) {
  // An empty optional is the cancelled dialog. It is not the same as a choice with nothing usable
  // in it, which the next test shows is saved and announced.
  dialogs->answers.push_back(std::nullopt);
  EXPECT_EQ(run_import(), (zvk::Json{{"tracks", zvk::Json::array()}, {"skipped", zvk::Json::array()}}));
  EXPECT_TRUE(app.events.empty());
  EXPECT_FALSE(fs::exists(root / "data" / "downloads.json"));
}

// Once the dialog is answered the import runs to its end, even with no track to add: the list is
// saved and one event goes out.
TEST_F(ImportAudio, OnlyUnacceptableFilesStillSaveAndEmit) {
  dialogs->answers.push_back(std::vector<std::string>{pick("notes.txt", "x"), pick("cover.jpg", "y")});
  zvk::Json answer = run_import();
  EXPECT_EQ(answer["tracks"], zvk::Json::array());
  EXPECT_EQ(answer["skipped"], (zvk::Json{{{"name", "notes.txt"}, {"reason", "это не аудиофайл"}},
                                          {{"name", "cover.jpg"}, {"reason", "это не аудиофайл"}}}));
  EXPECT_TRUE(music_files().empty());
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].second["tracks"], zvk::Json::array());
  EXPECT_TRUE(fs::exists(root / "data" / "downloads.json"));
}

// What is not a regular file is refused at once, without being opened (a
// FIFO no one writes to would hold the import for good), and said why.
TEST_F(ImportAudio, NonRegularFilesAreRefusedAtOnceAndTold) {
  fs::path fifo = root / "picked" / "pipe.mp3";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directories(root / "picked" / "folder.flac");
  // These names all pass the extension rule, "null" because a name without one counts as mp3, so
  // each refusal has to come from the kind of file. The good file is last, to show that the
  // refusals do not stop the import.
  dialogs->answers.push_back(std::vector<std::string>{fifo.string(), (root / "picked" / "folder.flac").string(),
                                                      "/dev/null", pick("Fine.mp3", "ok")});
  zvk::Json answer = run_import();
  EXPECT_EQ(answer["tracks"].size(), 1u);
  EXPECT_EQ(answer["skipped"],
            (zvk::Json{{{"name", "pipe.mp3"}, {"reason", "это не обычный файл (канал или устройство)"}},
                       {{"name", "folder.flac"}, {"reason", "это папка, а не файл"}},
                       {{"name", "null"}, {"reason", "это не обычный файл (канал или устройство)"}}}));
  EXPECT_EQ(music_files().size(), 1u);
}

// A file larger than a download may be is refused before a byte is copied:
// the limit itself passes, one byte more does not, and a sparse 4 GiB file
// is refused at once under the product's own limit.
TEST_F(ImportAudio, FilesOverTheDownloadLimitAreRefusedBeforeCopying) {
  const std::uint64_t product_limit = downloads->limits.audio_bytes;
  EXPECT_EQ(product_limit, std::uint64_t{2} << 30);
  // Lowered so that the edge can be tried with tiny files: 1000 bytes pass and 1001 do not.
  downloads->limits.audio_bytes = 1000;
  dialogs->answers.push_back(
      std::vector<std::string>{pick("At limit.mp3", std::string(1000, 'a')), pick("Over.mp3", std::string(1001, 'b'))});
  zvk::Json answer = run_import();
  ASSERT_EQ(answer["tracks"].size(), 1u);
  EXPECT_EQ(answer["tracks"][0]["title"], "At limit");
  // The wording is fixed and names 2 ГБ whatever the limit is set to.
  ASSERT_EQ(answer["skipped"], (zvk::Json{{{"name", "Over.mp3"}, {"reason", "файл больше 2 ГБ"}}}));

  downloads->limits.audio_bytes = product_limit;
  std::string sparse = pick("Sparse.flac", "");
  // Enlarging an empty file sets its length without writing data, so on a file system with sparse
  // files it takes next to no room. The one file counted at the end is still "At limit" from the
  // first import.
  fs::resize_file(sparse, std::uintmax_t{4} << 30);
  dialogs->answers.push_back(std::vector<std::string>{sparse});
  answer = run_import();
  EXPECT_EQ(answer["tracks"], zvk::Json::array());
  EXPECT_EQ(answer["skipped"], (zvk::Json{{{"name", "Sparse.flac"}, {"reason", "файл больше 2 ГБ"}}}));
  EXPECT_EQ(music_files().size(), 1u);
}

// A copy tells how far it is as it goes, up to the whole file.
TEST(CopyImportFile, TellsItsProgressUpToTheWholeFile) {
  fs::path dir = fs::temp_directory_path() / ("zvk-import-progress-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  // Three full MiB and 5 bytes more, 3145733 in all. The four reports expected below fit steps of
  // one MiB: three whole ones and the short rest.
  std::string bytes(3 * (1 << 20) + 5, 'x');
  std::ofstream(dir / "from.mp3", std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
  auto copied = zvk::downloads::copy_import_file(
      (dir / "from.mp3").string(), dir / "to.mp3", 1 << 30,
      [&](std::uint64_t done, std::uint64_t total) { told.emplace_back(done, total); });
  ASSERT_TRUE(copied.ok()) << copied.error_text();
  EXPECT_EQ(*copied, bytes.size());
  ASSERT_EQ(told.size(), 4u);
  EXPECT_EQ(told.back().first, bytes.size());
  EXPECT_EQ(told.back().second, bytes.size());
  // The total is known from the first report on, so a progress bar can be drawn at once.
  EXPECT_EQ(told.front().second, bytes.size());
  fs::remove_all(dir);
}

// A quit during an import of large files: no copy starts after it, the copy
// under way stops and leaves nothing, and the finished ones are stored before
// the exit. A death test, as the runtime stays stopped; the files are sparse,
// their copies are not.
TEST_F(ImportAudio, AQuitKeepsTheFinishedCopiesAndLeavesNoOtherFile) {
  // Runs in the child process only. The child has its own process id and so its own root, apart
  // from the parent's.
  auto quit_during_import = [&] {
    zvk::test::ChildChecks check;
    // One GiB is under the download limit, so the files are accepted, and five of them give the
    // quit time to fall while copies are still to be made.
    constexpr std::uintmax_t kSize = std::uintmax_t{1} << 30;
    std::vector<std::string> chosen;
    for (int i = 1; i <= 5; ++i) {
      std::string path = pick("Artist - Song " + std::to_string(i) + ".flac", "");
      fs::resize_file(path, kSize);
      chosen.push_back(path);
    }
    dialogs->answers.push_back(chosen);
    zvk::Invocation inv;
    inv.name = "import_audio";
    inv.app = &app;
    // The starting value means that no reply came, so a missing reply cannot pass for a count of
    // stored tracks. Atomic, as the responder may run on another thread.
    auto replied = std::make_shared<std::atomic<std::size_t>>(SIZE_MAX);
    inv.responder = zvk::Responder([replied](bool, zvk::Json value) { replied->store(value["tracks"].size()); });
    // Started by hand, as run_import would wait for the reply and the quit has to come before
    // that.
    zvk::rt::spawn_task(zvk::import_audio(std::move(inv)));

    check(zvk::test::eventually([&] {
            app.drain();  // the dialog
            // A copy is whole once it has its own name, not its partial one.
            for (const auto& entry : fs::directory_iterator(downloads->music_dir)) {
              if (entry.path().extension() != ".part" && entry.file_size() == kSize) return true;
            }
            return false;
          }),
          "the first copy finishes");
    // Closing comes first, so that nothing new starts; the shutdown then gives the work under way
    // two seconds to end.
    zvk::rt::close();
    check(zvk::rt::shutdown(2s), "the copy under way does not hold the stop");

    // Comparing the names as sets catches both faults at once: a file without a track, such as a
    // partial one, and a track without its file.
    std::set<std::string> stored;
    for (const zvk::Json& track : downloads->core.data.tracks) stored.insert(track["file"].get<std::string>());
    auto files = music_files();
    check(std::set<std::string>(files.begin(), files.end()) == stored, "every file is a stored track's");
    check(!stored.empty() && stored.size() < chosen.size(), "the finished copies are stored, no more");
    for (const auto& name : files) check(fs::file_size(downloads->music_dir / name) == kSize, "a whole copy");
    check(replied->load() == stored.size(), "the reply lists them");
    // Parsing without exceptions turns a missing or torn file into a failed check instead of an
    // exception that ends the child.
    zvk::Json saved = zvk::Json::parse(slurp(root / "data" / "downloads.json"), nullptr, false);
    check(saved.is_object() && saved["tracks"].size() == stored.size(), "the saved store lists them too");
    // Removed here because finish() ends the child, so its TearDown does not run.
    fs::remove_all(root);
    check.finish();
  };
  // This style starts the program anew for the child instead of only forking, which matters
  // because the runtime has threads that a fork would not carry over.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quit_during_import(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
