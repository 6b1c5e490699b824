#include "shell/page_recovery.h"

#include <gtest/gtest.h>

#include "shell/bridge.h"
#include "support/test_app.h"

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

struct Commands {
  zvk::test::TestApp app;
  zvk::Bridge bridge{app, "k"};
  PageRecovery recovery;
  Commands() { zvk::add_page_recovery_commands(bridge, recovery); }

  std::string call(const std::string& command, Json args = Json::object()) {
    std::string message = Json{{"cmd", command}, {"key", "k"}, {"args", std::move(args)}}.dump();
    std::vector<std::string> replies;
    bridge.handle_message(message, {"main", true}, [&](std::string reply) { replies.push_back(std::move(reply)); });
    EXPECT_EQ(replies.size(), 1u) << command;
    return replies.empty() ? "" : replies[0];
  }
};

TEST(PageRecovery, ThePagesCommands) {
  Commands c;
  EXPECT_EQ(c.call("shell:page|resume"), R"({"ok":true,"value":null})");
  EXPECT_EQ(c.call("shell:page|keep", {{"place", {{"activeKey", "k1"}, {"position", 3}}}}),
            R"({"ok":true,"value":null})");
  // What is not a small object leaves the kept place as it was.
  const Json refused[] = {Json::object(), Json{{"place", "k2"}}, Json{{"place", {{"pad", std::string(5000, 'x')}}}}};
  for (const auto& args : refused) {
    EXPECT_FALSE(Json::parse(c.call("shell:page|keep", args))["ok"]) << args.dump().substr(0, 40);
  }
  c.recovery.lost(kStart);
  EXPECT_EQ(c.call("shell:page|resume"), R"({"ok":true,"value":{"activeKey":"k1","position":3}})");
  EXPECT_EQ(c.call("shell:page|resume"), R"({"ok":true,"value":null})");
}

TEST(PageRecovery, TheMessageOffersThePageItStoodFor) {
  std::string html = zvk::stopped_page_html("zvk-app://localhost/search?q=a&b=\"<x>\"");
  EXPECT_NE(html.find("Плеер остановлен"), std::string::npos);
  EXPECT_NE(html.find(R"(href="zvk-app://localhost/search?q=a&amp;b=&quot;&lt;x&gt;&quot;">Попробовать снова</a>)"),
            std::string::npos);
}

}  // namespace
