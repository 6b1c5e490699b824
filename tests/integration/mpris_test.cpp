// The media controls as a real MPRIS player on a private session bus,
// driven and read by playerctl.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>

#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

#include "now_playing/media_controls.h"
#include "platform/linux/mpris.h"
#include "support/test_app.h"

namespace {

// Collects the command's standard output up to end of file and strips only the trailing line ends,
// so line breaks inside the text survive. The exit status is ignored: a failed popen and a command
// that prints nothing both give an empty string.
std::string run(const std::string& command) {
  std::string out;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
    ::pclose(pipe);
  }
  while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
  return out;
}

// Records "zvk:media" words and lets the test wait for them.
class MediaEvents : public zvk::test::TestApp {
 public:
  void emit(std::string_view name, const zvk::Json& payload) override {
    {
      // The lock covers only the append, so a waiter woken by the notify below can take the mutex
      // at once. The payload is read as a string for "zvk:media" alone; other events may carry
      // other shapes.
      std::lock_guard lock(mutex_);
      if (name == "zvk:media") words_.push_back(payload.get<std::string>());
    }
    changed_.notify_all();
  }
  // Hands out words in arrival order, each once, by moving taken_ forward. A word that came before
  // the call is returned at once; after ten seconds without one the result is empty, which
  // compares unequal to every expected word.
  std::optional<std::string> next_word() {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, std::chrono::seconds(10), [&] { return taken_ < words_.size(); })) return {};
    return words_[taken_++];
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> words_;
  std::size_t taken_ = 0;
};

// The same object serves all tests of the process, so its word list and taken_ carry over: a word
// one test leaves unread would be the first one the next test gets.
MediaEvents& media_events() {
  static auto* app = new MediaEvents;  // the handle cell is written once per process
  return *app;
}

