// The dispatcher of the page's own commands: matching, argument errors with
// their exact texts, once-only replies, and the bodies that live inside it.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "app/autostart.h"
#include "app/commands.h"
#include "app/deeplink/links.h"
#include "app/session.h"
#include "app/track_lists.h"
#include "downloads/commands.h"
#include "downloads/import_audio.h"
#include "downloads/state.h"
#include "now_playing/discord/connection.h"
#include "now_playing/media_controls.h"
#include "shell/bridge.h"
#include "support/test_app.h"

namespace {

using zvk::Invocation;
using zvk::Json;
using zvk::Responder;

// Collects the replies of one invocation, from any thread.
struct Replies {
  // Guards the vector below, because a reply may arrive on another thread while the test is
  // counting.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<bool, Json>> received;

  // The callback holds a plain pointer to this object, so the object must stay alive and in place
  // until the last reply has come.
  Responder responder() {
    return Responder([this](bool ok, Json value) {
      std::lock_guard lock(mutex);
      received.emplace_back(ok, std::move(value));
      changed.notify_all();
    });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return received.size();
  }
  // Answers false after 20 seconds, so a lost reply fails the test and does not hang it. The
  // predicate also covers a reply that came before the wait began.
  bool wait_first() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(20), [&] { return !received.empty(); });
  }
};

// What one dispatch left behind. The replies sit behind a shared pointer because the responder
// keeps their address: the Call can be returned and copied while the object itself does not move.
struct Call {
  bool handled = false;
  bool replied_inline = false;
  std::shared_ptr<Replies> replies = std::make_shared<Replies>();
};

// Runs one command through the dispatcher with already parsed arguments and leaves args_text
// unset. Commands that depend on the text as written go through dispatch_text further down.
Call dispatch(zvk::App* app, std::string name, Json args = Json::object(), bool bytes = false) {
  Call call;
  Invocation inv;
  inv.name = std::move(name);
  inv.args = std::move(args);
  inv.bytes_payload = bytes;
  inv.app = app;
  inv.responder = call.replies->responder();
  call.handled = zvk::invoke_handler(inv);
  // Sampled as soon as the handler returns. A command that answers later leaves this false, and
  // the test then has to wait or release the answer itself.
  call.replied_inline = call.replies->count() > 0;
  return call;
}

// Kept by hand: a command that is missing from this list is not covered by the exactly-once test
// below.
const char* const kAllCommands[] = {
    "app_exit",          "read_text",         "export_text",           "discord_set",        "media_clear",
    "app_version",       "import_audio",      "media_update",          "update_check",       "downloads_add",
    "media_playing",     "autostart_get",     "autostart_set",         "downloads_list",     "downloads_jobs",
    "discord_status",    "update_install",    "downloads_cancel",      "downloads_remove",   "session_token_get",
    "session_token_set", "take_pending_link", "downloads_open_folder", "downloads_add_many", "queue_get",
    "queue_set",         "media_position",    "keyring_state",         "kept_get",           "kept_set",
};

TEST(Dispatcher, EveryCommandIsHandledAndRepliedExactlyOnce) {
  // Without an application handle every body fails at its first step, so
  // nothing outside the test is touched; each still answers once.
  for (const char* name : kAllCommands) {
    SCOPED_TRACE(name);
    Call call = dispatch(nullptr, name);
    EXPECT_TRUE(call.handled);
    // Some bodies may answer after the handler has returned, so the test waits for the first reply
    // before it counts.
    ASSERT_TRUE(call.replies->wait_first());
    // Gives a wrong second reply a moment to arrive; counting at once could miss it.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(call.replies->count(), 1u);
  }
}

