// The folders the program keeps its data, settings and cache in: an XDG
// variable counts only when it names an absolute path, so a relative value
// never puts them under whatever folder the program was started from.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "platform/linux/paths.h"

namespace {

using zvk::platform::xdg_base_dir;

TEST(XdgBaseDir, OnlyAnAbsoluteValueCounts) {
  struct Case {
    const char* value;
    const char* home;
    const char* expected;
  } cases[] = {
      {"/srv/data", "/home/a", "/srv/data"},
      {"/", "/home/a", "/"},
      {"rel/data", "/home/a", "/home/a/.local/share"},
      {"./data", "/home/a", "/home/a/.local/share"},
      {"~/data", "/home/a", "/home/a/.local/share"},
      {"", "/home/a", "/home/a/.local/share"},
      {nullptr, "/home/a", "/home/a/.local/share"},
      {nullptr, "/home/с пробелом", "/home/с пробелом/.local/share"},
      {"rel", "", ""},
      {"rel", "relative-home", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.value ? c.value : "(unset)") + " home " + c.home);
    EXPECT_EQ(xdg_base_dir(c.value, c.home, "/.local/share"), c.expected);
  }
}

TEST(XdgBaseDir, TheProgramsFoldersIgnoreRelativeValues) {
  const char* home = ::getenv("HOME");
  ASSERT_TRUE(home && home[0] == '/');
  ::setenv("XDG_DATA_HOME", "relative/data", 1);
  ::setenv("XDG_CONFIG_HOME", "relative/config", 1);
  ::setenv("XDG_CACHE_HOME", "relative/cache", 1);
  EXPECT_EQ(zvk::platform::data_dir("app.id"), std::string(home) + "/.local/share/app.id");
  EXPECT_EQ(zvk::platform::config_dir("app.id"), std::string(home) + "/.config/app.id");
  EXPECT_EQ(zvk::platform::user_cache_base(), std::string(home) + "/.cache");
  ::setenv("XDG_DATA_HOME", "/elsewhere/data", 1);
  EXPECT_EQ(zvk::platform::data_dir("app.id"), "/elsewhere/data/app.id");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  ::unsetenv("XDG_CACHE_HOME");
}

}  // namespace

TEST(ChildEnvironment, TheProgramsPluginsComeFirstAndTheUsersAreKeptForTheirPrograms) {
  ::setenv("GST_PLUGIN_PATH", "/home/a/gst", 1);
  zvk::platform::add_child_plugin_path("/opt/zvk/lib/gstreamer");
  EXPECT_STREQ(::getenv("GST_PLUGIN_PATH"), "/opt/zvk/lib/gstreamer:/home/a/gst");
  // Set again (never twice in the program), it still keeps the user's value, not its own.
  zvk::platform::add_child_plugin_path("/srv/zvk/lib/gstreamer");
  EXPECT_STREQ(::getenv("GST_PLUGIN_PATH"), "/srv/zvk/lib/gstreamer:/home/a/gst");
  EXPECT_EQ(zvk::platform::user_plugin_path(), "/home/a/gst");
  ::unsetenv("GST_PLUGIN_PATH");
}
