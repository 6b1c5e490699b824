/*
 * Joins the program's identity to the free functions that do the desktop work. Most methods pass
 * straight through; writing the launcher entry gathers the executable's path, the names and
 * schemes and an icon already on disk, then has the entry text built and saved.
 */
#include "platform/linux/desktop.h"

#include <glib.h>

#include "platform/linux/brand_icon.h"
#include "platform/linux/desktop_entry.h"
#include "platform/linux/opener.h"
#include "platform/linux/paths.h"
#include "platform/linux/url_scheme.h"

namespace zvk::platform {

void LinuxDesktop::reveal_in_folder(const std::string& path, std::function<void(Result<void>)> done) {
  // Qualified to reach the free function; the bare name would find this method again.
  platform::reveal_in_folder(path, std::move(done));
}

std::string LinuxDesktop::data_dir() { return platform::data_dir(identity_.identifier); }

std::optional<BrandIcon> LinuxDesktop::brand_icon(const AssetProvider* assets) {
  auto dir = brand_icon_dir(assets, data_dir());
  if (!dir) return std::nullopt;
  return BrandIcon{*dir, kBrandIconName};
}

Result<std::string> LinuxDesktop::write_launcher_entry() {
  auto executable = running_executable();
  if (!executable) return executable.error();
  DesktopEntry entry;
  entry.identifier = identity_.identifier;
  entry.name = identity_.name;
  entry.exec_path = executable.value();
  // `exec_args` stays empty, so with schemes present the Exec line ends in "%u" and receives the
  // link.
  entry.schemes = identity_.schemes;
  // The brand icon, when the tray has written it this run or before.
  std::string icon = data_dir() + "/icons/" + kBrandIconName + ".png";
  if (g_file_test(icon.c_str(), G_FILE_TEST_IS_REGULAR)) entry.icon = icon;
  auto path = write_desktop_entry(entry);
  if (!path) return path.error();
  // Answers the entry's file name rather than the path just written.
  return desktop_entry_name(entry.identifier);
}

Result<void> LinuxDesktop::set_default_scheme_handler(const std::string& entry_name,
                                                      const std::vector<std::string>& schemes) {
  return platform::set_default_scheme_handler(entry_name, schemes);
}

}  // namespace zvk::platform
