#pragma once
// XDG desktop entries of the program: the launcher entry that names the
// program to the desktop (window class, links it opens) and the sign-in entry.
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zvk::platform {

struct DesktopEntry {
  // The application identifier: the file name and the window class.
  std::string identifier;
  std::string name;
  std::string exec_path;
  // Exec arguments after the program, already in Exec form ("--minimized").
  // Left empty, an entry with schemes passes the link ("%u").
  std::string exec_args;
  // Icon file; empty for none.
  std::string icon;
  // URL schemes the program opens (MimeType x-scheme-handler/<scheme>).
  std::vector<std::string> schemes;
};

// The running executable's full path (what a launcher must start).
Result<std::string> running_executable();

// One argument of an Exec line, quoted when it holds anything the desktop
// entry rules reserve; a literal percent sign is doubled.
std::string desktop_exec_arg(std::string_view arg);

// "<identifier>.desktop": how the desktop names the entry.
std::string desktop_entry_name(std::string_view identifier);

std::string desktop_entry_text(const DesktopEntry& entry);

// Writes `text` to `path` through a temporary file and a rename, creating the
// missing folders.
Result<void> write_file_replacing(const std::string& path, const std::string& text);

// $XDG_DATA_HOME/applications/<identifier>.desktop
std::string desktop_entry_path(std::string_view identifier);

// Writes an entry to the user's applications folder. Answers its path.
Result<std::string> write_desktop_entry(const DesktopEntry& entry);

}  // namespace zvk::platform
