#pragma once
// Answers file dialogs from a queue and remembers what was asked.
#include <deque>
#include <functional>
#include <mutex>
#include <vector>

#include "shell/dialogs.h"

namespace zvk::test {

class ScriptedDialogs : public DialogBackend {
 public:
  void show(const DialogRequest& request, std::function<void(DialogAnswer)> done) override {
    DialogAnswer answer;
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
  std::deque<DialogAnswer> answers;
  std::vector<DialogRequest> requests;

 private:
  std::mutex mutex_;
};

}  // namespace zvk::test