TEST(Dispatcher, NamesMatchExactBytesOnly) {
  zvk::test::TestApp app;
  // Each name is close to a real command or has another form, differing by case, a space, a
  // missing or an extra character. The explicit length 9 keeps the trailing zero byte of
  // "app_exit\0", which a comparison of C strings would ignore.
  const std::string near_misses[] = {
      "",
      "app_exit ",
      " app_exit",
      "App_exit",
      "APP_EXIT",
      "app_exi",
      "app_exitt",
      "app-exit",
      "session_token_GET",
      "downloads_open_folderx",
      "downloads_open_folde",
      std::string("app_exit\0", 9),
      "plugin:event|listen",
      "downloads_list ",
  };
  for (const auto& name : near_misses) {
    SCOPED_TRACE(name);
    Call call = dispatch(&app, name);
    // For an unknown name the dispatcher returns false and leaves the responder unused, so that
    // its caller can answer. The next test shows the bridge doing so.
    EXPECT_FALSE(call.handled);
    EXPECT_EQ(call.replies->count(), 0u);
  }
  // Several of the names resemble app_exit, so an empty list shows that none of them reached its
  // body.
  EXPECT_TRUE(app.exit_codes.empty());
}

TEST(Dispatcher, ThePageHearsNotFoundForNamesThatAreNotOurs) {
  zvk::test::TestApp app;
  zvk::Bridge bridge(app, "k");
  // This is the same handler the other tests call directly; here its false result has to come back
  // as an error reply.
  bridge.set_invoke_handler(zvk::invoke_handler);
  for (const std::string name : {"app_exit ", "App_exit", "", "session_token_GET"}) {
    SCOPED_TRACE(name);
    Replies replies;
    zvk::BridgeCall call;
    call.command = name;
    // The key equals the one the bridge was built with, so the name is what decides the answer.
    call.key = "k";
    call.origin = zvk::CallOrigin{"main", true};
    bridge.handle(call, replies.responder());
    ASSERT_EQ(replies.count(), 1u);
    // The name is echoed as it was sent: "app_exit " keeps its trailing space, which leaves two
    // spaces before "not found".
    EXPECT_EQ(replies.received[0], std::make_pair(false, Json("Command " + name + " not found")));
  }
}

// The fake secret store: answers at once, or holds the answer until told.
class FakeStore : public zvk::session::TokenStore {
 public:
  // What the store holds now; nullopt means there is no token. Tests change it directly to imitate
  // a change made outside the program.
  std::optional<std::string> stored;
  // While set, get, set and remove each answer with this text as an error and leave the stored
  // value alone.
  std::optional<std::string> fail_with;
  // Holds back reads only. Writes and removals still answer at once, which lets a test place a
  // write between the start and the end of a read.
  bool hold_reads = false;
  // Answers waiting to be run by the test, oldest first. Running one does not take it out of the
  // queue.
  std::deque<std::function<void()>> held;
  // Operations in the order they arrived, noted before any failure is decided, so refused ones are
  // listed too.
  std::vector<std::string> calls;

  void get(std::function<void(zvk::Result<std::optional<std::string>>)> done) override {
    calls.push_back("get");
    // The token and the failure are looked up when this runs, not when the read was asked for. A
    // held read therefore reports what the store contains at the moment of its release.
    auto answer = [this, done] {
      if (fail_with) return done(zvk::make_error(*fail_with));
      done(stored);
    };
    if (hold_reads) return held.push_back(answer);
    answer();
  }
  void set(std::string token, std::function<void(zvk::Result<void>)> done) override {
    calls.push_back("set " + token);
    if (fail_with) return done(zvk::make_error(*fail_with));
    stored = token;
    done({});
  }
  // Removing a token that is not there succeeds, since resetting an empty optional changes
  // nothing.
  void remove(std::function<void(zvk::Result<void>)> done) override {
    calls.push_back("remove");
    if (fail_with) return done(zvk::make_error(*fail_with));
    stored.reset();
    done({});
  }
};

// Gives each test a fresh application with the session, pending link, Discord and token store
// state in place. Download state is left out on purpose of the tests that follow: one expects the
// error for its absence, and another adds its own.
class CommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    app.state().manage<zvk::session::SessionState>();
    app.state().manage<zvk::deeplink::PendingLink>();
    app.state().manage<zvk::discord::Discord>();
    (void)app.state().try_manage<zvk::session::TokenStore>(store);
  }
  // Returns a copy taken under the state's own mutex. This is the shared token in memory, which
  // can differ from what the store holds.
  std::optional<std::string> session_token() {
    auto& state = app.state().get<zvk::session::SessionState>();
    std::lock_guard lock(state.mutex);
    return state.token;
  }

  zvk::test::TestApp app;
  // The application is given this same object, so a test can change the fake's behaviour between
  // commands and read its log afterwards.
  std::shared_ptr<FakeStore> store = std::make_shared<FakeStore>();
};

