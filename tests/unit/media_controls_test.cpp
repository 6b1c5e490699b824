/*
 * The tests put a recording fake in place of the desktop's media controls and check what updates,
 * play-state changes and clears hand on to it. Direct calls act at once, while posted ones wait
 * until app.drain() runs the main thread's work, so the fake is read only after a drain. The
 * stored controls and the playing flag are global and outlive a test, which is why the fixture
 * resets both. Updates can carry an order number, drawn when their preparation starts, by which a
 * late one is recognised and dropped.
 */
#include <gtest/gtest.h>

#include "now_playing/media_controls.h"
#include "now_playing/taskbar.h"
#include "support/test_app.h"

namespace {

// Keeps each call in order so that a test can look at both the last one and the count. A display
// update is recorded even when display_ok makes it report failure.
struct FakeControls : zvk::MediaControls {
  struct Display {
    std::string title, artist;
    std::optional<std::string> artwork;
  };
  std::vector<Display> displays;
  std::vector<zvk::MediaPlaybackStatus> statuses;
  bool display_ok = true;
  bool set_display(const std::string& title, const std::string& artist,
                   const std::optional<std::string>& artwork) override {
    displays.push_back({title, artist, artwork});
    return display_ok;
  }
  bool set_status(zvk::MediaPlaybackStatus status) override {
    statuses.push_back(status);
    return true;
  }
};

class MediaBodies : public ::testing::Test {
 protected:
  void SetUp() override {
    auto owned = std::make_unique<FakeControls>();
    // The plain pointer is taken before the ownership moves into the store; it stays valid only
    // while this fake is the stored one.
    controls = owned.get();
    zvk::store_media_controls(std::move(owned));
    zvk::media_playing_flag = false;
  }
  void TearDown() override {
    zvk::store_media_controls(nullptr);
    zvk::media_playing_flag = false;
  }
  FakeControls* controls = nullptr;
};

TEST_F(MediaBodies, OnlyHttpsOrFileArtworkIsShown) {
  struct Case {
    std::optional<std::string> artwork;
    bool shown;
  };
  const Case cases[] = {
      {"https://img.example/cover.jpg", true},
      {"https://", true},
      {"http://img.example/cover.jpg", false},
      {"HTTPS://img.example/cover.jpg", false},
      {"https:/", false},
      {"file:///home/u/.local/share/ru.t7wen.zvk.desktop/music/a.cover", true},
      {"FILE:///etc/passwd", false},
      {"file:/x", false},
      {"", false},
      {std::nullopt, false},
  };
  for (const auto& c : cases) {
    zvk::media_controls_update({"T", "A", c.artwork, true});
    // A refused address costs only the picture: the update still reaches the controls, with the
    // artwork empty.
    ASSERT_FALSE(controls->displays.empty());
    const auto& shown = controls->displays.back().artwork;
    EXPECT_EQ(shown.has_value(), c.shown) << c.artwork.value_or("(none)");
    if (c.shown) EXPECT_EQ(*shown, *c.artwork);
  }
}

TEST_F(MediaBodies, StatusFollowsPlayingAndClearCloses) {
  zvk::media_controls_update({"Song", "", std::nullopt, false});
  EXPECT_EQ(controls->displays.back().title, "Song");
  EXPECT_EQ(controls->displays.back().artist, "");
  EXPECT_EQ(controls->statuses.back(), zvk::MediaPlaybackStatus::Paused);
  EXPECT_FALSE(zvk::media_playing_flag);

  zvk::test::TestApp app;
  zvk::media_controls_set_playing(app, true);
  EXPECT_EQ(controls->statuses.back(), zvk::MediaPlaybackStatus::Playing);
  EXPECT_TRUE(zvk::media_playing_flag);

  zvk::media_controls_clear();
  EXPECT_EQ(controls->statuses.back(), zvk::MediaPlaybackStatus::Closed);
  EXPECT_FALSE(zvk::media_playing_flag);
  // Neither the play state nor the clear sends a display, so the count is still the one from the
  // first update.
  EXPECT_EQ(controls->displays.size(), 1u);  // the display is kept
}

TEST_F(MediaBodies, FailedDisplayUpdateSkipsTheStatusButKeepsTheFlag) {
  // The status is sent only after the display was accepted, whereas the flag follows the page's
  // state regardless of the controls.
  controls->display_ok = false;
  zvk::media_controls_update({"Song", "Artist", std::nullopt, true});
  EXPECT_TRUE(controls->statuses.empty());
  EXPECT_TRUE(zvk::media_playing_flag);
}

TEST_F(MediaBodies, WithoutControlsTheFlagStillMoves) {
  // This gives up the fixture's fake, so the rest of the test looks at the flag and not at
  // `controls`.
  zvk::store_media_controls(nullptr);
  zvk::media_controls_update({"Song", "Artist", std::nullopt, true});
  EXPECT_TRUE(zvk::media_playing_flag);
  zvk::media_controls_clear();
  EXPECT_FALSE(zvk::media_playing_flag);
}

TEST_F(MediaBodies, CommandsPostAndAnswerAtOnceInOrder) {
  zvk::test::TestApp app;
  // The order number is left at its default in both updates, and such updates are all shown, in
  // the order they were posted.
  zvk::post_media_update(app, {"First", "A", std::nullopt, true});
  zvk::post_media_update(app, {"Second", "B", std::nullopt, true});
  std::optional<zvk::Json> reply;
  zvk::Invocation inv;
  inv.name = "media_clear";
  inv.app = &app;
  inv.responder = zvk::Responder([&](bool ok, zvk::Json value) {
    EXPECT_TRUE(ok);
    reply = value;
  });
  zvk::media_clear(inv);
  // The command answers before its work has run: the reply is there although nothing has been
  // drained.
  ASSERT_TRUE(reply);
  EXPECT_TRUE(reply->is_null());
  EXPECT_TRUE(controls->displays.empty());  // nothing has run on the main thread yet
  app.drain();
  ASSERT_EQ(controls->displays.size(), 2u);
  EXPECT_EQ(controls->displays[0].title, "First");
  EXPECT_EQ(controls->displays[1].title, "Second");
  EXPECT_EQ(controls->statuses.back(), zvk::MediaPlaybackStatus::Closed);
}

TEST_F(MediaBodies, AnUpdateOlderThanTheOneShownOrAClearIsDropped) {
  zvk::test::TestApp app;
  // A stored cover is still looked up when the next track's update comes.
  auto looked_up = zvk::next_media_update_order();
  zvk::post_media_update(app, {"Newer", "B", std::nullopt, true, zvk::next_media_update_order()});
  // This one is posted last but its number was drawn first, so it counts as older than the update
  // already shown.
  zvk::post_media_update(app, {"Older", "A", "file:///music/a.cover", true, looked_up});
  app.drain();
  ASSERT_EQ(controls->displays.size(), 1u);
  EXPECT_EQ(controls->displays[0].title, "Newer");

  looked_up = zvk::next_media_update_order();
  zvk::Invocation inv;
  inv.name = "media_clear";
  inv.app = &app;
  inv.responder = zvk::Responder([](bool ok, zvk::Json) { EXPECT_TRUE(ok); });
  // A clear outdates every number drawn before it. Without that, a cover lookup still under way
  // would bring the closed track back.
  zvk::media_clear(inv);
  zvk::post_media_update(app, {"Older", "A", "file:///music/a.cover", true, looked_up});
  app.drain();
  EXPECT_EQ(controls->displays.size(), 1u);
  EXPECT_EQ(controls->statuses.back(), zvk::MediaPlaybackStatus::Closed);

  // The page's next update shows again.
  zvk::post_media_update(app, {"Next", "C", std::nullopt, true, zvk::next_media_update_order()});
  app.drain();
  EXPECT_EQ(controls->displays.back().title, "Next");
}

}  // namespace
