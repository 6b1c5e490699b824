#pragma once
// An application handle for tests that run without a display: posted work
// runs when the test drains the queue, and emitted events are recorded.
#include <atomic>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/config.h"
#include "shell/app.h"

namespace zvk::test {

class TestApp : public App {
 public:
  explicit TestApp(std::string ca_file = "") {
    auto built = build_app_context(nullptr, "https://api.example.test/api", std::move(ca_file));
    config_ = std::move(built.value());
  }

  const AppConfig& config() const override { return config_; }
  bool post(std::function<void()> fn) override {
    std::lock_guard lock(mutex_);
    if (ended_) return false;
    posted_.push_back(std::move(fn));
    return true;
  }
  // The loop has ended: later posts answer false.
  void end_loop() {
    std::lock_guard lock(mutex_);
    ended_ = true;
  }
  void emit(std::string_view name, const Json& payload) override {
    std::lock_guard lock(mutex_);
    events.emplace_back(std::string(name), payload);
  }
  void listen(std::string, std::function<void(const std::string&)>) override {}
  void begin_quit() override { quit_begun = true; }
  void exit(int code) override { exit_codes.push_back(code); }
  MainWindow* main_window() override { return nullptr; }
  const std::vector<std::string>& args() const override { return args_; }

  // Runs everything posted so far, including what that posts in turn.
  void drain() {
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard lock(mutex_);
        if (posted_.empty()) return;
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      fn();
    }
  }

  std::vector<std::pair<std::string, Json>> events;
  std::vector<int> exit_codes;
  // The runtime is not closed: the other tests of the process still use it.
  std::atomic<bool> quit_begun{false};
  std::vector<std::string> args_ = {"zvk"};

 private:
  AppConfig config_;
  std::mutex mutex_;
  std::deque<std::function<void()>> posted_;
  bool ended_ = false;
};

}  // namespace zvk::test
