// The presence task against a Discord client of our own on a Unix socket.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <future>

#include "now_playing/discord/connection.h"
#include "now_playing/discord/ipc.h"
#include "support/child_checks.h"
#include "support/discord_peer.h"

namespace {

using namespace std::chrono_literals;
using zvk::Json;
using zvk::discord::DiscordUpdate;
using zvk::discord::Presence;

constexpr const char* kAppId = "1234567890123456789";

Presence track(std::string title) {
  Presence p;
  p.title = std::move(title);
  p.artist = "Artist";
  return p;
}

class PresenceTask : public ::testing::Test {
 protected:
  void start(std::string app_id = kAppId) {
    zvk::discord::PresenceTaskOptions options;
    options.application_id = std::move(app_id);
    options.clock = &clock;
    options.stop = &stop;
    options.candidates = [this] { return dir.candidates(); };
    zvk::discord::spawn_discord_presence(app, state, std::move(options), [this] { finished.set_value(); });
    started = true;
  }
  void TearDown() override {
    if (!started) return;
    stop.cancel();
    ASSERT_EQ(finished.get_future().wait_for(std::chrono::milliseconds(zvk::test::kPatienceMs)),
              std::future_status::ready);
  }
  std::vector<Json> statuses() { return app.payloads("zvk:discord-status"); }
  void enable(std::optional<Presence> presence) { state.channel.send(DiscordUpdate{true, std::move(presence)}); }

  // Connects, checks the handshake and answers READY.
  void connect(zvk::test::DiscordPeer& peer) {
    ASSERT_TRUE(peer.accept());
    auto hello = peer.read_frame();
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->op, 0u);
    EXPECT_EQ(hello->body, R"({"client_id":"1234567890123456789","v":1})");
    peer.send_ready();
    ASSERT_TRUE(app.wait_last("zvk:discord-status", "connected"));
  }
  // A ping answered next proves that nothing else was sent before it.
  void expect_nothing_sent_before_pong(zvk::test::DiscordPeer& peer) {
    peer.write_frame(3, R"({"n":7})");
    auto pong = peer.read_frame();
    ASSERT_TRUE(pong);
    EXPECT_EQ(pong->op, 4u);
    EXPECT_EQ(pong->body, R"({"n":7})");
  }

  zvk::test::TempRuntimeDir dir;
  zvk::test::ManualClock clock;
  zvk::test::EventApp app;
  zvk::discord::Discord state;
  zvk::discord::StopSignal stop;
  std::promise<void> finished;
  bool started = false;
};

TEST_F(PresenceTask, HandshakeReadyThenTheActivity) {
  zvk::test::DiscordPeer peer(dir.socket(0));
  enable(track("Song"));
  start();
  connect(peer);
  Json request = peer.read_request();
  EXPECT_EQ(request["cmd"], "SET_ACTIVITY");
  EXPECT_EQ(request["args"]["pid"], static_cast<std::uint32_t>(getpid()));
  EXPECT_EQ(request["args"]["activity"]["details"], "Song");
  EXPECT_EQ(request["args"]["activity"]["state"], "Artist");
  EXPECT_EQ(statuses(), (std::vector<Json>{"connecting", "connected"}));
}

TEST_F(PresenceTask, StartsDisabledWithoutAnEvent) {
  start();
  zvk::test::DiscordPeer peer(dir.socket(0));
  enable(std::nullopt);
  ASSERT_TRUE(app.wait_last("zvk:discord-status", "connecting"));
  // The initial value: "disabled" was already the word, so no event for it.
  EXPECT_EQ(statuses().front(), "connecting");
}

TEST_F(PresenceTask, AnIdThatIsNotDigitsIsUnconfigured) {
  enable(track("Song"));
  start("12345678901234567a9");
  ASSERT_TRUE(app.wait_last("zvk:discord-status", "unconfigured"));
  state.channel.send(DiscordUpdate{false, std::nullopt});
  ASSERT_TRUE(app.wait_last("zvk:discord-status", "disabled"));
  EXPECT_EQ(statuses(), (std::vector<Json>{"unconfigured", "disabled"}));
}

TEST_F(PresenceTask, EmptyIdIsUnconfigured) {
  enable(track("Song"));
  start("");
  ASSERT_TRUE(app.wait_last("zvk:discord-status", "unconfigured"));
}

