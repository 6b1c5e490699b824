#pragma once
// The program on a freedesktop.org desktop: its XDG folders, the launcher
// entry and scheme handlers, the brand icon and showing files.
#include <string>
#include <vector>

#include "app/desktop.h"

namespace zvk::platform {

// Who the program is to the desktop.
struct Identity {
  // The application identifier: folder names, entry file name, window class,
  // bus names.
  std::string identifier;
  // The name shown in launchers and media controls.
  std::string name;
  // The URL schemes it opens.
  std::vector<std::string> schemes;
};

class LinuxDesktop final : public FileManager, public DesktopIntegration {
 public:
  explicit LinuxDesktop(Identity identity) : identity_(std::move(identity)) {}

  void reveal_in_folder(const std::string& path, std::function<void(Result<void>)> done) override;

  std::string data_dir() override;
  std::optional<BrandIcon> brand_icon(const AssetProvider* assets) override;
  // Names the running executable, taking a link, and the brand icon when it
  // is on disk; rewritten at every start so a moved program is found again.
  Result<std::string> write_launcher_entry() override;
  Result<void> set_default_scheme_handler(const std::string& entry_name,
                                          const std::vector<std::string>& schemes) override;

 private:
  Identity identity_;
};

}  // namespace zvk::platform