// One row of a table: the command, its arguments and the single reply it must give.
struct Expect {
  const char* name;
  Json args;
  bool ok;
  Json value;  // the success value, or the error text
};

// Synchronous arms: answered before the dispatcher returns, with these texts.
TEST_F(CommandsTest, SynchronousArmsAnswerInlineWithExactTexts) {
  const Json presence = {{"title", "Song"}, {"artist", "Band"}};
  const Expect cases[] = {
      {"app_exit", Json::object(), true, nullptr},
      {"app_version", Json::object(), true, "2.0.0"},
      {"take_pending_link", Json::object(), true, nullptr},
      {"discord_set", Json::object(), false,
       "invalid args `enabled` for command `discord_set`: command discord_set missing required key enabled"},
      {"discord_set",
       {{"enabled", "true"}},
       false,
       "invalid args `enabled` for command `discord_set`: invalid type: string \"true\", expected a boolean"},
      {"discord_set",
       {{"enabled", nullptr}},
       false,
       "invalid args `enabled` for command `discord_set`: invalid type: null, expected a boolean"},
      {"discord_set", {{"enabled", false}}, true, nullptr},
      {"discord_set", {{"enabled", true}, {"presence", nullptr}}, true, nullptr},
      {"discord_set", {{"enabled", true}, {"presence", presence}}, true, nullptr},
      {"discord_set",
       {{"enabled", true}, {"presence", {{"artist", "Band"}}}},
       false,
       "invalid args `presence` for command `discord_set`: missing field `title`"},
      {"discord_set",
       {{"enabled", true}, {"presence", "x"}},
       false,
       "invalid args `presence` for command `discord_set`: invalid type: string \"x\", expected struct Presence"},
      {"media_update", {{"title", "t"}, {"artist", "a"}, {"artwork", nullptr}, {"playing", true}}, true, nullptr},
      {"media_update", {{"title", "t"}, {"artist", "a"}, {"playing", false}}, true, nullptr},
      {"media_update",
       {{"artist", "a"}, {"playing", true}},
       false,
       "invalid args `title` for command `media_update`: command media_update missing required key title"},
      {"media_update",
       {{"title", 1}, {"artist", "a"}, {"playing", true}},
       false,
       "invalid args `title` for command `media_update`: invalid type: integer `1`, expected a string"},
      {"media_update",
       {{"title", "t"}, {"artist", "a"}, {"artwork", 5}, {"playing", true}},
       false,
       "invalid args `artwork` for command `media_update`: invalid type: integer `5`, expected a string"},
      {"media_update",
       {{"title", "t"}, {"artist", "a"}, {"playing", "true"}},
       false,
       "invalid args `playing` for command `media_update`: invalid type: string \"true\", expected a boolean"},
      {"media_playing", Json::object(), false,
       "invalid args `playing` for command `media_playing`: command media_playing missing required key playing"},
      {"media_playing",
       {{"playing", 1}},
       false,
       "invalid args `playing` for command `media_playing`: invalid type: integer `1`, expected a boolean"},
      {"media_playing", {{"playing", true}}, true, nullptr},
      {"media_position", Json::object(), false,
       "invalid args `position` for command `media_position`: command media_position missing required key position"},
      {"media_position",
       {{"position", "12"}},
       false,
       "invalid args `position` for command `media_position`: invalid type: string \"12\", expected a number"},
      {"media_position", {{"position", 12.5}}, true, nullptr},
      {"autostart_set", Json::object(), false,
       "invalid args `enabled` for command `autostart_set`: command autostart_set missing required key enabled"},
      {"autostart_set",
       {{"enabled", "yes"}},
       false,
       "invalid args `enabled` for command `autostart_set`: invalid type: string \"yes\", expected a boolean"},
      {"session_token_set",
       {{"token", 7}},
       false,
       "invalid args `token` for command `session_token_set`: invalid type: integer `7`, expected a string"},
      {"downloads_open_folder", Json::object(), false,
       "state not managed for field `state` on command `downloads_open_folder`. You must call `.manage()` before "
       "using this command"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " " + c.args.dump());
    Call call = dispatch(&app, c.name, c.args);
    EXPECT_TRUE(call.handled);
    // Stops the case before a reply is read. No wait is used, because these arms must have
    // answered by the time dispatch returns.
    ASSERT_TRUE(call.replied_inline);
    ASSERT_EQ(call.replies->count(), 1u);
    EXPECT_EQ(call.replies->received[0].first, c.ok);
    EXPECT_EQ(call.replies->received[0].second, c.value);
  }
}

