#include "platform/linux/opener.h"

#include <gio/gio.h>

#include "platform/linux/paths.h"

namespace zvk::platform {

namespace {

constexpr int kShowItemsTimeoutMs = 10000;

struct Reveal {
  std::string path;
  std::string parent;
  std::function<void(Result<void>)> done;
};

std::string take_error(GError* error, const std::string& fallback) {
  std::string text = error && error->message && *error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

void open_parent(Reveal* reveal) {
  gchar* uri = g_filename_to_uri(reveal->parent.c_str(), nullptr, nullptr);
  if (!uri) {
    auto done = std::move(reveal->done);
    std::string text = "cannot open " + reveal->parent;
    delete reveal;
    return done(make_error(text));
  }
  GAppLaunchContext* launch = g_app_launch_context_new();
  // Programs started for the user get the session bus the web view cannot see.
  if (!user_session_bus_address().empty()) {
    g_app_launch_context_setenv(launch, "DBUS_SESSION_BUS_ADDRESS", user_session_bus_address().c_str());
  }
  g_app_info_launch_default_for_uri_async(
      uri, launch, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* reveal = static_cast<Reveal*>(data);
        GError* error = nullptr;
        bool ok = g_app_info_launch_default_for_uri_finish(result, &error);
        auto done = std::move(reveal->done);
        std::string parent = reveal->parent;
        delete reveal;
        if (ok) return done(Result<void>());
        done(make_error(take_error(error, "cannot open " + parent)));
      },
      reveal);
  g_object_unref(launch);
  g_free(uri);
}

void show_items(GDBusConnection* bus, Reveal* reveal) {
  gchar* uri = g_filename_to_uri(reveal->path.c_str(), nullptr, nullptr);
  if (!uri) return open_parent(reveal);
  GVariantBuilder uris;
  g_variant_builder_init(&uris, G_VARIANT_TYPE("as"));
  g_variant_builder_add(&uris, "s", uri);
  g_free(uri);
  g_dbus_connection_call(
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
      "ShowItems", g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* reveal = static_cast<Reveal*>(data);
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        if (!reply) return open_parent(reveal);
        g_variant_unref(reply);
        auto done = std::move(reveal->done);
        delete reveal;
        done(Result<void>());
      },
      reveal);
}

}  // namespace

void reveal_in_folder(const std::string& path, std::function<void(Result<void>)> done) {
  gchar* absolute = g_canonicalize_filename(path.empty() ? "." : path.c_str(), nullptr);
  gchar* parent = g_path_get_dirname(absolute);
  auto* reveal = new Reveal{absolute, parent, std::move(done)};
  g_free(absolute);
  g_free(parent);
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        auto* reveal = static_cast<Reveal*>(data);
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (!bus) return open_parent(reveal);
        show_items(bus, reveal);
        g_object_unref(bus);
      },
      reveal);
}

}  // namespace zvk::platform
