#pragma once
// The Linux part of an update: the new program answers "--version" before it
// replaces the old one, and is started with the user's session bus once this
// process has let go of the single-instance name.
#include <string>

#include "app/update/updater.h"

namespace zvk::platform {

class LinuxRestart final : public updater::Restart {
 public:
  // `identifier`: the single-instance name on the session bus.
  explicit LinuxRestart(std::string identifier) : identifier_(std::move(identifier)) {}

  Result<std::string> running_executable() override;
  Result<void> check_starts(const std::string& program, std::chrono::milliseconds limit) override;
  Result<void> start_in_place(const std::string& program) override;

 private:
  std::string identifier_;
};

}  // namespace zvk::platform