TEST_F(PresenceTask, NoReadyWithinFiveSecondsEndsTheConnection) {
  zvk::test::DiscordPeer peer(dir.socket(0));
  enable(track("Song"));
  start();
  ASSERT_TRUE(peer.accept());
  ASSERT_TRUE(peer.read_frame());
  EXPECT_EQ(clock.pending_sleep(), 5s);
  // A frame that is not READY changes nothing.
  peer.write_frame(1, R"({"evt":"ERROR"})");
  clock.advance(5s);
  EXPECT_TRUE(peer.sees_end());
  EXPECT_EQ(clock.pending_sleep(), 3s);
  clock.advance(3s);
  ASSERT_TRUE(peer.accept());  // tried again
  EXPECT_EQ(statuses(), (std::vector<Json>{"connecting"}));
}

TEST_F(PresenceTask, CloseDuringHandshakeRetriesAfterThreeSeconds) {
  zvk::test::DiscordPeer peer(dir.socket(0));
  enable(track("Song"));
  start();
  ASSERT_TRUE(peer.accept());
  ASSERT_TRUE(peer.read_frame());
  peer.write_frame(2, R"({"code":4000,"message":"Invalid Client ID"})");
  EXPECT_TRUE(peer.sees_end());
  EXPECT_EQ(clock.pending_sleep(), 3s);
  clock.advance(3s);
  ASSERT_TRUE(peer.accept());
  EXPECT_EQ(statuses(), (std::vector<Json>{"connecting"}));
}

TEST_F(PresenceTask, PingsAreAnsweredWithTheSameJson) {
  zvk::test::DiscordPeer peer(dir.socket(0));
  enable(track("Song"));
  start();
  connect(peer);
  peer.read_request();
  peer.write_frame(3, R"({"x": 1})");
  auto pong = peer.read_frame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->op, 4u);
  EXPECT_EQ(pong->body, R"({"x":1})");
  peer.write_frame(3, "not json {");
  pong = peer.read_frame();
  ASSERT_TRUE(pong);
  EXPECT_EQ(pong->op, 4u);
  EXPECT_EQ(pong->body, "null");
}

TEST_F(PresenceTask, FrameOfExactlyTheLimitIsReadButOneByteMoreEndsTheConnection) {
  zvk::test::DiscordPeer peer(dir.socket(0));
  enable(track("Song"));
  start();
  connect(peer);
  peer.read_request();
  peer.write_frame(1, std::string(1'048'576, 'x'));
  expect_nothing_sent_before_pong(peer);  // still connected and reading

  std::string header = {1, 0, 0, 0, 0x01, 0x00, 0x10, 0x00};  // 1,048,577 bytes announced
  peer.write_raw(header);
  EXPECT_TRUE(peer.sees_end());
  EXPECT_EQ(clock.pending_sleep(), 3s);
  // "connected" holds during the pause; the next cycle says "connecting".
  EXPECT_EQ(statuses().back(), "connected");
  clock.advance(3s);
  ASSERT_TRUE(app.wait_last("zvk:discord-status", "connecting"));
}

TEST_F(PresenceTask, FourRequestsPerTwentySecondsAndTheLatestWaits) {
  zvk::test::DiscordPeer peer(dir.socket(0));
  enable(track("P1"));
  start();
  connect(peer);
  EXPECT_EQ(peer.read_request()["args"]["activity"]["details"], "P1");
  for (const char* title : {"P2", "P3", "P4"}) {
    enable(track(title));
    EXPECT_EQ(peer.read_request()["args"]["activity"]["details"], title);
  }
  clock.advance(5s);
  auto seen = clock.registrations();
  enable(track("P5"));
  EXPECT_EQ(clock.pending_sleep_after(seen), 15s);  // until the first request is 20 s old
  EXPECT_TRUE(peer.nothing_pending());
  seen = clock.registrations();
  enable(track("P6"));
  EXPECT_EQ(clock.pending_sleep_after(seen), 15s);
  clock.advance(15s);
  EXPECT_EQ(peer.read_request()["args"]["activity"]["details"], "P6");
  expect_nothing_sent_before_pong(peer);
}

TEST_F(PresenceTask, EqualPresencesAreNotSentAgain) {
  zvk::test::DiscordPeer peer(dir.socket(0));
  enable(track("Song"));
  start();
  connect(peer);
  peer.read_request();
  enable(track("Song"));
  expect_nothing_sent_before_pong(peer);
  enable(std::nullopt);
  EXPECT_TRUE(peer.read_request()["args"]["activity"].is_null());
  enable(std::nullopt);
  expect_nothing_sent_before_pong(peer);
}