// The arguments are an empty object here, yet the error must speak of the bytes payload and not of
// a missing key, so the payload kind has to be looked at first.
TEST_F(CommandsTest, BytesPayloadIsRefusedWithTheKeyItWanted) {
  Call call = dispatch(&app, "media_playing", Json::object(), true);
  ASSERT_EQ(call.replies->count(), 1u);
  EXPECT_FALSE(call.replies->received[0].first);
  EXPECT_EQ(call.replies->received[0].second,
            "invalid args `playing` for command `media_playing`: command media_playing expected a value for key "
            "playing but the IPC call used a bytes payload");
}

TEST_F(CommandsTest, MissingStateIsNamedWithTheCommand) {
  // Built without the fixture's SetUp, so none of the states are managed in it.
  zvk::test::TestApp bare;
  for (const char* name : {"take_pending_link", "session_token_get", "session_token_set", "discord_set"}) {
    SCOPED_TRACE(name);
    // The same arguments go to each command. The enabled key is there for discord_set, whose
    // required argument would otherwise be missing as well as its state.
    Call call = dispatch(&bare, name, {{"enabled", true}});
    ASSERT_EQ(call.replies->count(), 1u);
    EXPECT_EQ(call.replies->received[0].second, std::string("state not managed for field `state` on command `") + name +
                                                    "`. You must call `.manage()` before using this command");
  }
}

TEST_F(CommandsTest, AppExitAsksForCodeZero) {
  dispatch(&app, "app_exit");
  // The braces make a list of one element, the code 0. The test application only records the
  // request, so the test process keeps running.
  EXPECT_EQ(app.exit_codes, std::vector<int>{0});
}

TEST_F(CommandsTest, PendingLinkIsHandedOutOnce) {
  // Written straight into the state, in place of a link that arrives from outside. The first call
  // must empty it, and the second then answers null.
  app.state().get<zvk::deeplink::PendingLink>().path = "/playlist/42";
  Call first = dispatch(&app, "take_pending_link");
  Call second = dispatch(&app, "take_pending_link");
  EXPECT_EQ(first.replies->received.at(0).second, "/playlist/42");
  EXPECT_EQ(second.replies->received.at(0).second, nullptr);
}

TEST_F(CommandsTest, DiscordSetSendsEveryValueAsANewVersion) {
  auto& discord = app.state().get<zvk::discord::Discord>();
  // Later versions are compared with this one, so the test does not depend on the number a new
  // channel starts from.
  auto before = discord.channel.version();
  dispatch(&app, "discord_set", {{"enabled", false}});
  auto [off, v1] = discord.channel.borrow();
  EXPECT_EQ(v1, before + 1);
  EXPECT_FALSE(off.enabled);
  EXPECT_FALSE(off.presence.has_value());

  // The page's displayType and startMs must arrive as display_type and start_ms, and a negative
  // start is passed on as it is.
  Json presence = {{"title", "Song"}, {"artist", "Band"}, {"displayType", 1}, {"startMs", -5}};
  dispatch(&app, "discord_set", {{"enabled", true}, {"presence", presence}});
  dispatch(&app, "discord_set", {{"enabled", true}, {"presence", presence}});
  auto [on, v3] = discord.channel.borrow();
  // One update for switching off and two equal ones for switching on give before + 3. Dropping
  // repeated values would give before + 2.
  EXPECT_EQ(v3, before + 3);  // an equal value still counts
  ASSERT_TRUE(on.presence.has_value());
  EXPECT_EQ(on.presence->title, "Song");
  EXPECT_EQ(on.presence->display_type, 1);
  EXPECT_EQ(on.presence->start_ms, -5);

  // A refused presence changes nothing.
  dispatch(&app, "discord_set", {{"enabled", false}, {"presence", {{"title", "x"}}}});
  // That presence has a title but no artist. The refusal covers the whole call, so its enabled
  // value of false is not sent either.
  EXPECT_EQ(discord.channel.version(), before + 3);
}

