#pragma once
// An application handle for helper programs that run the program's code
// without a window or an event loop: nothing is posted, events go nowhere.
#include <string>
#include <vector>

#include "app/config.h"
#include "shell/app.h"

namespace zvk::test {

class HeadlessApp : public App {
 public:
  HeadlessApp(const std::string& api_base, const std::string& ca_file)
      : config_(build_app_context(nullptr, api_base, ca_file).value()) {}
  const AppConfig& config() const override { return config_; }
  bool post(std::function<void()>) override { return false; }
  void emit(std::string_view, const Json&) override {}
  void listen(std::string, std::function<void(const std::string&)>) override {}
  void begin_quit() override {}
  void exit(int) override {}
  MainWindow* main_window() override { return nullptr; }
  const std::vector<std::string>& args() const override { return args_; }

 private:
  AppConfig config_;
  std::vector<std::string> args_;
};

}  // namespace zvk::test