TEST_F(PresenceTask, DisablingClearsTheActivityAndClosesWithoutPause) {
  zvk::test::DiscordPeer peer(dir.socket(0));
  enable(track("Song"));
  start();
  connect(peer);
  peer.read_request();
  state.channel.send(DiscordUpdate{false, track("Song")});
  Json request = peer.read_request();
  EXPECT_EQ(request["cmd"], "SET_ACTIVITY");
  EXPECT_TRUE(request["args"]["activity"].is_null());
  EXPECT_TRUE(peer.sees_end());
  ASSERT_TRUE(app.wait_last("zvk:discord-status", "disabled"));
  EXPECT_EQ(statuses(), (std::vector<Json>{"connecting", "connected", "disabled"}));
  // Switching on again connects at once, with no pause in between.
  enable(track("Again"));
  connect(peer);
  EXPECT_EQ(peer.read_request()["args"]["activity"]["details"], "Again");
}

// Once the program quits, presence sends nothing more: the task ends and
// closes the connection, and the client clears the activity itself. A death
// test, as the runtime stays closed.
TEST_F(PresenceTask, AfterTheQuitNothingIsSentAndTheConnectionCloses) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        zvk::test::DiscordPeer peer(dir.socket(0));
        enable(track("Song"));
        start();
        connect(peer);
        peer.read_request();
        zvk::rt::close();
        enable(track("Other"));
        zvk::test::ChildChecks check;
        check(peer.sees_end(), "the connection closes with no frame before its end");
        check(finished.get_future().wait_for(std::chrono::milliseconds(zvk::test::kPatienceMs)) ==
                  std::future_status::ready,
              "the task has ended");
        check.finish();
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(PresenceTask, BackOffDoublesUpToThirtySeconds) {
  enable(track("Song"));
  start();
  ASSERT_TRUE(app.wait_last("zvk:discord-status", "connecting"));
  std::vector<std::chrono::seconds> pauses;
  for (int i = 0; i < 6; ++i) {
    auto pause = clock.pending_sleep();
    pauses.push_back(std::chrono::duration_cast<std::chrono::seconds>(pause));
    clock.advance(pause);
  }
  EXPECT_EQ(pauses, (std::vector<std::chrono::seconds>{3s, 6s, 12s, 24s, 30s, 30s}));
  EXPECT_EQ(statuses(), (std::vector<Json>{"connecting"}));
}

TEST_F(PresenceTask, AfterTheClientQuitsThePausesRestartAtThreeThenSix) {
  auto peer = std::make_unique<zvk::test::DiscordPeer>(dir.socket(0));
  enable(track("Song"));
  start();
  connect(*peer);
  peer->read_request();
  peer.reset();  // the client quits
  std::vector<std::chrono::seconds> pauses;
  for (int i = 0; i < 4; ++i) {
    auto pause = clock.pending_sleep();
    pauses.push_back(std::chrono::duration_cast<std::chrono::seconds>(pause));
    if (i == 0) EXPECT_EQ(statuses().back(), "connected");
    clock.advance(pause);
  }
  EXPECT_EQ(pauses, (std::vector<std::chrono::seconds>{3s, 6s, 12s, 24s}));
  EXPECT_EQ(statuses(), (std::vector<Json>{"connecting", "connected", "connecting"}));
}

TEST_F(PresenceTask, ASocketOfAnotherUserIsSkipped) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  ::chmod(dir.path().c_str(), 0777);
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  pid_t child = ::fork();
  if (child == 0) {
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(1);
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::string path = dir.socket(0);
    std::strncpy(addr.sun_path, path.c_str(), sizeof addr.sun_path - 1);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 4) != 0) ::_exit(1);
    ::chmod(path.c_str(), 0777);
    (void)!::write(ready[1], "r", 1);
    for (;;) {
      int c = ::accept(fd, nullptr, nullptr);
      if (c >= 0) {
        char buf[256];
        if (::read(c, buf, sizeof buf) > 0) (void)!::write(ready[1], "x", 1);  // must never happen
      }
    }
  }
  char c = 0;
  ASSERT_EQ(::read(ready[0], &c, 1), 1);
  ASSERT_EQ(c, 'r');
  zvk::test::DiscordPeer own(dir.socket(1));
  enable(track("Song"));
  start();
  connect(own);
  pollfd p{ready[0], POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 0) << "the other user's socket received data";
  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
}

}  // namespace
