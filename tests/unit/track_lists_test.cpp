/*
 * Tests exporting text to a file the user picks and reading one back, with scripted answers in
 * place of real dialogs. File naming and text decoding are plain functions checked against tables.
 * The commands run as tasks through the fixture's run(), which serves the app's main loop until
 * the reply comes. A test queues its dialog answers first, in the order the commands will take
 * them, then looks at the reply, the recorded requests and the file on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include "app/track_lists.h"
#include "shell/dialogs.h"
#include "support/scripted_dialogs.h"
#include "support/test_app.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using zvk::DialogAnswer;
using zvk::DialogRequest;

using ScriptedDialogs = zvk::test::ScriptedDialogs;

// On failure, value holds the error text instead of a result.
struct Reply {
  bool ok = false;
  zvk::Json value;
};

// Installs the scripted dialogs as the program's dialog backend and gives each test its own empty
// folder. The backend is set for the whole process, so it is taken out again after the test.
class TextCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    dialogs = std::make_shared<ScriptedDialogs>();
    zvk::set_dialog_backend(dialogs);
    dir = fs::temp_directory_path() / ("zvk-text-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    zvk::set_dialog_backend(nullptr);
    fs::remove_all(dir);
  }

  // Runs a command task to its reply, serving the main thread meanwhile.
  Reply run(zvk::rt::Task<void> (*command)(zvk::Invocation), std::string name, zvk::Json args) {
    // A promise cannot be copied, so a shared pointer keeps the responder's lambda copyable and
    // the promise alive for as long as the lambda is.
    auto promise = std::make_shared<std::promise<Reply>>();
    auto future = promise->get_future();
    zvk::Invocation inv;
    inv.name = std::move(name);
    inv.args = std::move(args);
    inv.app = &app;
    inv.responder = zvk::Responder([promise](bool ok, zvk::Json value) { promise->set_value({ok, std::move(value)}); });
    // The loop below must not become a plain wait: a command that needs the main thread for its
    // dialog would then never get its turn.
    zvk::rt::spawn_task(command(std::move(inv)));
    while (future.wait_for(1ms) != std::future_status::ready) app.drain();
    return future.get();
  }

  // Both dialog commands answer null, as for a cancelled dialog.
  void expect_export_and_read_answer_null() {
    // The export runs to its reply before the read starts, so it takes the first queued answer and
    // makes the first request.
    auto exported = run(zvk::export_text, "export_text", {{"name", "x"}, {"text", "y"}});
    auto read = run(zvk::read_text, "read_text", zvk::Json::object());
    EXPECT_TRUE(exported.ok);
    EXPECT_TRUE(exported.value.is_null());
    EXPECT_TRUE(read.ok);
    EXPECT_TRUE(read.value.is_null());
  }

  // Binary mode keeps \r\n as it is on disk. A file that cannot be opened reads as an empty
  // string, so a test of empty output has to check existence separately.
  static std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void write_file(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  }

  zvk::test::TestApp app;
  std::shared_ptr<ScriptedDialogs> dialogs;
  fs::path dir;
};

TEST(ExportFileName, ReplacesUnsafeCharactersOneForOne) {
  // The ending is compared without regard to case, so "list.Txt" stays, while "txt" has no dot and
  // gets one. Replacement goes by character, not byte: the two bytes of U+0085 become one
  // underscore. The name with a zero byte needs its length, 8, given, or it would end after "nul".
  struct Case {
    std::string name;
    std::string expected;
  } cases[] = {
      {"Rock: Hits/2024", "Rock_ Hits_2024.txt"},
      {"list.txt", "list.txt"},
      {"LIST.TXT", "LIST.TXT"},
      {"list.Txt", "list.Txt"},
      {"list.text", "list.text.txt"},
      {"", ".txt"},
      {"txt", "txt.txt"},
      {"a\tb\nc\r", "a_b_c_.txt"},
      {"<>:\"/\\|?*", "_________.txt"},
      {std::string("nul\0byte", 8), "nul_byte.txt"},
      {"del\x7f", "del_.txt"},
      // U+0085 and U+009F are controls; U+00A0 and Cyrillic are kept.
      {"a\xc2\x85z\xc2\x9f", "a_z_.txt"},
      {"\xc2\xa0Плейлист", "\xc2\xa0Плейлист.txt"},
      {"  spaced  ", "  spaced  .txt"},
  };
  for (const auto& c : cases) EXPECT_EQ(zvk::track_lists::export_file_name(c.name), c.expected) << c.name;
}

TEST(DecodeText, ReplacesInvalidSequencesAndDropsLeadingMarks) {
  // Every mark at the very start is dropped, but one in the middle is text and stays. Some
  // literals are split in two because a hex escape takes in all hex digits after it: "\xfe"
  // followed directly by an a would be read as one longer escape. In the UTF-16 case two bad bytes
  // become three each, so 4 bytes grow to 8.
  struct Case {
    std::string bytes;
    std::string expected;
  } cases[] = {
      {"plain", "plain"},
      {"\xef\xbb\xbfwith mark", "with mark"},
      {"\xef\xbb\xbf\xef\xbb\xbftwice", "twice"},
      {"mid\xef\xbb\xbfmark", "mid\xef\xbb\xbfmark"},
      {"a\xffz", "a\xef\xbf\xbdz"},
      {"Привет", "Привет"},
      // A truncated three-byte sequence is one replacement.
      {"a\xe2\x82z", "a\xef\xbf\xbdz"},
      // Surrogates and overlong forms: each byte on its own.
      {"\xed\xa0\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xc0\xaf", "\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xf4\x90\x80\x80", "\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd\xef\xbf\xbd"},
      {"\xf0\x9f\x8e\xb5", "\xf0\x9f\x8e\xb5"},
      {"end\xf0\x9f\x8e", "end\xef\xbf\xbd"},
      // UTF-16 with its byte-order mark: the mark is not UTF-8.
      {std::string("\xff\xfe"
                   "a\0",
                   4),
       std::string("\xef\xbf\xbd\xef\xbf\xbd"
                   "a\0",
                   8)},
      {"", ""},
  };
  for (const auto& c : cases) {
    auto got = zvk::track_lists::decode_text_lossy(c.bytes);
    EXPECT_EQ(got, c.expected);
    // dump() throws on a string that is not valid UTF-8, so this also shows that the decoded text
    // can be sent in a reply.
    EXPECT_TRUE(zvk::Json(got).dump().size() > 0);
  }
}

TEST_F(TextCommands, ExportWritesTheTextWhereTheDialogSays) {
  fs::path target = dir / "chosen.txt";
  // The old contents are longer than the new, 19 bytes against 12, so a write that did not
  // truncate would leave a visible tail.
  write_file(target, "old longer contents");
  dialogs->answers.push_back(std::vector<std::string>{"file://" + target.string()});
  auto reply = run(zvk::export_text, "export_text", {{"name", "Rock: Hits/2024"}, {"text", "A - B\r\nC - D"}});
  EXPECT_TRUE(reply.ok);
  EXPECT_TRUE(reply.value.is_null());
  // The line ending must arrive as it was given, without conversion.
  EXPECT_EQ(read_file(target), "A - B\r\nC - D");
  ASSERT_EQ(dialogs->requests.size(), 1u);
  const auto& request = dialogs->requests[0];
  EXPECT_EQ(request.kind, DialogRequest::Kind::SaveFile);
  EXPECT_EQ(request.suggested_name, "Rock_ Hits_2024.txt");
  ASSERT_EQ(request.filters.size(), 1u);
  EXPECT_EQ(request.filters[0].name, "Текст");
  EXPECT_EQ(request.filters[0].extensions, std::vector<std::string>{"txt"});
}

TEST_F(TextCommands, ExportOfEmptyTextCreatesAnEmptyFileAtThePathAsGiven) {
  fs::path target = dir / "no-extension";
  // The path is used exactly as chosen: ".txt" belongs to the suggested name and is not added
  // afterwards.
  dialogs->answers.push_back(std::vector<std::string>{target.string()});
  auto reply = run(zvk::export_text, "export_text", {{"name", ""}, {"text", ""}});
  EXPECT_TRUE(reply.ok);
  ASSERT_TRUE(fs::exists(target));
  EXPECT_EQ(fs::file_size(target), 0u);
  EXPECT_EQ(dialogs->requests.at(0).suggested_name, ".txt");
}

TEST_F(TextCommands, CancelledDialogsReplyNull) {
  dialogs->answers.push_back(std::nullopt);
  dialogs->answers.push_back(std::nullopt);
  expect_export_and_read_answer_null();
  // The first request came from the export, so the second is the one made by read_text.
  EXPECT_EQ(dialogs->requests.at(1).kind, DialogRequest::Kind::OpenFile);
}

// Once the main loop has ended no dialog can be shown: the commands answer
// as if it had been cancelled instead of waiting for ever.
TEST_F(TextCommands, AfterTheMainLoopEndedDialogsAnswerAsCancelled) {
  // The loop ends before any command starts, so work meant for the main thread is not run and the
  // backend gets no request.
  app.end_loop();
  expect_export_and_read_answer_null();
  EXPECT_TRUE(dialogs->requests.empty());
}

TEST_F(TextCommands, ExportRefusesBadArgumentsBeforeAnyDialog) {
  // No answer is queued in this test, because the arguments have to be refused before a dialog is
  // asked for. A missing key and a wrong type have different texts.
  auto missing = run(zvk::export_text, "export_text", {{"name", "x"}});
  EXPECT_FALSE(missing.ok);
  EXPECT_EQ(missing.value,
            "invalid args `text` for command `export_text`: command export_text missing required key text");
  auto wrong = run(zvk::export_text, "export_text", {{"name", 5}, {"text", "y"}});
  EXPECT_FALSE(wrong.ok);
  EXPECT_EQ(wrong.value, "invalid args `name` for command `export_text`: invalid type: integer `5`, expected a string");
  EXPECT_TRUE(dialogs->requests.empty());
}

TEST_F(TextCommands, FailuresCarryTheDialogOrFileSystemText) {
  // An answer that is not a local file has to fail. Its wording is left open here; only an empty
  // text would be wrong.
  dialogs->answers.push_back(std::vector<std::string>{"https://example.com/list.txt"});
  auto not_local = run(zvk::export_text, "export_text", {{"name", "x"}, {"text", "y"}});
  EXPECT_FALSE(not_local.ok);
  EXPECT_FALSE(not_local.value.get<std::string>().empty());

  // The parent folder does not exist, and the export reports that instead of creating it.
  dialogs->answers.push_back(std::vector<std::string>{(dir / "missing" / "list.txt").string()});
  auto no_folder = run(zvk::export_text, "export_text", {{"name", "x"}, {"text", "y"}});
  EXPECT_FALSE(no_folder.ok);
  EXPECT_EQ(no_folder.value, "Файл или папка не найдены.");

  dialogs->answers.push_back(std::vector<std::string>{(dir / "absent.txt").string()});
  auto absent = run(zvk::read_text, "read_text", zvk::Json::object());
  EXPECT_FALSE(absent.ok);
  EXPECT_EQ(absent.value, "Файл или папка не найдены.");

  // The path exists, so a folder needs its own message, different from the one for a missing file.
  dialogs->answers.push_back(std::vector<std::string>{dir.string()});
  auto folder = run(zvk::read_text, "read_text", zvk::Json::object());
  EXPECT_FALSE(folder.ok);
  EXPECT_EQ(folder.value, "Это папка, а не файл.");
}

TEST_F(TextCommands, ReadAcceptsExactlyFiveMebibytes) {
  fs::path at_limit = dir / "limit.txt";
  fs::path over = dir / "over.txt";
  std::string text(5242880, 'a');
  // Overwrites three bytes instead of inserting them, so the file stays at 5 * 1024 * 1024 =
  // 5242880 bytes. The limit applies to the file; decoding then drops the mark, which leaves
  // 5242877.
  text.replace(0, 3, "\xef\xbb\xbf");
  write_file(at_limit, text);
  write_file(over, std::string(5242881, 'a'));
  // Both answers are queued ahead, and the two reads below take them in this order.
  dialogs->answers.push_back(std::vector<std::string>{"file://" + at_limit.string()});
  dialogs->answers.push_back(std::vector<std::string>{"file://" + over.string()});
  auto accepted = run(zvk::read_text, "read_text", zvk::Json::object());
  auto refused = run(zvk::read_text, "read_text", zvk::Json::object());
  ASSERT_TRUE(accepted.ok);
  EXPECT_EQ(accepted.value.get<std::string>().size(), 5242877u);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.value, "Файл больше 5 МБ.");
}

TEST_F(TextCommands, ReadReturnsDecodedTextOfTheChosenFile) {
  fs::path path = dir / "list with spaces.txt";
  write_file(path,
             "\xef\xbb\xbf"
             "A - B\nbad \xff byte");
  // The dialog answers with a URI, so %20 has to be turned back into a space before the file can
  // be found.
  dialogs->answers.push_back(std::vector<std::string>{"file://" + dir.string() + "/list%20with%20spaces.txt"});
  auto reply = run(zvk::read_text, "read_text", zvk::Json::object());
  ASSERT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value, "A - B\nbad \xef\xbf\xbd byte");
}

// Only a regular file is read: a device or a FIFO (which no one writes to,
// so an open would wait for good) is refused at once.
TEST_F(TextCommands, ReadRefusesDevicesAndFifosAtOnce) {
  fs::path fifo = dir / "list.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // /dev/zero can be opened but never ends, so reading it to the end would not finish. The check
  // therefore has to look at the kind of file, not at a failed open.
  for (const std::string& path : {std::string("/dev/zero"), fifo.string()}) {
    SCOPED_TRACE(path);
    dialogs->answers.push_back(std::vector<std::string>{path});
    auto reply = run(zvk::read_text, "read_text", zvk::Json::object());
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.value, "Это не обычный файл, а канал или устройство.");
  }
}

}  // namespace
