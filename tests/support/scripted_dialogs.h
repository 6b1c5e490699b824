#pragma once
// Answers file dialogs from a queue and remembers what was asked.
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "platform/linux/dialogs.h"

namespace zvk::test {

class ScriptedDialogs : public platform::DialogBackend {
 public:
  void show(const platform::DialogRequest& request, std::function<void(platform::DialogAnswer)> done) override {
    platform::DialogAnswer answer;
    {
      std::lock_guard lock(mutex_);
      requests.push_back(request);
      if (!answers.empty()) {
        answer = answers.front();
        answers.pop_front();
      }
    }
    done(std::move(answer));
  }
  std::deque<platform::DialogAnswer> answers;
  std::vector<platform::DialogRequest> requests;

 private:
  std::mutex mutex_;
};

}  // namespace zvk::test