// A private session bus and a thread that plays the program's main loop.
class MprisSession : public ::testing::Test {
 protected:
  void SetUp() override {
    // The two print options put the address on the first line and the process id on the second,
    // which is why the output is split at the first newline.
    std::string started = run("dbus-daemon --session --fork --print-address=1 --print-pid=1");
    auto newline = started.find('\n');
    ASSERT_NE(newline, std::string::npos) << started;
    address_ = started.substr(0, newline);
    daemon_pid_ = std::stoi(started.substr(newline + 1));
    zvk::global_app_handle().set(&media_events());
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    // GDBus delivers callbacks to the thread-default context of the thread that registered them.
    // Pushing context_ here, and creating the connection and player through on_loop, makes their
    // callbacks run on this thread.
    loop_thread_ = std::thread([this] {
      g_main_context_push_thread_default(context_);
      g_main_loop_run(loop_);
      g_main_context_pop_thread_default(context_);
    });
    on_loop([this] {
      GError* error = nullptr;
      // A connection of the test's own is opened to the private daemon's address. The message bus
      // flag makes GDBus say hello to the daemon, without which the connection has no unique name
      // and can't own a player name.
      connection_ =
          g_dbus_connection_new_for_address_sync(address_.c_str(),
                                                 GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                      G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                 nullptr, nullptr, &error);
      ASSERT_TRUE(connection_) << (error ? error->message : "");
      auto player = zvk::platform::MprisPlayer::create(connection_, {},
                                                       [](std::string_view word) { zvk::emit_media_action(word); });
      ASSERT_TRUE(player) << player.error_text();
      zvk::store_media_controls(std::move(player.value()));
    });
    // The name is asked for asynchronously; wait until playerctl sees it.
    for (int i = 0; i < 100 && playerctl("-l").empty(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  // The order matters: the player goes while its connection is still open, and both go while the
  // loop still runs, because on_loop waits for it. The loop and context are released only after
  // the thread has been joined.
  void TearDown() override {
    on_loop([this] {
      zvk::store_media_controls(nullptr);
      // Null when connecting failed in SetUp.
      if (connection_) {
        g_dbus_connection_close_sync(connection_, nullptr, nullptr);
        g_object_unref(connection_);
      }
    });
    // The finished on_loop call above proves the loop is already running. A quit sent before
    // g_main_loop_run starts would be lost, and the join would then never return.
    g_main_loop_quit(loop_);
    loop_thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
    if (daemon_pid_ > 0) ::kill(daemon_pid_, SIGTERM);
  }

  // Runs on the loop thread and waits for it.
  void on_loop(std::function<void()> fn) {
    // Lives on the caller's stack and is passed by address, so on_loop must not return before the
    // loop thread has finished with fn. The wait on the future at the end ensures that.
    struct Job {
      std::function<void()> fn;
      std::promise<void> done;
    } job{std::move(fn), {}};
    auto done = job.done.get_future();
    // The test thread neither owns context_ nor has it as its default, so the call is queued for
    // the loop thread instead of running here.
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
          auto* j = static_cast<Job*>(data);
          j->fn();
          j->done.set_value();
          // Removes the source after one run; kept, it would call into a Job that no longer
          // exists.
          return G_SOURCE_REMOVE;
        },
        &job);
    done.wait();
  }

  // Points one playerctl call at the private bus through its environment. Error text is discarded,
  // so "no player" reads as an empty string, which the wait in SetUp takes as "not yet".
  std::string playerctl(const std::string& args) {
    return run("DBUS_SESSION_BUS_ADDRESS='" + address_ + "' playerctl " + args + " 2>/dev/null");
  }

  std::string address_;
  // Zero means no daemon was started. TearDown checks for it because kill with pid 0 would signal
  // the test's own process group.
  int daemon_pid_ = 0;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::thread loop_thread_;
  GDBusConnection* connection_ = nullptr;
};

TEST_F(MprisSession, OnePlayerWithIdentityTitleArtistAndStatus) {
  EXPECT_EQ(playerctl("-l"), "zvk");
  EXPECT_EQ(playerctl("-p zvk status"), "Stopped");
  // The values are title, artist, artwork address and whether it is playing; a fifth, used further
  // down, orders the updates.
  on_loop([] { zvk::media_controls_update({"Песня", "Исполнитель", "https://img.example/c.jpg", true}); });
  EXPECT_EQ(playerctl("-p zvk metadata --format '{{title}}|{{artist}}|{{mpris:artUrl}}'"),
            "Песня|Исполнитель|https://img.example/c.jpg");
  EXPECT_EQ(playerctl("-p zvk status"), "Playing");

  zvk::test::TestApp app;
  on_loop([&] { zvk::media_controls_set_playing(app, false); });
  EXPECT_EQ(playerctl("-p zvk status"), "Paused");
  on_loop([] { zvk::media_controls_clear(); });
  EXPECT_EQ(playerctl("-p zvk status"), "Stopped");
  // Read on the test thread, but only after on_loop has waited for the clear, so the change is
  // visible here.
  EXPECT_FALSE(zvk::media_playing_flag);
  // A cleared player names no track, artwork included; the next track has none of the last one's.
  EXPECT_EQ(playerctl("-p zvk metadata --format '{{title}}|{{artist}}|{{mpris:artUrl}}'"), "");
  on_loop([] { zvk::media_controls_update({"Другая", "Кто-то", std::nullopt, false}); });
  EXPECT_EQ(playerctl("-p zvk metadata --format '{{title}}|{{artist}}|{{mpris:artUrl}}'"), "Другая|Кто-то|");

  std::string root =
      "--dest org.mpris.MediaPlayer2.zvk --object-path /org/mpris/MediaPlayer2 --method "
      "org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2 ";
  // gdbus prints the reply as a tuple holding a variant, hence the brackets and the trailing comma
  // in the expected text.
  EXPECT_EQ(run("DBUS_SESSION_BUS_ADDRESS='" + address_ + "' gdbus call --session " + root + "Identity"), "(<'ZVK'>,)");
  EXPECT_EQ(run("DBUS_SESSION_BUS_ADDRESS='" + address_ + "' gdbus call --session " + root + "DesktopEntry"),
            "(<'ru.t7wen.zvk.desktop'>,)");
}

TEST_F(MprisSession, ArtworkOnlyOverHttpsOrAFileAndNeverTheLastTracks) {
  on_loop([] { zvk::media_controls_update({"A", "B", "http://img.example/plain.jpg", true}); });
  EXPECT_EQ(playerctl("-p zvk metadata --format '{{title}}|{{mpris:artUrl}}'"), "A|");
  on_loop([] { zvk::media_controls_update({"A", "B", "https://img.example/one.jpg", true}); });
  on_loop([] { zvk::media_controls_update({"C", "D", std::nullopt, false}); });
  EXPECT_EQ(playerctl("-p zvk metadata --format '{{title}}|{{artist}}|{{mpris:artUrl}}'"), "C|D|");
  on_loop([] { zvk::media_controls_update({"E", "F", "https://img.example/one.jpg", false}); });
  // Title and artist repeat the update before, and only the artwork differs. The capital scheme
  // isn't accepted, and the earlier one.jpg must go too, leaving "E|".
  on_loop([] { zvk::media_controls_update({"E", "F", "HTTPS://img.example/caps.jpg", false}); });
  EXPECT_EQ(playerctl("-p zvk metadata --format '{{title}}|{{mpris:artUrl}}'"), "E|");
  on_loop([] { zvk::media_controls_update({"G", "H", "file:///music/c.cover", false}); });
  EXPECT_EQ(playerctl("-p zvk metadata --format '{{title}}|{{mpris:artUrl}}'"), "G|file:///music/c.cover");
  // An update the page sent before one already shown (a stored cover looked up meanwhile) is dropped.
  on_loop([] { zvk::media_controls_update({"I", "J", std::nullopt, false, 1000}); });
  // 999 is below the 1000 already shown, so the whole update is dropped, title included, and "I"
  // stays.
  on_loop([] { zvk::media_controls_update({"Old", "K", "file:///music/old.cover", false, 999}); });
  EXPECT_EQ(playerctl("-p zvk metadata --format '{{title}}|{{mpris:artUrl}}'"), "I|");
}

TEST_F(MprisSession, ClientCommandsBecomePageWords) {
  // Clients send nothing while there is no track to act on.
  on_loop([] { zvk::media_controls_update({"Песня", "Исполнитель", std::nullopt, true}); });
  // Pairs a playerctl command with the word the page receives; they differ for play-pause, which
  // becomes "toggle", and previous, which becomes "prev".
  struct Case {
    const char* command;
    const char* word;
  };
  const Case cases[] = {
      {"next", "next"}, {"play-pause", "toggle"}, {"previous", "prev"}, {"play", "play"}, {"pause", "pause"},
  };
  for (const auto& c : cases) {
    playerctl(std::string("-p zvk ") + c.command);
    EXPECT_EQ(media_events().next_word(), c.word) << c.command;
  }
  // Stop and seeking send nothing: the next word is the one after them.
  playerctl("-p zvk stop");
  playerctl("-p zvk position 10");
  // Words queue in order, so a word sent by stop or position would come out here in place of
  // "next". That shows their silence without sitting through the ten second timeout.
  playerctl("-p zvk next");
  EXPECT_EQ(media_events().next_word(), "next");
}

TEST_F(MprisSession, NothingToPlayWithoutATrack) {
  std::string get =
      "DBUS_SESSION_BUS_ADDRESS='" + address_ +
      "' gdbus call --session --dest org.mpris.MediaPlayer2.zvk --object-path /org/mpris/MediaPlayer2 --method "
      "org.freedesktop.DBus.Properties.Get org.mpris.MediaPlayer2.Player ";
  // Joins the four replies without separators, since run strips each line end. One comparison then
  // covers all four properties.
  auto flags = [&] {
    std::string all;
    for (const char* name : {"CanPlay", "CanPause", "CanGoNext", "CanGoPrevious"}) all += run(get + name);
    return all;
  };
  const std::string none = "(<false>,)(<false>,)(<false>,)(<false>,)";
  const std::string all = "(<true>,)(<true>,)(<true>,)(<true>,)";
  EXPECT_EQ(flags(), none);
  // The track is not playing, yet CanPause is expected true as well: the flags follow the presence
  // of a track, not its playback state.
  on_loop([] { zvk::media_controls_update({"Песня", "Исполнитель", std::nullopt, false}); });
  EXPECT_EQ(flags(), all);
  EXPECT_EQ(run(get + "CanControl"), "(<true>,)");
  on_loop([] { zvk::media_controls_clear(); });
  EXPECT_EQ(flags(), none);
}

// Position as playerctl reads it, in seconds.
double position_of(const std::string& text) { return text.empty() ? -1 : std::stod(text); }

TEST_F(MprisSession, PositionMovesOnWhilePlayingAndJumpsAreSignalled) {
  // The subscription is made on the loop thread, so the signal handler appends there while the
  // test thread reads; this mutex guards seeked between them.
  std::mutex mutex;
  std::condition_variable signalled;
  std::vector<gint64> seeked;
  GDBusConnection* client = nullptr;
  guint subscription = 0;
  on_loop([&] {
    client =
        g_dbus_connection_new_for_address_sync(address_.c_str(),
                                               GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                    G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                               nullptr, nullptr, nullptr);
    ASSERT_TRUE(client);
    subscription = g_dbus_connection_signal_subscribe(
        client, nullptr, "org.mpris.MediaPlayer2.Player", "Seeked", "/org/mpris/MediaPlayer2", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           gpointer data) {
          // The pair is allocated for the subscription and deleted by its destroy callback. It
          // points at locals of the test, so the test has to unsubscribe before it ends.
          auto* self = static_cast<std::pair<std::mutex*, std::vector<gint64>*>*>(data);
          gint64 at = 0;
          g_variant_get(parameters, "(x)", &at);
          std::lock_guard lock(*self->first);
          self->second->push_back(at);
        },
        new std::pair<std::mutex*, std::vector<gint64>*>(&mutex, &seeked),
        [](gpointer data) { delete static_cast<std::pair<std::mutex*, std::vector<gint64>*>*>(data); });
  });
  // Polls for up to about five seconds and returns a copy of every signal so far, not just count
  // of them. Extra signals therefore break the comparison, and a timeout shows what did arrive.
  auto seen = [&](std::size_t count) {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(mutex);
        if (seeked.size() >= count) return seeked;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(25));
    }
    std::lock_guard lock(mutex);
    return seeked;
  };

  on_loop([] { zvk::media_controls_update({"Песня", "Исполнитель", std::nullopt, true}); });
  on_loop([] { zvk::media_controls_set_position(30); });
  double first = position_of(playerctl("-p zvk position"));
  EXPECT_GE(first, 30);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  double later = position_of(playerctl("-p zvk position"));
  EXPECT_GT(later, first);
  // A report the clock explains is no jump; a seek is.
  on_loop([&] { zvk::media_controls_set_position(later); });
  on_loop([] { zvk::media_controls_set_position(100); });
  // Seeked carries microseconds, so 30 seconds is 30'000'000. Had the report of later counted as a
  // jump, its value would stand between these two.
  EXPECT_EQ(seen(2), (std::vector<gint64>{30'000'000, 100'000'000}));

  // Paused, the position stands.
  zvk::test::TestApp app;
  on_loop([&] { zvk::media_controls_set_playing(app, false); });
  double paused = position_of(playerctl("-p zvk position"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Exact equality is intended: a stopped clock must print the same text twice.
  EXPECT_EQ(position_of(playerctl("-p zvk position")), paused);
  // The next signal is the next jump's: pausing sent none.
  on_loop([] { zvk::media_controls_set_position(5); });
  EXPECT_EQ(seen(3), (std::vector<gint64>{30'000'000, 100'000'000, 5'000'000}));

  on_loop([&] {
    g_dbus_connection_signal_unsubscribe(client, subscription);
    g_object_unref(client);
  });
}

TEST_F(MprisSession, ASecondPlayerTakesAnInstanceName) {
  std::unique_ptr<zvk::platform::MprisPlayer> second;
  GDBusConnection* other = nullptr;
  on_loop([&] {
    // The second player needs a connection of its own, because the bus tracks name ownership per
    // connection and the fixture's already holds "zvk".
    other = g_dbus_connection_new_for_address_sync(address_.c_str(),
                                                   GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                   nullptr, nullptr, nullptr);
    auto made = zvk::platform::MprisPlayer::create(other, {}, {});
    ASSERT_TRUE(made);
    second = std::move(made.value());
  });
  // playerctl lists one name per line. Both players live in this process, so the suffix is the
  // test's own pid: with pid 4242 the second line is "zvk.instance4242".
  std::string expected = "zvk\nzvk.instance" + std::to_string(getpid());
  std::string listed;
  for (int i = 0; i < 100 && (listed = playerctl("-l")) != expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  EXPECT_EQ(listed, expected);
  on_loop([&] {
    // Destroyed on the loop thread where it was made, and before the test gives up its reference
    // to the connection.
    second.reset();
    g_object_unref(other);
  });
}

}  // namespace
