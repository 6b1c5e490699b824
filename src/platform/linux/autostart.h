#pragma once
// Launch at sign-in as an XDG autostart entry in the user's config folder.
#include <string>

#include "app/autostart.h"

namespace zvk::platform {

class XdgAutostart final : public autostart::Registration {
 public:
  // The entry is "<identifier>.desktop", named `name`.
  XdgAutostart(std::string identifier, std::string name) : identifier_(std::move(identifier)), name_(std::move(name)) {}

  Result<bool> is_enabled() override;
  Result<void> set_enabled(bool enabled) override;
  std::string path() const override;

 private:
  std::string identifier_;
  std::string name_;
};

}  // namespace zvk::platform