// A read answers the page and also replaces the shared copy. The steps build on each other: the
// token loaded first has to disappear from the shared copy in the second step.
TEST_F(CommandsTest, SessionTokenGetFollowsTheStoreAndNeverFails) {
  store->stored = "abc";
  Call got = dispatch(&app, "session_token_get");
  EXPECT_EQ(got.replies->received.at(0), std::make_pair(true, Json("abc")));
  EXPECT_EQ(session_token(), "abc");

  // Deleted outside the program: null, and the shared copy is cleared.
  store->stored.reset();
  Call gone = dispatch(&app, "session_token_get");
  EXPECT_EQ(gone.replies->received.at(0), std::make_pair(true, Json(nullptr)));
  EXPECT_EQ(session_token(), std::nullopt);

  // A store that fails reads as no token.
  store->stored = "abc";
  // The store still holds "abc" behind this failure. The page gets a successful null and not the
  // error text, and the shared copy ends up empty.
  store->fail_with = "locked";
  Call failed = dispatch(&app, "session_token_get");
  EXPECT_EQ(failed.replies->received.at(0), std::make_pair(true, Json(nullptr)));
  EXPECT_EQ(session_token(), std::nullopt);
}

// The cases run in order against one store and one session. The first stores a token, so the
// second has something to remove; a missing token argument is then treated like null. For the
// empty string the store is told to remove, while the shared copy holds an empty string, which is
// not the same as nullopt.
TEST_F(CommandsTest, SessionTokenSetStoresOrRemoves) {
  struct Case {
    Json args;
    const char* store_call;
    std::optional<std::string> shared;
  } cases[] = {
      {{{"token", "tok"}}, "set tok", "tok"},
      {{{"token", nullptr}}, "remove", std::nullopt},
      {Json::object(), "remove", std::nullopt},
      {{{"token", ""}}, "remove", std::string()},  // empty stays empty until the next read
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.dump());
    // The store is shared by the cases, so its log is emptied first and the exact comparison below
    // sees one operation.
    store->calls.clear();
    Call call = dispatch(&app, "session_token_set", c.args);
    EXPECT_EQ(call.replies->received.at(0), std::make_pair(true, Json(nullptr)));
    EXPECT_EQ(store->calls, std::vector<std::string>{c.store_call});
    EXPECT_EQ(session_token(), c.shared);
  }
  // Removing twice succeeds both times.
  EXPECT_TRUE(dispatch(&app, "session_token_set", {{"token", nullptr}}).replies->received.at(0).first);
}

// The page is told of the failure in the store's own words, but the new token is already in the
// shared copy and is not rolled back.
TEST_F(CommandsTest, SessionTokenSetChangesTheSharedCopyEvenWhenTheStoreFails) {
  store->fail_with = "The keyring refused the write";
  Call call = dispatch(&app, "session_token_set", {{"token", "new"}});
  EXPECT_EQ(call.replies->received.at(0), std::make_pair(false, Json("The keyring refused the write")));
  EXPECT_EQ(session_token(), "new");
}

TEST_F(CommandsTest, ARefusedTokenArgumentTouchesNothing) {
  store->stored = "kept";
  // Brings "kept" into the shared copy, so the last check can tell an untouched token from an
  // empty one.
  dispatch(&app, "session_token_get");
  // Forgets the read just made; the log must then stay empty, since false is neither a string nor
  // null and is refused before the store is asked.
  store->calls.clear();
  dispatch(&app, "session_token_set", {{"token", false}});
  EXPECT_TRUE(store->calls.empty());
  EXPECT_EQ(session_token(), "kept");
}

