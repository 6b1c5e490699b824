// Launch at sign-in as an XDG autostart entry in the session's config folder.
#include <gio/gdesktopappinfo.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "app/autostart.h"
#include "app/config.h"
#include "platform/linux/autostart.h"
#include "platform/linux/desktop_entry.h"
#include "support/test_app.h"

namespace {

// Runs a command's body directly and returns its answer: the value on success, {"error": value} on
// failure. The responder writes to a local variable, so the body has to answer before it returns;
// if it doesn't answer, the result stays "no reply".
zvk::Json call(zvk::App& app, void (*body)(zvk::Invocation&), zvk::Json args = zvk::Json::object()) {
  zvk::Json reply = "no reply";
  zvk::Invocation inv;
  inv.name = "autostart";
  inv.args = std::move(args);
  inv.app = &app;
  inv.responder = zvk::Responder([&](bool ok, zvk::Json value) { reply = ok ? value : zvk::Json{{"error", value}}; });
  body(inv);
  return reply;
}

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    // The app shares the fixture's own object, so commands sent through call() and direct calls on
    // autostart act on the same registration.
    ASSERT_TRUE(app.state().try_manage<zvk::autostart::Registration>(autostart).ok());
    (void)autostart->set_enabled(false);
  }
  void TearDown() override { (void)autostart->set_enabled(false); }
  std::shared_ptr<zvk::platform::XdgAutostart> autostart =
      std::make_shared<zvk::platform::XdgAutostart>(std::string(zvk::kIdentifier), "ZVK");
  zvk::test::TestApp app;
};

TEST_F(Autostart, SwitchingOnWritesAnEntryThatStartsThisProgramMinimized) {
  EXPECT_EQ(call(app, zvk::autostart_get), false);
  EXPECT_EQ(call(app, zvk::autostart_set, {{"enabled", true}}), nullptr);
  EXPECT_EQ(call(app, zvk::autostart_get), true);

  std::string path = autostart->path();
  // The doubled ending is expected: the identifier itself ends in ".desktop", and the file's
  // extension follows it.
  EXPECT_EQ(path, std::string(g_get_user_config_dir()) + "/autostart/ru.t7wen.zvk.desktop.desktop");
  // What the session will run: the desktop's own reading of the entry.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(path.c_str());
  ASSERT_NE(info, nullptr);
  gchar** argv = nullptr;
  // Parsed by shell rules, so a quoted program path with spaces still counts as one argument.
  ASSERT_TRUE(g_shell_parse_argv(g_app_info_get_commandline(G_APP_INFO(info)), nullptr, &argv, nullptr));
  ASSERT_EQ(g_strv_length(argv), 2u);
  EXPECT_EQ(std::string(argv[0]), zvk::platform::running_executable().value());
  EXPECT_EQ(std::string(argv[1]), "--minimized");
  g_strfreev(argv);
  // With a null desktop name GLib checks the entry against the current desktop, from
  // XDG_CURRENT_DESKTOP.
  EXPECT_TRUE(g_desktop_app_info_get_show_in(info, nullptr));
  g_object_unref(info);

  // Switching off removes it; twice is fine.
  EXPECT_EQ(call(app, zvk::autostart_set, {{"enabled", false}}), nullptr);
  EXPECT_FALSE(g_file_test(path.c_str(), G_FILE_TEST_EXISTS));
  EXPECT_EQ(call(app, zvk::autostart_set, {{"enabled", false}}), nullptr);
  EXPECT_EQ(call(app, zvk::autostart_get), false);
}

TEST_F(Autostart, AnEntryTheDesktopWouldSkipCountsAsOff) {
  std::string path = autostart->path();
  for (const char* extra : {"Hidden=true\n", "X-GNOME-Autostart-enabled=false\n"}) {
    SCOPED_TRACE(extra);
    ASSERT_TRUE(autostart->set_enabled(true).ok());
    // The temporary stream closes at the end of this statement, so the added line is in the file
    // before the next read.
    std::ofstream(path, std::ios::app) << extra;
    EXPECT_EQ(call(app, zvk::autostart_get), false);
  }
}

TEST_F(Autostart, AnUnreadableRegistrationAnswersFalseNotAnError) {
  std::string path = autostart->path();
  ASSERT_EQ(g_mkdir_with_parents(path.c_str(), 0700), 0);  // a folder where the file belongs
  EXPECT_EQ(call(app, zvk::autostart_get), false);
  // Writing over it fails with the file system's text.
  zvk::Json failed = call(app, zvk::autostart_set, {{"enabled", true}});
  // Success would be null and a missing answer a string; only the error form from call() is an
  // object, so this guards the lookup below.
  ASSERT_TRUE(failed.is_object());
  EXPECT_FALSE(failed["error"].get<std::string>().empty());
  // The folder was made by this test, so it is removed here to leave the path free for the other
  // tests.
  g_rmdir(path.c_str());
}

TEST(AppVersion, IsTheConfiguredVersion) {
  zvk::test::TestApp app;
  // The expected version is written out, so this line has to change together with the configured
  // version.
  EXPECT_EQ(call(app, zvk::app_version), "2.0.0");
}

}  // namespace
