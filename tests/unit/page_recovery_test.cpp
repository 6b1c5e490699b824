#include "shell/page_recovery.h"

#include <gtest/gtest.h>

namespace {

using zvk::Json;
using zvk::PageRecovery;
using namespace std::chrono_literals;

const PageRecovery::Clock::time_point kStart{};

TEST(PageRecovery, ReloadsAFewTimesInAWindowThenStops) {
  // Losses at these seconds after the start, and whether each one is brought back.
  const std::pair<int, bool> cases[] = {
      {0, true},
      {10, true},
      {20, true},
      // A fourth within three minutes of the first: the message.
      {30, false},
      {179, false},
      // The first reload has left the window: one more comes back, then none.
      {180, true},
      {185, false},
      // Long after, the count starts again.
      {1000, true},
      {1001, true},
      {1002, true},
      {1003, false},
  };
  PageRecovery recovery;
  for (const auto& [second, reloaded] : cases) {
    EXPECT_EQ(recovery.lost(kStart + std::chrono::seconds(second)), reloaded) << second;
  }
}

TEST(PageRecovery, TheFirstPageAfterALossTakesTheLastPlaceOnce) {
  PageRecovery recovery;
  // A page that was never lost has nothing to take up.
  EXPECT_EQ(recovery.take(), nullptr);
  ASSERT_TRUE(recovery.keep({{"activeKey", "a"}, {"position", 12.5}, {"playing", true}}));
  EXPECT_EQ(recovery.take(), nullptr);
  ASSERT_TRUE(recovery.keep({{"activeKey", "b"}, {"position", 40}, {"playing", false}}));

  recovery.lost(kStart);
  EXPECT_EQ(recovery.take(), (Json{{"activeKey", "b"}, {"position", 40}, {"playing", false}}));
  EXPECT_EQ(recovery.take(), nullptr);

  // Lost again before the new page kept a place of its own: the same place comes back.
  recovery.lost(kStart + 5s);
  EXPECT_EQ(recovery.take()["activeKey"], "b");
  // Even when the losses stopped being reloaded: the listener's retry takes it up.
  recovery.lost(kStart + 6s);
  EXPECT_FALSE(recovery.lost(kStart + 7s));
  EXPECT_EQ(recovery.take()["activeKey"], "b");
}

TEST(PageRecovery, APageLostBeforeItKeptAnythingIsStillTold) {
  PageRecovery recovery;
  recovery.lost(kStart);
  EXPECT_EQ(recovery.take(), Json::object());
}

TEST(PageRecovery, TheMessageOffersThePageItStoodFor) {
  std::string html = zvk::stopped_page_html("zvk-app://localhost/search?q=a&b=\"<x>\"");
  EXPECT_NE(html.find("Плеер остановлен"), std::string::npos);
  EXPECT_NE(html.find(R"(href="zvk-app://localhost/search?q=a&amp;b=&quot;&lt;x&gt;&quot;">Попробовать снова</a>)"),
            std::string::npos);
}

}  // namespace
