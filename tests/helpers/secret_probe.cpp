// Runs the token store against a secret service that never answers: a bus
// name owner that drops every call. Meant for a private bus:
//   dbus-run-session -- secret_probe DEADLINE_MS
// Prints one line per operation, in the order they end, and whether each call
// returned to its caller before its answer came.
#include <gio/gio.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/linux/secret_store.h"

namespace {

GDBusMessage* drop_calls(GDBusConnection*, GDBusMessage* message, gboolean incoming, gpointer) {
  if (incoming && g_dbus_message_get_message_type(message) == G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
    g_object_unref(message);
    return nullptr;
  }
  return message;
}

struct Probe {
  GMainLoop* loop;
  int pending = 3;
  void note(const std::string& line) {
    // Answers come on the store's thread; print them on the main loop.
    auto* text = new std::string(line);
    g_main_context_invoke(
        nullptr,
        [](gpointer data) -> gboolean {
          auto* pair = static_cast<std::pair<Probe*, std::string*>*>(data);
          std::printf("%s\n", pair->second->c_str());
          std::fflush(stdout);
          if (--pair->first->pending == 0) g_main_loop_quit(pair->first->loop);
          delete pair->second;
          delete pair;
          return G_SOURCE_REMOVE;
        },
        new std::pair<Probe*, std::string*>(this, text));
  }
};

}  // namespace

int main(int argc, char** argv) {
  long deadline = argc > 1 ? std::strtol(argv[1], nullptr, 10) : 300;
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return 2;
  GDBusConnection* hung =
      g_dbus_connection_new_for_address_sync(address,
                                             GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                                                  G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
                                             nullptr, nullptr, nullptr);
  g_free(address);
  if (!hung) return 3;
  GVariant* owned =
      g_dbus_connection_call_sync(hung, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                  "RequestName", g_variant_new("(su)", "org.freedesktop.secrets", 4u),
                                  G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
  guint32 result = 0;
  if (owned) {
    g_variant_get(owned, "(u)", &result);
    g_variant_unref(owned);
  }
  if (result != 1) return 4;
  g_dbus_connection_add_filter(hung, drop_calls, nullptr, nullptr);

  auto store = zvk::platform::make_secret_token_store("ru.t7wen.zvk.desktop", "session-token",
                                                      std::chrono::milliseconds(deadline));
  Probe probe{g_main_loop_new(nullptr, FALSE)};
  bool answered = false;
  store->get([&](zvk::Result<std::optional<std::string>> r) {
    answered = true;
    probe.note(r.ok() ? "get " + r.value().value_or("none") : "get failed");
  });
  std::printf("get returned %s\n", answered ? "after its answer" : "before its answer");
  store->set("tok", [&](zvk::Result<void> r) { probe.note(r.ok() ? "set ok" : "set " + r.error_text()); });
  store->remove([&](zvk::Result<void> r) { probe.note(r.ok() ? "remove ok" : "remove " + r.error_text()); });
  g_main_loop_run(probe.loop);
  return 0;
}