// Covers a read that overlaps a write. The page still gets the value the read found, but that
// older value must not replace the token set in the meantime.
TEST_F(CommandsTest, AReadThatEndsAfterALaterSetKeepsTheNewerToken) {
  store->stored = "old";
  store->hold_reads = true;
  Call read = dispatch(&app, "session_token_get");
  // The answer is waiting in the fake's queue, so the read is still open when the write below is
  // made.
  EXPECT_FALSE(read.replied_inline);
  dispatch(&app, "session_token_set", {{"token", "new"}});
  // The read was answered by the store before the write reached it.
  store->stored = "old";
  // Ends the read. The fake looks up its token only now, and the write had changed it to "new",
  // which is why the line above puts "old" back first.
  store->held.front()();
  EXPECT_EQ(read.replies->received.at(0).second, "old");
  EXPECT_EQ(session_token(), "new");
}

TEST_F(CommandsTest, MediaPlayingIsPostedToTheMainThread) {
  for (bool playing : {true, false}) {
    // Starts from the opposite value, so the change is visible in both directions. The flag is
    // global to the process; the last pass leaves it false.
    zvk::media_playing_flag.store(!playing);
    Call call = dispatch(&app, "media_playing", {{"playing", playing}});
    EXPECT_TRUE(call.replied_inline);
    // The effect waits for the main loop.
    EXPECT_EQ(zvk::media_playing_flag.load(), !playing);
    // Runs the posted work on the test's own thread, in place of the main loop.
    app.drain();
    EXPECT_EQ(zvk::media_playing_flag.load(), playing);
  }
}

// The default build has no update key: both update commands answer through
// the dispatcher, and the process goes on.
TEST_F(CommandsTest, UpdateCommandsWithoutAKeyAnswer) {
  const Expect cases[] = {
      {"update_check", Json::object(), true, nullptr},
      {"update_install", Json::object(), false, "Обновления не настроены."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Call call = dispatch(&app, c.name, c.args);
    EXPECT_TRUE(call.handled);
    // Waits and does not demand an inline reply, so these commands are free to answer from another
    // thread.
    ASSERT_TRUE(call.replies->wait_first());
    EXPECT_EQ(call.replies->received[0].first, c.ok);
    EXPECT_EQ(call.replies->received[0].second, c.value);
  }
}

// Replies of commands whose success value comes as written text.
struct TextReplies {
  std::mutex mutex;
  std::condition_variable changed;
  std::optional<std::pair<bool, std::string>> received;

  Responder responder() {
    auto take = [this](bool ok, std::string text) {
      std::lock_guard lock(mutex);
      received.emplace(ok, std::move(text));
      changed.notify_all();
    };
    // The first callback takes replies given as values and the second takes success already
    // written as text. Only the first can report an error, and dump() puts quotes around an error
    // string.
    return Responder([take](bool ok, Json value) { take(ok, value.dump()); },
                     [take](std::string text) { take(true, std::move(text)); });
  }
  // Returns a copy made under the lock, or nullopt when nothing has come within 20 seconds.
  std::optional<std::pair<bool, std::string>> wait() {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(20), [&] { return received.has_value(); });
    return received;
  }
};

// The arguments as the page's message wrote them.
Call dispatch_text(zvk::App* app, std::string name, std::string args_text) {
  Call call;
  Invocation inv;
  inv.name = std::move(name);
  // Must come before the next line, which moves the text away.
  inv.args = Json::parse(args_text);
  inv.args_text = std::move(args_text);
  inv.app = app;
  inv.responder = call.replies->responder();
  call.handled = zvk::invoke_handler(inv);
  call.replied_inline = call.replies->count() > 0;
  return call;
}

