// What a listener did on a full disk is kept. Each case runs in a process of
// its own (a death test that exits with 0 when every check held), on a small
// tmpfs that the process mounts for itself, and quits as the program does.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <string>

#include "app/setup.h"
#include "app/track_lists.h"
#include "downloads/commands.h"
#include "downloads/import_audio.h"
#include "downloads/state.h"
#include "shell/dialogs.h"
#include "shell/window_state.h"
#include "support/child_checks.h"
#include "support/scripted_dialogs.h"
#include "support/small_disk.h"
#include "support/test_app.h"

namespace {

namespace fs = std::filesystem;
namespace dl = zvk::downloads;
namespace rt = zvk::rt;
using namespace std::chrono_literals;
using zvk::Json;

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

fs::path disk_root() {
  return fs::temp_directory_path() / ("zvk-full-" + std::to_string(::getpid()) + "-" +
                                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
}

// File dialogs that answer from a script, for the rest of the child process.
std::shared_ptr<zvk::test::ScriptedDialogs> scripted_dialogs() {
  auto dialogs = std::make_shared<zvk::test::ScriptedDialogs>();
  zvk::set_dialog_backend(dialogs);
  return dialogs;
}

// Runs a command as the page does, draining what it posts, and gives its reply.
std::pair<bool, Json> call(zvk::test::TestApp& app, rt::Task<void> (*body)(zvk::Invocation), const char* name,
                           Json args) {
  auto promise = std::make_shared<std::promise<std::pair<bool, Json>>>();
  auto future = promise->get_future();
  zvk::Invocation inv{name, std::move(args), false, &app, zvk::Responder([promise](bool ok, Json value) {
                        promise->set_value({ok, std::move(value)});
                      })};
  rt::spawn_task(body(std::move(inv)));
  while (future.wait_for(1ms) != std::future_status::ready) app.drain();
  return future.get();
}

// The data folder on a small disk, holding `store` and the files named.
std::shared_ptr<dl::Downloads> start_on_small_disk(zvk::test::ChildChecks& check, zvk::test::TestApp& app,
                                                   const fs::path& root, const Json& store,
                                                   const std::vector<std::pair<std::string, std::size_t>>& files) {
  check(zvk::test::mount_small_disk(root, 1 << 20), "a small disk is mounted");
  fs::create_directories(root / "music");
  std::ofstream(root / "downloads.json", std::ios::binary) << store.dump();
  for (const auto& [name, size] : files) std::ofstream(root / "music" / name) << std::string(size, 'a');
  auto downloads = dl::create_downloads(zvk::downloads_service(app), root);
  check(app.state().try_manage(downloads).ok(), "the downloads are registered");
  return downloads;
}

// Removing tracks is how a listener frees space: on a full disk the track's
// files go at once, and the store is written in the space they leave, so the
// track does not come back at the next start.
TEST(FullDisk, ARemovalFreesTheTrackAndItStaysRemoved) {
  auto remove_on_a_full_disk = [] {
    zvk::test::ChildChecks check;
    zvk::test::TestApp app;
    const fs::path root = disk_root();
    const std::string id = "9e4a6d0b-cf0c-4b1d-a62e-b2ff2dd6a010";
    Json track = {{"id", "t1"}, {"localId", id}, {"file", id + ".audio"}, {"artworkFile", id + ".cover"}};
    Json store = {{"tracks", {track}}, {"jobs", Json::array()}};
    auto downloads = start_on_small_disk(check, app, root, store, {{id + ".audio", 300 << 10}, {id + ".cover", 4096}});
    check(zvk::test::fill_disk(root / "filler"), "the disk is full");

    auto [ok, reply] = call(app, zvk::downloads_remove, "downloads_remove", {{"id", id}});
    check(ok, "the removal is answered");
    check(!fs::exists(root / "music" / (id + ".audio")) && !fs::exists(root / "music" / (id + ".cover")),
          "the track's files are gone");
    check(fs::space(root).available >= (300 << 10), "their space is free");
    auto stored = dl::read_store_file(root / "downloads.json");
    check(stored && stored->tracks.empty(), "the store on disk no longer lists the track");
    check(rt::shutdown(5s), "the quit is not held");
    auto again = dl::create_downloads(zvk::downloads_service(app), root);
    check(again->core.data.tracks.empty(), "the next start does not list it");
    zvk::test::remove_small_disk(root);
    check.finish();
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(remove_on_a_full_disk(), ::testing::ExitedWithCode(0), "");
}

// A cancel, a dismissal and an import made while the store cannot be saved
// are shown as done; once space returns, what the listener saw is what the
// next start reads, also when the program quits before anything else saves.
TEST(FullDisk, ChangesMadeWhileFullAreKeptOnceSpaceReturns) {
  auto change_on_a_full_disk = [] {
    zvk::test::ChildChecks check;
    zvk::test::TestApp app;
    auto dialogs = scripted_dialogs();
    const fs::path root = disk_root();
    const fs::path picked = fs::temp_directory_path() / ("zvk-picked-" + std::to_string(::getpid()) + ".mp3");
    std::ofstream(picked) << std::string(8192, 'm');
    Json store = {{"tracks", Json::array()},
                  {"jobs",
                   {Json::array({"queued-job", {{"id", "q"}}, "queued", 0.0, 0, nullptr}),
                    Json::array({"failed-job", {{"id", "f"}}, "failed", 0.0, 0, "Сервер долго не отвечает."})}}};
    auto downloads = start_on_small_disk(check, app, root, store, {});
    const std::string before = slurp(root / "downloads.json");
    // Full but for the pages of the picked file: its copy fits, and then no
    // save does.
    std::ofstream(root / "gap") << std::string(8192, 'g');
    check(zvk::test::fill_disk(root / "filler"), "the disk is full");
    fs::remove(root / "gap");

    dialogs->answers.push_back(std::vector<std::string>{picked.string()});
    auto [imported, reply] = call(app, zvk::import_audio, "import_audio", Json::object());
    check(imported && reply["tracks"].size() == 1, "the import copies the file");
    check(call(app, zvk::downloads_cancel, "downloads_cancel", {{"id", "queued-job"}}).first, "the cancel");
    check(call(app, zvk::downloads_cancel, "downloads_cancel", {{"id", "failed-job"}}).first, "the dismissal");
    check(slurp(root / "downloads.json") == before, "no save got through while the disk was full");

    fs::remove(root / "filler");
    rt::close();
    check(rt::shutdown(5s), "the quit is not held");
    auto again = dl::create_downloads(zvk::downloads_service(app), root);
    const dl::Data& data = again->core.data;
    check(data.jobs.size() == 1 && data.jobs[0].id == "queued-job" && data.jobs[0].status == dl::JobState::Cancelled,
          "the cancelled job stays cancelled and the dismissed one is gone");
    check(data.tracks.size() == 1 && slurp(root / "music" / dl::json_str_field(data.tracks[0], "file")).size() == 8192,
          "the imported track is listed with its copy");
    fs::remove(picked);
    zvk::test::remove_small_disk(root);
    check.finish();
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(change_on_a_full_disk(), ::testing::ExitedWithCode(0), "");
}

// A track list exported to a full disk is refused in the listener's words.
TEST(FullDisk, ATextListExportIsRefusedInRussian) {
  auto export_to_a_full_disk = [] {
    zvk::test::ChildChecks check;
    zvk::test::TestApp app;
    auto dialogs = scripted_dialogs();
    const fs::path root = disk_root();
    check(zvk::test::mount_small_disk(root, 256 << 10), "a small disk is mounted");
    check(zvk::test::fill_disk(root / "filler"), "the disk is full");
    dialogs->answers.push_back(std::vector<std::string>{(root / "list.txt").string()});
    auto [ok, reply] = call(app, zvk::export_text, "export_text", {{"name", "list"}, {"text", "Artist - Song"}});
    check(!ok && reply == "Недостаточно места на диске.", "the export fails with the Russian text");
    zvk::test::remove_small_disk(root);
    check.finish();
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(export_to_a_full_disk(), ::testing::ExitedWithCode(0), "No space left on device");
}

// The window's size and place are saved at the quit: on a full disk the
// file saved before is kept, not replaced by an empty one.
TEST(FullDisk, TheWindowStateSurvivesAQuit) {
  auto save_on_a_full_disk = [] {
    zvk::test::ChildChecks check;
    const fs::path root = disk_root();
    check(zvk::test::mount_small_disk(root, 256 << 10), "a small disk is mounted");
    const std::string file = (root / ".window-state.json").string();
    zvk::save_window_state(file, "main", zvk::WindowState{1200, 800, 30, 40, true, false});
    const std::string saved = slurp(file);
    check(zvk::test::fill_disk(root / "filler"), "the disk is full");
    zvk::save_window_state(file, "main", zvk::WindowState{640, 480, 0, 0, false, true});
    check(slurp(file) == saved, "the saved state is kept");
    auto state = zvk::load_window_state(file, "main");
    check(state && state->width == 1200 && state->height == 800 && state->x == 30, "and reads back");
    check(!fs::exists(file + ".tmp"), "no temporary file holds space");
    zvk::test::remove_small_disk(root);
    check.finish();
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(save_on_a_full_disk(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
