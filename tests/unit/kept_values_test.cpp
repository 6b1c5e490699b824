/*
 * Checks the store that keeps the page's values, one JSON file for each key. A change shows in
 * read() at once but reaches the disk a little later from another thread, so the tests poll the
 * files, and a second KeptValues on the same folder plays the next start. Two tests let a child
 * process end, one by an orderly stop and one by a kill, and look at what was written by then. The
 * flush that also covers the play queue, and the writer that gathers a burst of changes, are
 * tested last.
 */
#include "app/kept_values.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "app/play_queue.h"
#include "base/runtime.h"
#include "base/settled_writer.h"
#include "support/child_checks.h"
#include "support/test_app.h"

namespace kv = zvk::kept_values;
namespace fs = std::filesystem;
namespace rt = zvk::rt;
using namespace std::chrono_literals;
using zvk::Json;

namespace {

// A file that is not there reads as an empty string, so this can be polled before the first write.
std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Asks up to 100 times, a tenth of a second apart, then once more: about ten seconds before it
// gives up, and no wait when the condition already holds.
template <class Done>
bool eventually(Done done) {
  for (int i = 0; i < 100; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(100ms);
  }
  return done();
}

class KeptValuesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named after the user, not the process: a threadsafe death test runs SetUp again in its
    // child, and the parent has to find the child's files under the same path.
    dir_ = fs::path(::testing::TempDir()) /
           ("kept-values-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) + "-" +
            std::to_string(::getuid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path folder() const { return dir_ / kv::kFolderName; }
  fs::path file(const std::string& key) const { return folder() / (key + ".json"); }
  // Places a file as an earlier run might have left it. The name is taken whole, with its
  // extension, unlike the key that file() takes.
  void write(const std::string& name, const std::string& text) {
    fs::create_directories(folder());
    std::ofstream(folder() / name, std::ios::binary) << text;
  }

  // kept_set as the page calls it; the rejection's text, or empty when it was taken.
  std::string set_through_command(zvk::test::TestApp& app, Json args, std::string args_text = {}) {
    std::string refused;
    bool answered = false;
    // The callback refers to locals of this method, which holds because the command answers before
    // it returns; the check on answered guards that.
    zvk::Invocation inv{"kept_set", std::move(args), false, &app, zvk::Responder([&](bool ok, Json value) {
                          answered = true;
                          if (!ok) refused = value.get<std::string>();
                        })};
    // The text of the call goes along with the parsed arguments, so that a value can be kept in
    // the page's own spelling. Left empty, the value is written out from its parsed form.
    inv.args_text = std::move(args_text);
    kv::kept_set(inv);
    EXPECT_TRUE(answered);
    return refused;
  }

  fs::path dir_;
};

TEST_F(KeptValuesTest, AKeyThatIsNoPlainFileNameIsRefused) {
  zvk::test::TestApp app;
  auto kept = std::make_shared<kv::KeptValues>(folder());
  ASSERT_TRUE(app.state().try_manage(kept).ok());
  // The key becomes part of a path, so separators, leading dots, spaces and non-ASCII letters are
  // refused along with the empty and the overlong key. The length given for "a\0b" keeps the zero
  // byte in; without it the key would be a plain "a".
  for (const std::string& key : {std::string(), std::string("."), std::string(".."), std::string(".hidden"),
                                 std::string("a/b"), std::string("../settings"), std::string(121, 'a'),
                                 std::string("a\0b", 3), std::string("поиск"), std::string("a b")}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(
        set_through_command(app, {{"key", key}, {"value", 1}}).rfind("invalid args `key` for command `kept_set`", 0),
        0u);
  }
  EXPECT_NE(set_through_command(app, {{"key", 5}, {"value", 1}}), "");
  // Past the bound a value is refused whole; at the longest key a value is kept.
  EXPECT_EQ(set_through_command(app, {{"key", "big"}, {"value", std::string(kv::kMaxValueBytes, 'x')}})
                .rfind("invalid args `value` for command `kept_set`", 0),
            0u);
  const std::string longest(kv::kMaxKeyLength, 'k');
  EXPECT_EQ(set_through_command(app, {{"key", longest}, {"value", "v"}}), "");
  EXPECT_EQ(kept->read(), "{\"" + longest + "\":\"v\"}");
  ASSERT_TRUE(eventually([&] { return fs::exists(file(longest)); }));
  EXPECT_EQ(fs::directory_iterator(folder())->path(), file(longest));
  // This is where the key "../settings" would have landed, one level above the folder.
  EXPECT_FALSE(fs::exists(dir_ / "settings.json"));
}

TEST_F(KeptValuesTest, ValuesComeBackAtTheNextStartAsThePageWroteThem) {
  zvk::test::TestApp app;
  auto kept = std::make_shared<kv::KeptValues>(folder());
  ASSERT_TRUE(app.state().try_manage(kept).ok());
  ASSERT_EQ(kept->read(), "{}");
  // The space after one comma would be lost if the value were parsed and written anew, so finding
  // it again shows that the text itself is kept.
  const std::string settings = R"({"volume":0.2,"bands":[0,1], "futureKey":"é"})";
  EXPECT_EQ(set_through_command(app, {{"key", "settings"}, {"value", Json::parse(settings)}},
                                R"({"key":"settings","value":)" + settings + "}"),
            "");
  EXPECT_EQ(set_through_command(app, {{"key", "navWidth"}, {"value", 240}}), "");
  EXPECT_EQ(set_through_command(app, {{"key", "search-history.u_1"}, {"value", {"a", "b"}}}), "");
  // Sorted by key, not by the order of the calls: settings was set first and comes last.
  const std::string all = R"({"navWidth":240,"search-history.u_1":["a","b"],"settings":)" + settings + "}";
  EXPECT_EQ(kept->read(), all);
  ASSERT_TRUE(eventually([&] { return slurp(file("settings")) == settings && fs::exists(file("navWidth")); }));
  ASSERT_TRUE(eventually([&] { return fs::exists(file("search-history.u_1")); }));
  // No temporary file may stay beside the finished one.
  EXPECT_FALSE(fs::exists(file("settings").string() + ".tmp"));
  kv::KeptValues next(folder());
  EXPECT_EQ(next.read(), all);
}

TEST_F(KeptValuesTest, ANullValueRemovesItsFile) {
  write("recent.json", "[1]");
  write("savedQueues.json", "[2]");
  kv::KeptValues kept(folder());
  ASSERT_EQ(kept.read(), R"({"recent":[1],"savedQueues":[2]})");
  // The text null is not kept as a value: the key leaves read() at once and its file goes later.
  kept.set("recent", "null");
  EXPECT_EQ(kept.read(), R"({"savedQueues":[2]})");
  ASSERT_TRUE(eventually([&] { return !fs::exists(file("recent")); }));
  EXPECT_EQ(kv::KeptValues(folder()).read(), R"({"savedQueues":[2]})");
}

TEST_F(KeptValuesTest, ADamagedOrStrayFileIsSkippedAtStart) {
  // Each file but recent.json is passed over for its own reason: broken, empty, null, a hidden
  // name, a name that is no key, another extension, a leftover temporary, a folder. The result has
  // [1,2], so the leftover's [3] did not replace it.
  write("settings.json", R"({"volume":)");
  write("recent.json", "[1,2]");
  write("empty.json", "");
  write("none.json", "null");
  write(".hidden.json", "1");
  write("a b.json", "1");
  write("notes.txt", "1");
  write("recent.json.tmp", "[3]");
  fs::create_directories(folder() / "folder.json");
  kv::KeptValues kept(folder());
  EXPECT_EQ(kept.read(), R"({"recent":[1,2]})");
  // No folder at all: nothing kept yet.
  fs::remove_all(folder());
  EXPECT_EQ(kv::KeptValues(folder()).read(), "{}");
}

TEST_F(KeptValuesTest, AChangeBeforeTheFirstReadIsNewerThanTheFile) {
  write("recent.json", "[1]");
  write("navWidth.json", "200");
  kv::KeptValues kept(folder());
  // Nothing has been loaded yet. The first read must not let the older files win: [9] stands over
  // [1], and the removed key does not come back with its 200.
  kept.set("recent", "[9]");
  kept.set("navWidth", "null");
  EXPECT_EQ(kept.read(), R"({"recent":[9]})");
  // And on disk, before the test's folder goes.
  EXPECT_TRUE(eventually([&] { return slurp(file("recent")) == "[9]" && !fs::exists(file("navWidth")); }));
}

TEST_F(KeptValuesTest, TheLastChangeIsWrittenAsTheProgramEnds) {
  auto quit_with_a_change_waiting = [this] {
    zvk::test::ChildChecks check;
    write("navWidth.json", "200");
    kv::KeptValues kept(folder());
    check(kept.read() == R"({"navWidth":200})", "the kept value is read");
    // Both changes are made right before the stop, so the shutdown has to write them itself and
    // not wait out the usual delay.
    kept.set("recent", R"([{"id":"t2"}])");
    kept.set("navWidth", "null");
    rt::close();
    check(rt::shutdown(5s), "the quit is not held");
    check(slurp(file("recent")) == R"([{"id":"t2"}])", "the last change is on disk");
    check(!fs::exists(file("navWidth")), "the removed value's file is gone");
    check.finish();
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(quit_with_a_change_waiting(), ::testing::ExitedWithCode(0), "");
}

TEST_F(KeptValuesTest, ASettingChangedTwoSecondsBeforeAKillIsThereAtTheNextStart) {
  auto change_then_get_killed = [this] {
    kv::KeptValues kept(folder());
    kept.read();
    kept.set("settings", R"({"volume":0.4})");
    // Written a moment later: the next change comes soon after a write.
    if (!eventually([&] { return slurp(file("settings")) == R"({"volume":0.4})"; })) std::_Exit(1);
    kept.set("settings", R"({"volume":0.8,"eqEnabled":true})");
    // A kill leaves no moment for a last write, so these two seconds are all the time the change
    // has to reach the disk.
    std::this_thread::sleep_for(2s);
    ::kill(::getpid(), SIGKILL);
  };
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(change_then_get_killed(), ::testing::KilledBySignal(SIGKILL), "");
  // Read by the parent, from the folder the child wrote to.
  EXPECT_EQ(kv::KeptValues(folder()).read(), R"({"settings":{"volume":0.8,"eqEnabled":true}})");
}

TEST_F(KeptValuesTest, AFlushWritesEveryChangeAtOnce) {
  zvk::test::TestApp app;
  kv::setup_kept_values(app, dir_);
  zvk::play_queue::setup_play_queue(app, dir_);
  auto& kept = app.state().get<kv::KeptValues>();
  auto& queue = app.state().get<zvk::play_queue::PlayQueue>();
  kept.read();
  queue.read();
  // A first write of each, waited for, so that the next changes fall into the pause that follows a
  // write.
  kept.set("savedQueues", "[1]");
  queue.set(R"({"format":2})", Json("k1"));
  ASSERT_TRUE(eventually([&] { return fs::exists(file("savedQueues")) && fs::exists(dir_ / "queue.json"); }));
  // Both held back now: the queue for its gap, the value for its second.
  kept.set("savedQueues", "[2]");
  queue.set(std::nullopt, Json("k2"));
  // No polling after this: both files must be current when the call returns.
  kv::flush_kept_data(app);
  EXPECT_EQ(slurp(file("savedQueues")), "[2]");
  // Setting only the key leaves the queue from the call before in place.
  EXPECT_EQ(slurp(dir_ / "queue.json"), R"({"activeKey":"k2","queue":{"format":2}})");
}

TEST(SettledWriter, ABurstOfChangesIsOneWriteOfTheLast) {
  std::atomic<int> writes{0};
  std::atomic<int> seen{0};
  std::atomic<int> value{0};
  zvk::SettledWriter writer(
      [&] {
        // Noted before the count goes up, as the test waits for the count and then reads this.
        seen = value.load();
        ++writes;
        return true;
      },
      50ms, 15s);
  for (int i = 1; i <= 100; ++i) {
    // The value has to be in place before the writer is told, since the callback reads it only
    // when it runs; the one late write then finds 100.
    value = i;
    writer.changed();
  }
  ASSERT_TRUE(eventually([&] { return writes.load() > 0; }));
  // Well past the settle: nothing more came.
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(writes.load(), 1);
  EXPECT_EQ(seen.load(), 100);
}

}  // namespace
