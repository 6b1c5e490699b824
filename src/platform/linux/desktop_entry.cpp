/*
 * Builds the text of desktop entries and puts them in the user's applications folder. An
 * executable path goes through two layers of escaping, first as an Exec argument and then as a key
 * file value, and the finished text replaces the old file in one step. Failures come back as error
 * results with the system's message.
 */
#include "platform/linux/desktop_entry.h"

#include <glib.h>

#include <cerrno>
#include <cstring>

#include "platform/linux/paths.h"

namespace zvk::platform {

Result<std::string> running_executable() {
  GError* error = nullptr;
  gchar* target = g_file_read_link("/proc/self/exe", &error);
  if (!target) {
    std::string message = error ? error->message : "the running program's path is unknown";
    g_clear_error(&error);
    return make_error(message);
  }
  std::string path = target;
  g_free(target);
  // Replaced by an update while running: the new program sits at the old path.
  constexpr std::string_view kDeleted = " (deleted)";
  if (path.ends_with(kDeleted)) {
    std::string original = path.substr(0, path.size() - kDeleted.size());
    // The suffix is dropped only when an executable stands at the shorter path; otherwise the path
    // is kept as the kernel gave it, which also suits a file whose real name ends this way.
    if (g_file_test(original.c_str(), G_FILE_TEST_IS_EXECUTABLE)) path = original;
  }
  return path;
}

std::string desktop_exec_arg(std::string_view arg) {
  constexpr std::string_view kReserved = " \t\n\"'\\><~|&;$*?#()`";
  // An empty argument needs quotes too, or it would vanish from the command line.
  bool quote = arg.empty() || arg.find_first_of(kReserved) != std::string_view::npos;
  std::string out;
  if (quote) out += '"';
  for (char c : arg) {
    if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
    // A single percent sign would start a field code such as "%u", so it is doubled whether or not
    // the argument is quoted: "/opt/50% off" becomes "/opt/50%% off" inside quotes.
    if (c == '%') out += '%';
    out += c;
  }
  if (quote) out += '"';
  return out;
}

std::string desktop_entry_name(std::string_view identifier) { return std::string(identifier) + ".desktop"; }

namespace {

// A string value of a key file: backslashes and control characters escaped.
std::string key_value(std::string_view value) {
  // Works byte by byte; UTF-8 text passes unchanged, as the bytes of its multibyte characters
  // match none of the cases.
  std::string out;
  for (char c : value) {
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace

std::string desktop_entry_text(const DesktopEntry& entry) {
  std::string exec = desktop_exec_arg(entry.exec_path);
  std::string args = entry.exec_args;
  if (args.empty() && !entry.schemes.empty()) args = "%u";
  if (!args.empty()) exec.append(" ").append(args);
  std::string text;
  text += "[Desktop Entry]\n";
  text += "Type=Application\n";
  text += "Version=1.4\n";
  text += "Name=" + key_value(entry.name) + "\n";
  // The second escaping doubles the backslashes of the first: the path /a$b is quoted as "/a\$b"
  // and written as "/a\\$b". A reader undoes the layers in the opposite order.
  text += "Exec=" + key_value(exec) + "\n";
  if (!entry.icon.empty()) text += "Icon=" + key_value(entry.icon) + "\n";
  text += "Terminal=false\n";
  text += "Categories=AudioVideo;Audio;Player;\n";
  text += "StartupNotify=true\n";
  text += "StartupWMClass=" + key_value(entry.identifier) + "\n";
  if (!entry.schemes.empty()) {
    text += "MimeType=";
    // Each item ends in a semicolon, the last included, as key file lists are written.
    for (const auto& scheme : entry.schemes) text += "x-scheme-handler/" + key_value(scheme) + ";";
    text += "\n";
  }
  return text;
}

Result<void> write_file_replacing(const std::string& path, const std::string& text) {
  gchar* folder = g_path_get_dirname(path.c_str());
  // The mode applies to folders created here; existing ones keep theirs.
  int made = g_mkdir_with_parents(folder, 0700);
  g_free(folder);
  if (made != 0) return make_error("cannot create the folder of " + path + ": " + std::strerror(errno));
  GError* error = nullptr;
  // Written beside the target under a temporary name, then renamed over it.
  if (!g_file_set_contents(path.c_str(), text.data(), static_cast<gssize>(text.size()), &error)) {
    std::string message = error ? error->message : "cannot write " + path;
    g_clear_error(&error);
    return make_error(message);
  }
  return {};
}

std::string desktop_entry_path(std::string_view identifier) {
  return user_data_base() + "/applications/" + desktop_entry_name(identifier);
}

Result<std::string> write_desktop_entry(const DesktopEntry& entry) {
  std::string path = desktop_entry_path(entry.identifier);
  auto written = write_file_replacing(path, desktop_entry_text(entry));
  if (!written) return written.error();
  return path;
}

}  // namespace zvk::platform