// Covers what the parsed arguments alone cannot show: repeated fields and the order they were
// written in. With artist 2 written before title 1 the error speaks of integer 2; with the order
// turned round it speaks of integer 1. A presence may also be an array, title first and artist
// second, but then all nine places must be there.
TEST_F(CommandsTest, DiscordSetReadsThePresenceAsWritten) {
  struct Case {
    const char* args_text;
    const char* error;  // the reader's detail, or null when accepted
    const char* title;  // the title sent on success
  };
  const Case cases[] = {
      {R"({"enabled":true,"presence":{"title":"Song","artist":"Band"}})", nullptr, "Song"},
      {R"({"enabled":true,"presence":{"title":"Song","artist":"Band","title":"Other"}})", "duplicate field `title`",
       nullptr},
      {R"({"presence":{"artist":"Band","startMs":1,"title":"Song","startMs":2},"enabled":true})",
       "duplicate field `startMs`", nullptr},
      // Keys that are not fields may repeat, at any depth.
      {R"({"enabled":true,"presence":{"x":1,"title":"Song","x":{"y":1,"y":2},"artist":"Band"}})", nullptr, "Song"},
      // The first faulty field in the order written is the one named.
      {R"({"enabled":true,"presence":{"title":1,"artist":2}})", "invalid type: integer `1`, expected a string",
       nullptr},
      {R"({"enabled":true,"presence":{"artist":2,"title":1}})", "invalid type: integer `2`, expected a string",
       nullptr},
      {R"({"enabled":true,"presence":{"smallText":5,"cover":6,"title":"S","artist":"B"}})",
       "invalid type: integer `5`, expected a string", nullptr},
      {R"({"enabled":true,"presence":{"artist":"B"}})", "missing field `title`", nullptr},
      {R"({"enabled":true,"presence":["S","B",null,null,null,null,null,null,null]})", nullptr, "S"},
      {R"({"enabled":true,"presence":["S","B"]})", "invalid length 2, expected struct Presence with 9 elements",
       nullptr},
      {R"({"enabled":true,"presence":"x"})", "invalid type: string \"x\", expected struct Presence", nullptr},
  };
  auto& discord = app.state().get<zvk::discord::Discord>();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args_text);
    // Taken anew for each case, because accepted cases raise the version for those that follow.
    auto before = discord.channel.version();
    Call call = dispatch_text(&app, "discord_set", c.args_text);
    ASSERT_TRUE(call.replied_inline);
    const auto& [ok, value] = call.replies->received.at(0);
    if (c.error) {
      EXPECT_FALSE(ok);
      // The table holds only the detail; the prefix naming the argument and the command is the
      // same for each refusal.
      EXPECT_EQ(value, std::string("invalid args `presence` for command `discord_set`: ") + c.error);
      EXPECT_EQ(discord.channel.version(), before);
    } else {
      EXPECT_TRUE(ok) << value;
      auto [update, version] = discord.channel.borrow();
      // Stops here if no presence was sent, since the next line reads through the optional.
      ASSERT_TRUE(update.presence);
      EXPECT_EQ(update.presence->title, c.title);
    }
  }
}

// Compares the reply as text, byte for byte. Each job is written with its fields in a fixed order,
// while the keys inside track come out sorted, so "extra" moves ahead of "id" and "title".
TEST_F(CommandsTest, DownloadsJobsAnswersInTheStoredForm) {
  auto downloads = std::make_shared<zvk::downloads::Downloads>();
  // Filled in directly, without starting a download. The two jobs differ where the format has a
  // choice: one has an error and a fractional progress, the other has neither.
  downloads->core.data.jobs = {
      {"j1", Json::parse(R"({"title":"Song","id":"t1","extra":{"z":1,"a":[2,1]}})"), "failed", 37.5, 10, "boom"},
      {"j2", Json::parse(R"({"title":"Other","id":"t2"})"), "queued", 0.0, 0, std::nullopt},
  };
  ASSERT_TRUE(app.state().try_manage(downloads).ok());
  TextReplies replies;
  Invocation inv;
  inv.name = "downloads_jobs";
  inv.app = &app;
  // The text collector is needed here: compared as parsed values, 0.0 and 0 would be equal and the
  // order of keys would be lost.
  inv.responder = replies.responder();
  ASSERT_TRUE(zvk::invoke_handler(inv));
  auto reply = replies.wait();
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->first) << reply->second;
  // A progress of zero keeps its decimal as 0.0, while bytes is a plain integer. The second job
  // has no error, so that key is left out and not written as null.
  EXPECT_EQ(reply->second,
            R"([{"id":"j1","track":{"extra":{"a":[2,1],"z":1},"id":"t1","title":"Song"},"status":"failed",)"
            R"("progress":37.5,"bytes":10,"error":"boom"},)"
            R"({"id":"j2","track":{"id":"t2","title":"Other"},"status":"queued","progress":0.0,"bytes":0}])");
}

}  // namespace
