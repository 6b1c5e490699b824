/*
 * Tests the taskbar's media buttons without a real taskbar. Icon drawing, the triangle test,
 * button records and message routing are called directly and compared with values worked out by
 * hand. Creating the buttons and switching the toggle go through a fake surface that records what
 * it is given. Those tests share process-wide state, namely the stored button bar, the media
 * controls and the playing flag, so their fixture resets it around each one. The last test follows
 * an action word to the app as an event.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "now_playing/media_controls.h"
#include "now_playing/taskbar.h"

namespace {

using zvk::taskbar::MediaIconKind;
using zvk::taskbar::ThumbBarRoute;

TEST(MediaIcon, PixelsAtGlyphEdges) {
  struct Case {
    MediaIconKind kind;
    int x, y;
    // Sixteen samples, four by four, decide a pixel, and the value is samples * 255 / 16 rounded
    // down: 5 give 79, 6 give 95, 8 give 127, 11 give 175 and 16 give 255.
    std::uint8_t alpha;
  };
  // Expected coverage worked out with exact fractions: samples lie at
  // 1/8, 3/8, 5/8 and 7/8 of a pixel, and edges count as inside.
  const Case cases[] = {
      {MediaIconKind::Pause, 8, 16, 255},  // samples 8.125 to 8.875, all in the left bar
      {MediaIconKind::Pause, 7, 16, 0},   {MediaIconKind::Pause, 13, 16, 0},  // the bar ends exactly at 13
      {MediaIconKind::Pause, 8, 6, 0},                                        // above the band
      {MediaIconKind::Pause, 8, 25, 0},                                       // below the band
      {MediaIconKind::Prev, 10, 16, 127},                                     // half of the bar up to 10.5: 8 samples
      {MediaIconKind::Prev, 11, 16, 0},   {MediaIconKind::Prev, 12, 16, 79},  // the triangle's tip: 5 samples
      {MediaIconKind::Prev, 24, 7, 175},                                      // corner: 11 samples
      {MediaIconKind::Next, 21, 16, 127}, {MediaIconKind::Next, 19, 16, 79},
      {MediaIconKind::Next, 20, 15, 0},   {MediaIconKind::Play, 11, 16, 255},
      {MediaIconKind::Play, 10, 16, 0},   {MediaIconKind::Play, 24, 16, 95},  // tip of the triangle: 6 samples
      {MediaIconKind::Play, 24, 15, 95},  {MediaIconKind::Play, 11, 6, 175},
      {MediaIconKind::Play, 11, 5, 0},
  };
  // Next is expected to mirror Prev, with x becoming 31 - x: its pixels 21 and 19 have the values
  // of Prev's 10 and 12.
  for (const auto& c : cases) {
    auto icon = zvk::taskbar::draw_media_icon(c.kind);
    EXPECT_EQ(icon.alpha(c.x, c.y), c.alpha) << "kind " << int(c.kind) << " at " << c.x << "," << c.y;
  }
}

TEST(MediaIcon, WhitePremultipliedAndTransparentCorner) {
  // Sum of all alphas of each icon, computed independently.
  const std::uint64_t sums[] = {45938, 35810, 45900, 45938};
  for (int k = 0; k < 4; ++k) {
    auto icon = zvk::taskbar::draw_media_icon(static_cast<MediaIconKind>(k));
    EXPECT_EQ(icon.pixels[0], 0u);
    std::uint64_t sum = 0;
    for (std::uint32_t px : icon.pixels) {
      // Alpha is the top byte. For a half-covered pixel 0x7F7F7F7F it is 0x7F, and the
      // multiplication below repeats that byte in all four places, which is white premultiplied by
      // its alpha.
      const std::uint32_t a = px >> 24;
      EXPECT_EQ(px, a * 0x01010101u);  // blue, green, red and alpha bytes equal
      sum += a;
    }
    EXPECT_EQ(sum, sums[k]) << "kind " << k;
  }
}

TEST(PointInTriangle, EdgesAndCornersAreInside) {
  using P = zvk::taskbar::IconPoint;
  // (18, 11) is the midpoint between a and c, so it lies exactly on that edge; the last check
  // moves it half a unit outwards.
  const P a{11, 6}, b{11, 26}, c{25, 16};
  EXPECT_TRUE(zvk::taskbar::point_in_triangle({11, 16}, a, b, c));  // on the left edge
  EXPECT_TRUE(zvk::taskbar::point_in_triangle({25, 16}, a, b, c));  // a corner
  EXPECT_TRUE(zvk::taskbar::point_in_triangle({18, 11}, a, b, c));  // on the upper edge
  EXPECT_TRUE(zvk::taskbar::point_in_triangle({15, 16}, a, b, c));
  EXPECT_FALSE(zvk::taskbar::point_in_triangle({10.9f, 16}, a, b, c));
  EXPECT_FALSE(zvk::taskbar::point_in_triangle({25.1f, 16}, a, b, c));
  EXPECT_FALSE(zvk::taskbar::point_in_triangle({18, 10.5f}, a, b, c));
}

TEST(ThumbButton, TooltipIsCutAt259UnitsAndTerminated) {
  auto b = zvk::taskbar::fill_thumb_button(100, MediaIconKind::Prev, "Предыдущий трек");
  EXPECT_EQ(b.mask, 0xEu);
  EXPECT_EQ(b.id, 100u);
  EXPECT_EQ(b.flags, 0u);
  EXPECT_EQ(b.tip_text(), u"Предыдущий трек");

  auto exact = zvk::taskbar::fill_thumb_button(100, MediaIconKind::Prev, std::string(259, 'a'));
  EXPECT_EQ(exact.tip_text().size(), 259u);
  // Only 259 units of text fit, because the unit at index 259 is kept for the terminating zero.
  auto longer = zvk::taskbar::fill_thumb_button(100, MediaIconKind::Prev, std::string(300, 'b'));
  EXPECT_EQ(longer.tip_text(), std::u16string(259, u'b'));
  EXPECT_EQ(longer.tip[259], 0);
  // A character outside the basic plane takes two units: 130 of them fill 260
  // units, so the cut falls after 259.
  std::string wide;
  for (int i = 0; i < 130; ++i) wide += "\xF0\x9F\x8E\xB5";
  // The limit counts UTF-16 units, not characters: 129 whole characters take 258 units, and the
  // last one kept is half of the 130th.
  auto cut = zvk::taskbar::fill_thumb_button(100, MediaIconKind::Prev, wide);
  EXPECT_EQ(cut.tip_text().size(), 259u);
  EXPECT_EQ(cut.tip[259], 0);
}

// Stands in for the taskbar. It records buttons even when accept is false, so a test can let the
// adding fail; updates succeed whatever accept says.
struct FakeSurface : zvk::taskbar::ThumbBarSurface {
  bool accept = true;
  std::vector<std::array<zvk::taskbar::ThumbButton, 3>> added;
  std::vector<zvk::taskbar::ThumbButton> updates;
  bool add_buttons(const std::array<zvk::taskbar::ThumbButton, 3>& buttons,
                   const std::array<zvk::taskbar::MediaIcon, 4>&) override {
    added.push_back(buttons);
    return accept;
  }
  bool update_button(const zvk::taskbar::ThumbButton& button) override {
    updates.push_back(button);
    return true;
  }
};

// The state cleared here outlives a single test. Clearing it before as well as after keeps a test
// from seeing a surface or playing flag left by another.
class ThumbBar : public ::testing::Test {
 protected:
  void SetUp() override { reset(); }
  void TearDown() override { reset(); }
  static void reset() {
    zvk::taskbar::store_thumbbar_state(std::nullopt);
    zvk::store_media_controls(nullptr);
    zvk::media_playing_flag = false;
  }
};

TEST_F(ThumbBar, ButtonsInOrderAndToggleFollowsTheFlag) {
  auto surface = std::make_shared<FakeSurface>();
  zvk::taskbar::create_thumb_buttons(surface);
  ASSERT_EQ(surface->added.size(), 1u);
  const auto& buttons = surface->added[0];
  EXPECT_EQ(buttons[0].id, 100u);
  EXPECT_EQ(buttons[1].id, 101u);
  EXPECT_EQ(buttons[2].id, 102u);
  // The reset left the playing flag false, so the middle button starts by offering to play.
  EXPECT_EQ(buttons[1].icon, MediaIconKind::Play);
  EXPECT_EQ(buttons[1].tip_text(), u"Воспроизвести");
  EXPECT_EQ(buttons[2].tip_text(), u"Следующий трек");

  // No media controls are stored here, yet the toggle must still follow the playing state. Only
  // button 101 is sent again, not all three.
  zvk::media_controls_update({"Song", "Artist", std::nullopt, true});
  ASSERT_EQ(surface->updates.size(), 1u);
  EXPECT_EQ(surface->updates.back().id, 101u);
  EXPECT_EQ(surface->updates.back().icon, MediaIconKind::Pause);
  EXPECT_EQ(surface->updates.back().tip_text(), u"Пауза");

  zvk::media_controls_clear();
  ASSERT_EQ(surface->updates.size(), 2u);
  EXPECT_EQ(surface->updates.back().icon, MediaIconKind::Play);
  EXPECT_EQ(surface->updates.back().tip_text(), u"Воспроизвести");
}

TEST_F(ThumbBar, RefusedButtonsLeaveNoStateAndRefreshDoesNothing) {
  auto surface = std::make_shared<FakeSurface>();
  surface->accept = false;
  zvk::taskbar::create_thumb_buttons(surface);
  // With no state stored after the refusal, neither this call nor the update below has a surface
  // to send a button to.
  zvk::taskbar::refresh_toggle_button();
  zvk::media_controls_update({"Song", "Artist", std::nullopt, true});
  EXPECT_TRUE(surface->updates.empty());
}

// The smallest app that can take an emitted event: it stores name and payload, and most other
// calls do nothing.
struct RecordingApp : zvk::App {
  std::vector<std::pair<std::string, zvk::Json>> events;
  // There is no configuration to return a reference to, so a call ends the test program instead of
  // going on with a made-up one.
  const zvk::AppConfig& config() const override { std::abort(); }
  bool post(std::function<void()> fn) override {
    // Runs the work at once on the calling thread, so an event sent through post() is recorded
    // before the call returns.
    fn();
    return true;
  }
  void emit(std::string_view name, const zvk::Json& payload) override { events.emplace_back(name, payload); }
  void listen(std::string, std::function<void(const std::string&)>) override {}
  void begin_quit() override {}
  void exit(int) override {}
  zvk::MainWindow* main_window() override { return nullptr; }
  const std::vector<std::string>& args() const override { return args_; }
  std::vector<std::string> args_;
};

TEST(ThumbBarRouting, MessagesBecomeRoutesAndWords) {
  // The number of this message is handed to the router as an argument, so the test can choose its
  // own.
  constexpr std::uint32_t kCreated = 0xC123;
  struct Case {
    std::uint32_t message;
    // The low 16 bits hold the button id and the high 16 bits a code: (0x1800 << 16) | 100 is
    // 0x18000064.
    std::uintptr_t wparam;
    ThumbBarRoute route;
    std::optional<std::string_view> word;
  };
  // The code 0x1800 alone decides that a 0x0111 message is consumed; the id only picks the word.
  // So 99 and 103 are consumed without a word, while 101 with another code is passed on.
  const Case cases[] = {
      {kCreated, 0, ThumbBarRoute::RecreateThenPassOn, std::nullopt},
      {0x0111, (0x1800u << 16) | 100, ThumbBarRoute::Consumed, "prev"},
      {0x0111, (0x1800u << 16) | 101, ThumbBarRoute::Consumed, "toggle"},
      {0x0111, (0x1800u << 16) | 102, ThumbBarRoute::Consumed, "next"},
      {0x0111, (0x1800u << 16) | 103, ThumbBarRoute::Consumed, std::nullopt},
      {0x0111, (0x1800u << 16) | 99, ThumbBarRoute::Consumed, std::nullopt},
      {0x0111, (0x0000u << 16) | 101, ThumbBarRoute::PassOn, std::nullopt},  // a menu command
      {0x0111, (0x1801u << 16) | 101, ThumbBarRoute::PassOn, std::nullopt},
      {0x0112, (0x1800u << 16) | 101, ThumbBarRoute::PassOn, std::nullopt},
  };
  for (const auto& c : cases) {
    auto decision = zvk::taskbar::route_thumbbar_message(c.message, c.wparam, kCreated);
    EXPECT_EQ(decision.route, c.route) << std::hex << c.message << " " << c.wparam;
    EXPECT_EQ(decision.word, c.word) << std::hex << c.message << " " << c.wparam;
  }
}

TEST(MediaAction, NothingIsSentBeforeTheHandleIsSet) {
  zvk::AppHandleCell cell;
  RecordingApp app, other;
  // An action sent before the handle is set is dropped, not queued: two actions are sent in this
  // test, but only the second arrives.
  zvk::emit_media_action(cell, "next");
  EXPECT_TRUE(app.events.empty());
  EXPECT_TRUE(cell.set(&app));
  EXPECT_FALSE(cell.set(&other));  // the first write stays
  zvk::emit_media_action(cell, "next");
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].first, "zvk:media");
  EXPECT_EQ(app.events[0].second, zvk::Json("next"));
  EXPECT_TRUE(other.events.empty());
}

}  // namespace
