#pragma once
// What the program asks of the desktop it runs on. The platform layer
// implements these and registers them on the application once, at start
// (src/app/main.cpp); tests register their own. Main thread only.
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "shell/assets.h"

namespace zvk {

// Files shown in the user's file manager.
class FileManager {
 public:
  virtual ~FileManager() = default;
  // Shows `path` selected in its folder (or opens the folder); `done` runs
  // once, on the calling thread's default main context.
  virtual void reveal_in_folder(const std::string& path, std::function<void(Result<void>)> done) = 0;
};

// The program's icon as a file on disk: "<name>.png" in `dir`.
struct BrandIcon {
  std::string dir;
  std::string name;
};

// The desktop's view of the program: its data folder, icon, launcher entry
// and the URL schemes it handles.
class DesktopIntegration {
 public:
  virtual ~DesktopIntegration() = default;
  // The user's data folder of the program; "." when it cannot be named.
  virtual std::string data_dir() = 0;
  // Writes the embedded "/icon.png" once per run; none when there is no icon
  // or it cannot be written.
  virtual std::optional<BrandIcon> brand_icon(const AssetProvider* assets) = 0;
  // Writes the launcher entry that names the program to the desktop;
  // answers the entry's file name.
  virtual Result<std::string> write_launcher_entry() = 0;
  // Makes the launcher entry the user's default handler of the schemes.
  virtual Result<void> set_default_scheme_handler(const std::string& entry_name,
                                                  const std::vector<std::string>& schemes) = 0;
};

}  // namespace zvk
