#pragma once
// Seams that only the test build (zvk-testing, src/testing/seams.cpp) fills;
// main() asks for them once. The product's answer (src/app/seams.cpp) is
// empty, so none of them ships.
#include <functional>
#include <memory>
#include <string>

#include "shell/dialogs.h"

namespace zvk {

struct TestSeams {
  // Told of the shell's moments (the page has loaded, a second launch).
  std::function<void(const std::string& line)> trace;
  // Answers the file dialogs in place of the desktop's.
  std::shared_ptr<DialogBackend> dialogs;
  // Presence under this Discord application in place of the build's.
  std::string discord_application_id;
  // Updates verified with this minisign key (the Base64 of its public-key
  // file) in place of the build's.
  std::string update_pubkey;
  // Honours --automation: WebKitWebDriver may then control the window.
  bool automation_switch = false;
};

TestSeams test_seams();

}  // namespace zvk
