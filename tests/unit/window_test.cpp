// The main window: close hides unless quitting, and each change of the memory
// mode reaches the web view exactly once, after a hide and before a show.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/quitting.h"
#include "app/window.h"
#include "now_playing/media_controls.h"
#include "shell/app.h"
#include "support/test_app.h"

namespace {

// Records window calls in order; web-view actions are logged, not run.
class FakeWindow : public zvk::MainWindow {
 public:
  std::vector<std::string> log;
  bool shown = true;
  void show() override {
    shown = true;
    log.push_back("show");
  }
  void hide() override {
    shown = false;
    log.push_back("hide");
  }
  void unminimize() override { log.push_back("unminimize"); }
  void set_focus() override { log.push_back("focus"); }
  bool visible() const override { return shown; }
  void run_on_webview(std::function<void(void*)>) override { log.push_back("webview"); }
};

class WindowApp : public zvk::test::TestApp {
 public:
  WindowApp() {
    state().manage<zvk::Quitting>();
    state().manage<zvk::window::MemoryMode>();
  }
  zvk::MainWindow* main_window() override { return has_window ? &window : nullptr; }
  int mode() { return state().get<zvk::window::MemoryMode>().value.load(); }

  FakeWindow window;
  bool has_window = true;
};

zvk::WindowEvent close_request() { return zvk::WindowEvent{zvk::WindowEventKind::CloseRequested}; }

TEST(MainWindow, CloseHidesAndLowersTheMemoryTarget) {
  WindowApp app;
  auto event = close_request();
  zvk::window::on_window_event(app, event);
  EXPECT_TRUE(event.prevent_close);
  EXPECT_EQ(app.window.log, (std::vector<std::string>{"hide", "webview"}));
  EXPECT_EQ(app.mode(), 1);
}

TEST(MainWindow, CloseGoesAheadOnceQuitting) {
  WindowApp app;
  app.state().get<zvk::Quitting>().value = true;
  auto event = close_request();
  zvk::window::on_window_event(app, event);
  EXPECT_FALSE(event.prevent_close);
  EXPECT_TRUE(app.window.log.empty());
  EXPECT_EQ(app.mode(), 0);
}

TEST(MainWindow, EachModeChangeReachesTheWebViewOnce) {
  WindowApp app;
  zvk::window::hide_main_window(app);
  zvk::window::hide_main_window(app);
  EXPECT_EQ(app.window.log, (std::vector<std::string>{"hide", "webview", "hide"}));

  app.window.log.clear();
  zvk::window::show_main_window(app);
  // The normal target comes back before the window shows.
  EXPECT_EQ(app.window.log, (std::vector<std::string>{"webview", "show", "unminimize", "focus"}));
  EXPECT_EQ(app.mode(), 0);

  app.window.log.clear();
  zvk::window::show_main_window(app);
  EXPECT_EQ(app.window.log, (std::vector<std::string>{"show", "unminimize", "focus"}));

  // The page hears each change once too, as the target's text.
  app.drain();
  std::vector<std::pair<std::string, zvk::Json>> told = {{zvk::window::kMemoryTargetEvent, "low"},
                                                         {zvk::window::kMemoryTargetEvent, "normal"}};
  EXPECT_EQ(app.events, told);
}

TEST(MainWindow, NoWindowNoChange) {
  WindowApp app;
  app.has_window = false;
  zvk::window::hide_main_window(app);
  EXPECT_EQ(app.mode(), 0);
  // Without a window the flag still records the wish, and nothing is sent.
  zvk::window::set_memory_mode(app, true);
  EXPECT_EQ(app.mode(), 1);
  zvk::window::show_main_window(app);
  EXPECT_EQ(app.mode(), 1);
  EXPECT_TRUE(app.window.log.empty());
  app.drain();
  EXPECT_TRUE(app.events.empty());
}

TEST(MainWindow, ALostPageComesBackAsTheWindowStands) {
  // Shown: the new page starts as a shown one, and nothing plays until it says so.
  WindowApp app;
  zvk::media_playing_flag = true;
  EXPECT_TRUE(zvk::window::on_page_lost(app));
  EXPECT_FALSE(zvk::media_playing_flag.load());
  app.drain();
  EXPECT_TRUE(app.events.empty());

  // Hidden in the tray: the new page hears it, as the old one did.
  zvk::window::hide_main_window(app);
  app.drain();
  app.events.clear();
  EXPECT_TRUE(zvk::window::on_page_lost(app));
  app.drain();
  std::vector<std::pair<std::string, zvk::Json>> told = {{zvk::window::kMemoryTargetEvent, "low"}};
  EXPECT_EQ(app.events, told);

  // Quitting: the page is not loaded again.
  app.events.clear();
  app.state().get<zvk::Quitting>().value = true;
  EXPECT_FALSE(zvk::window::on_page_lost(app));
  app.drain();
  EXPECT_TRUE(app.events.empty());
}

}  // namespace
