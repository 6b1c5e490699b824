/*
 * Checks how tray menu choices and icon clicks turn into page events, window calls and an exit.
 * Each handler test builds a fresh TrayApp, passes an id or icon event to the tray code, then
 * reads what was recorded. Window calls and page events are read as soon as the handler returns,
 * while exit codes are waited for, since they may arrive from another thread.
 */
#include "app/tray.h"

#include <gtest/gtest.h>

#include <condition_variable>

#include "app/quitting.h"
#include "app/window.h"
#include "support/test_app.h"

namespace tray = zvk::tray;

namespace {

// Keeps the order of calls, so a test can tell show, unminimize, focus from another sequence. It
// reports itself hidden whatever was called, and drops web view work without running it.
class RecordingWindow : public zvk::MainWindow {
 public:
  void show() override { calls.push_back("show"); }
  void hide() override { calls.push_back("hide"); }
  void unminimize() override { calls.push_back("unminimize"); }
  void set_focus() override { calls.push_back("focus"); }
  bool visible() const override { return false; }
  void run_on_webview(std::function<void(void*)>) override {}
  std::vector<std::string> calls;
};

class TrayApp : public zvk::test::TestApp {
 public:
  // Both states are registered here so that state().get finds them from the first event on.
  TrayApp() {
    state().manage<zvk::Quitting>();
    state().manage<zvk::window::MemoryMode>();
  }
  zvk::MainWindow* main_window() override { return &window; }
  void exit(int code) override {
    std::lock_guard lock(exit_mutex_);
    codes_.push_back(code);
    exited_.notify_all();
  }
  // Returns a copy of the codes once count exits have come. The predicate looks at the size, so an
  // exit that came before the wait still counts. After 30 seconds it returns what there is, so a
  // missing exit shows up as a shorter list and not as a hung test.
  std::vector<int> wait_for_exits(std::size_t count) {
    std::unique_lock lock(exit_mutex_);
    exited_.wait_for(lock, std::chrono::seconds(30), [&] { return codes_.size() >= count; });
    return codes_;
  }
  bool quitting() { return state().get<zvk::Quitting>().value.load(); }

  RecordingWindow window;

 private:
  std::mutex exit_mutex_;
  std::condition_variable exited_;
  std::vector<int> codes_;
};

TEST(TrayMenu, HasTheFourCommandsAndASeparatorInOrder) {
  const auto& entries = tray::menu_entries();
  ASSERT_EQ(entries.size(), 5u);
  std::vector<std::pair<std::string, std::string>> got;
  // A separator is written as "-" whatever its id, so the comparison does not depend on that id.
  for (const auto& e : entries) got.emplace_back(e.separator ? "-" : e.id, e.text);
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{{"open", "Открыть ZVK"},
                                                                   {"toggle", "Пауза / продолжить"},
                                                                   {"next", "Следующий трек"},
                                                                   {"-", ""},
                                                                   {"quit", "Выйти из ZVK"}}));
  EXPECT_EQ(tray::kTrayId, "main");
  EXPECT_EQ(tray::kTooltip, "ZVK — музыка рядом");
}

TEST(TrayMenu, MediaItemsReachThePageWithoutShowingTheWindow) {
  TrayApp app;
  tray::on_tray_menu_event(app, "toggle");
  tray::on_tray_menu_event(app, "next");
  ASSERT_EQ(app.events.size(), 2u);
  EXPECT_EQ(app.events[0], (std::pair<std::string, zvk::Json>{"zvk:media", "toggle"}));
  EXPECT_EQ(app.events[1], (std::pair<std::string, zvk::Json>{"zvk:media", "next"}));
  EXPECT_TRUE(app.window.calls.empty());
  EXPECT_FALSE(app.quitting());
}

TEST(TrayMenu, OpenShowsRestoresAndFocusesWithTheNormalMemoryTarget) {
  TrayApp app;
  // Starts from 1, the low target, so that the 0 expected below proves a change.
  app.state().get<zvk::window::MemoryMode>().value = 1;
  tray::on_tray_menu_event(app, "open");
  EXPECT_EQ(app.window.calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
  EXPECT_EQ(app.state().get<zvk::window::MemoryMode>().value.load(), 0);
  EXPECT_EQ(app.events, (std::vector<std::pair<std::string, zvk::Json>>{{"zvk:memory-target", "normal"}}));
}

TEST(TrayMenu, UnknownIdsDoNothing) {
  TrayApp app;
  // Ids must match exactly: a capital letter or a trailing space is enough to make one unknown.
  for (const char* id : {"", "Open", "quit ", "separator", "play"}) tray::on_tray_menu_event(app, id);
  EXPECT_TRUE(app.events.empty());
  EXPECT_TRUE(app.window.calls.empty());
  EXPECT_FALSE(app.quitting());
  EXPECT_FALSE(app.quit_begun);
}

TEST(TrayMenu, QuitSetsQuittingAsksThePageAndExitsWithZeroAnyway) {
  TrayApp app;
  tray::on_tray_menu_event(app, "quit");
  EXPECT_TRUE(app.quitting());
  // Nothing new starts from now on.
  EXPECT_TRUE(app.quit_begun);
  ASSERT_EQ(app.events.size(), 1u);
  EXPECT_EQ(app.events[0].first, "zvk:quit-request");
  EXPECT_TRUE(app.events[0].second.is_null());
  // Quitting again asks again; each request has its own fallback.
  tray::on_tray_menu_event(app, "quit");
  EXPECT_EQ(app.events.size(), 2u);
  // Two requests give two exits with code 0, though no page answers in this test.
  EXPECT_EQ(app.wait_for_exits(2), (std::vector<int>{0, 0}));
  EXPECT_TRUE(app.quitting());
}

TEST(TrayIcon, OnlyADoubleClickShowsTheWindow) {
  TrayApp app;
  for (auto kind : {tray::IconEvent::Click, tray::IconEvent::Enter, tray::IconEvent::Move, tray::IconEvent::Leave}) {
    tray::on_tray_icon_event(app, kind);
  }
  EXPECT_TRUE(app.window.calls.empty());
  tray::on_tray_icon_event(app, tray::IconEvent::DoubleClick);
  EXPECT_EQ(app.window.calls, (std::vector<std::string>{"show", "unminimize", "focus"}));
}

}  // namespace
