// `downloads_open_folder` on the session bus: the file manager is asked to
// show the music folder selected; without one, the data folder is opened with
// the user's folder handler.
#include <gio/gio.h>
#include <glib/gstdio.h>
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/commands.h"
#include "app/config.h"
#include "app/desktop.h"
#include "downloads/state.h"
#include "platform/linux/desktop.h"
#include "support/test_app.h"

namespace {

// GDBus checks a call's argument types against this description before the handler runs, so the
// handler can unpack "(as&s)" without testing the types itself.
constexpr const char* kIntrospection = R"(<node>
  <interface name="org.freedesktop.FileManager1">
    <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  </interface>
</node>)";

// A file manager on its own bus connection that records what it was asked to show.
class FakeFileManager {
 public:
  FakeFileManager() {
    // The address is looked up so that a private connection can be opened. g_bus_get_sync would
    // hand out the connection shared by the whole process, and closing that one would affect its
    // other users.
    gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    // The message bus flag makes GDBus send the bus's Hello call, without which no name could be
    // requested.
    bus_ = g_dbus_connection_new_for_address_sync(address,
                                                  GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                       G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                                  nullptr, nullptr, nullptr);
    g_free(address);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant* parameters,
           GDBusMethodInvocation* invocation, gpointer self) {
          GVariantIter* uris = nullptr;
          const gchar* startup = nullptr;
          // "as" allocates an iterator that has to be freed, while "&s" only borrows from
          // `parameters`. The URIs are copied into `shown` before the call returns.
          g_variant_get(parameters, "(as&s)", &uris, &startup);
          const gchar* uri = nullptr;
          while (g_variant_iter_next(uris, "&s", &uri)) static_cast<FakeFileManager*>(self)->shown.push_back(uri);
          g_variant_iter_free(uris);
          // A null value sends an empty reply. Without it the caller would wait until its call
          // timed out.
          g_dbus_method_invocation_return_value(invocation, nullptr);
        },
        nullptr,
        nullptr,
        {}};
    // The object is registered before the name is requested, so whoever sees the name finds the
    // object. Calls are delivered through the main context, which open_folder iterates on the
    // test's own thread, so `shown` needs no lock.
    g_dbus_connection_register_object(bus_, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                      nullptr, nullptr);
    g_dbus_node_info_unref(node);
    GVariant* reply = g_dbus_connection_call_sync(
        bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
        g_variant_new("(su)", "org.freedesktop.FileManager1", 4u /* do not queue */), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    guint32 result = 0;
    if (reply) {
      g_variant_get(reply, "(u)", &result);
      g_variant_unref(reply);
    }
    // 1 means this connection is now the primary owner. If another file manager holds the name,
    // the bus answers 3, and without a reply the value stays 0; both leave `owned` false.
    owned = result == 1;
  }
  ~FakeFileManager() {
    // The bus releases a connection's names when it closes, so this file manager cannot answer in
    // a later test.
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
  }

  bool owned = false;
  std::vector<std::string> shown;

 private:
  GDBusConnection* bus_ = nullptr;
};

struct Reply {
  bool done = false;
  bool ok = false;
  zvk::Json value;
};

// Runs the command and iterates the main context until it answers.
Reply open_folder(zvk::App& app) {
  // The responder shares ownership, so an answer that comes after the deadline still writes to a
  // live object.
  auto reply = std::make_shared<Reply>();
  zvk::Invocation inv;
  inv.name = "downloads_open_folder";
  inv.app = &app;
  inv.responder = zvk::Responder([reply](bool ok, zvk::Json value) {
    reply->done = true;
    reply->ok = ok;
    reply->value = std::move(value);
  });
  EXPECT_TRUE(zvk::invoke_handler(inv));
  // The loop polls without blocking because a blocking iteration could sleep past this deadline
  // when no event arrives. After 30 seconds `done` is still false, which callers check first.
  auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!reply->done && std::chrono::steady_clock::now() < end) g_main_context_iteration(nullptr, FALSE);
  return *reply;
}

