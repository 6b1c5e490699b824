// The program's desktop entries: whatever the program's path holds, the
// desktop reads back exactly that path and the arguments written after it.
#include <glib.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "platform/linux/desktop_entry.h"

namespace {

// The program and its arguments as the desktop will start them.
std::vector<std::string> desktop_argv(const std::string& path) {
  // Stays empty when the entry cannot be loaded or its command line cannot be split, so the
  // comparison in the test fails.
  std::vector<std::string> out;
  GKeyFile* file = g_key_file_new();
  if (!g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    g_key_file_free(file);
    return out;
  }
  // Expand the way a launch does: a link for %u, nothing else.
  gchar* exec = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
  // Two layers of escaping are undone in turn: reading the string removes those of the key file,
  // and the shell parser then removes the quoting and splits the arguments. The percent codes are
  // expanded last, within each argument.
  gchar** argv = nullptr;
  if (exec && g_shell_parse_argv(exec, nullptr, &argv, nullptr)) {
    for (gchar** a = argv; *a; ++a) {
      std::string arg = *a;
      std::string expanded;
      for (size_t i = 0; i < arg.size(); ++i) {
        // A doubled percent stands for one, so "100%%" becomes "100%", and %u becomes the link.
        // Any other code vanishes, and a lone percent at the very end stays as it is.
        if (arg[i] == '%' && i + 1 < arg.size()) {
          ++i;
          if (arg[i] == '%') expanded += '%';
          if (arg[i] == 'u') expanded += "zvk://home";
        } else {
          expanded += arg[i];
        }
      }
      out.push_back(expanded);
    }
    g_strfreev(argv);
  }
  g_free(exec);
  g_key_file_free(file);
  return out;
}

TEST(DesktopEntry, TheDesktopReadsBackTheProgramPathAndArguments) {
  // mkdtemp writes the final name over the pattern, so this has to be an array of its own and not
  // a pointer to a literal.
  char folder_pattern[] = "/tmp/zvk-entry-XXXXXX";
  std::string folder = mkdtemp(folder_pattern);
  // Spaces, a percent sign, quotes, a dollar, backticks, a backslash and non-ASCII letters:
  // characters that need care in one of the layers, or must pass through unchanged.
  const std::string paths[] = {
      "/usr/bin/zvk",       "/opt/My Apps/zvk", "/home/u/100%/zvk", "/home/u/a\"b'c/$HOME/`x`/back\\slash/zvk",
      "/home/u/Музыка/zvk",
  };
  // With a scheme the entry takes a link, so %u is filled in at the start; without one only the
  // given argument follows the path.
  struct Variant {
    std::string exec_args;
    std::vector<std::string> schemes;
    std::string expected_arg;
  } variants[] = {{"", {"zvk"}, "zvk://home"}, {"--minimized", {}, "--minimized"}};
  for (const auto& program : paths) {
    for (const auto& variant : variants) {
      SCOPED_TRACE(program + " " + variant.expected_arg);
      zvk::platform::DesktopEntry entry;
      entry.identifier = "ru.t7wen.zvk.desktop";
      entry.name = "ZVK";
      entry.exec_path = program;
      entry.exec_args = variant.exec_args;
      entry.schemes = variant.schemes;
      std::string path = folder + "/ru.t7wen.zvk.desktop.desktop";
      std::ofstream(path) << zvk::platform::desktop_entry_text(entry);
      EXPECT_EQ(desktop_argv(path), (std::vector<std::string>{program, variant.expected_arg}));
      // The validator has to be installed: when the shell cannot find it the status is not zero,
      // and the check fails.
      std::string check = "desktop-file-validate '" + path + "' >/dev/null 2>&1";
      EXPECT_EQ(std::system(check.c_str()), 0) << zvk::platform::desktop_entry_text(entry);
    }
  }
  std::system(("rm -rf '" + folder + "'").c_str());
}

TEST(DesktopEntry, NamesTheWindowClassAndTheLinksItOpens) {
  zvk::platform::DesktopEntry entry;
  entry.identifier = "ru.t7wen.zvk.desktop";
  entry.name = "ZVK";
  entry.exec_path = "/usr/bin/zvk";
  entry.schemes = {"zvk"};
  std::string text = zvk::platform::desktop_entry_text(entry);
  // The newlines on both sides make this match a whole line, not a part of a longer one.
  EXPECT_NE(text.find("\nStartupWMClass=ru.t7wen.zvk.desktop\n"), std::string::npos);
  EXPECT_NE(text.find("\nMimeType=x-scheme-handler/zvk;\n"), std::string::npos);
  EXPECT_NE(text.find("\nExec=/usr/bin/zvk %u\n"), std::string::npos);
  // The ending is added even though the identifier already closes with the same word.
  EXPECT_EQ(zvk::platform::desktop_entry_name(entry.identifier), "ru.t7wen.zvk.desktop.desktop");
}

}  // namespace