std::string make_temp_dir() {
  // mkdtemp replaces the six X's in place, so the pattern must be a writable array.
  char pattern[] = "/tmp/zvk-open-XXXXXX";
  return mkdtemp(pattern);
}

class OpenFolder : public ::testing::Test {
 protected:
  void SetUp() override {
    root = make_temp_dir();
    auto downloads = std::make_shared<zvk::downloads::Downloads>();
    // The tests rely on this nesting: the file manager is to show root/music, while the fallback
    // opens its parent, `root`.
    downloads->music_dir = root + "/music";
    g_mkdir(downloads->music_dir.c_str(), 0700);
    ASSERT_TRUE(app.state().try_manage<zvk::downloads::Downloads>(downloads).ok());
    auto desktop = std::make_shared<zvk::platform::LinuxDesktop>(
        zvk::platform::Identity{std::string(zvk::kIdentifier), "ZVK", {"zvk"}});
    // The template argument registers the desktop under the FileManager interface, not under its
    // concrete class.
    ASSERT_TRUE(app.state().try_manage<zvk::FileManager>(desktop).ok());
  }
  zvk::test::TestApp app;
  std::string root;
};

TEST_F(OpenFolder, TheFileManagerShowsTheMusicFolderSelected) {
  FakeFileManager manager;
  ASSERT_TRUE(manager.owned);
  Reply reply = open_folder(app);
  ASSERT_TRUE(reply.done);
  EXPECT_TRUE(reply.ok) << reply.value;
  EXPECT_EQ(reply.value, nullptr);
  EXPECT_EQ(manager.shown, std::vector<std::string>{"file://" + root + "/music"});
}

TEST_F(OpenFolder, WithoutAFileManagerTheParentFolderIsOpened) {
  // A folder handler of the user's that writes down what it was given.
  std::string data = g_get_user_data_dir();
  std::string config = g_get_user_config_dir();
  std::string marker = root + "/opened";
  g_mkdir_with_parents((data + "/applications").c_str(), 0700);
  g_mkdir_with_parents(config.c_str(), 0700);
  // The stream is a temporary, so the file is flushed and closed at the end of the statement,
  // before the command can look for a handler.
  std::ofstream(data + "/applications/zvk-test-folders.desktop")
      << "[Desktop Entry]\nType=Application\nName=Folders\nMimeType=inode/directory;\n"
      << "Exec=sh -c 'printf %s \"$1\" > " << marker << "' sh %u\n";
  std::ofstream(config + "/mimeapps.list") << "[Default Applications]\ninode/directory=zvk-test-folders.desktop\n";

  Reply reply = open_folder(app);
  ASSERT_TRUE(reply.done);
  EXPECT_TRUE(reply.ok) << reply.value;
  std::string opened;
  // The handler is a separate process and may write after the command has answered. Its shell
  // creates the marker before printf fills it, so the loop waits for content, up to 300 times 100
  // ms.
  for (int i = 0; i < 300 && opened.empty(); ++i) {
    std::ifstream in(marker);
    std::stringstream s;
    s << in.rdbuf();
    opened = s.str();
    if (opened.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // The handler gets the data folder, as a path or as its file address.
  EXPECT_TRUE(opened == root || opened == "file://" + root) << opened;
  // These two files lie outside `root`, in the user's own folders, and would stay the folder
  // handler for whatever runs next.
  g_remove((config + "/mimeapps.list").c_str());
  g_remove((data + "/applications/zvk-test-folders.desktop").c_str());
}

// A plain TEST skips the fixture's SetUp, so no Downloads state is managed. The refusal still
// arrives through the responder, as a JSON string.
TEST(OpenFolderState, WithoutTheDownloadsStateTheCommandSaysSo) {
  zvk::test::TestApp app;
  Reply reply = open_folder(app);
  ASSERT_TRUE(reply.done);
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.value,
            "state not managed for field `state` on command `downloads_open_folder`. You must call `.manage()` "
            "before using this command");
}

}  // namespace
