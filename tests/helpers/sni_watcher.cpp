// A StatusNotifierWatcher stand-in for tests: owns the watcher's name on the
// session bus, accepts item registrations and prints each as
// "registered <bus name> <object path>"; "ready" once the name is owned.
#include <gio/gio.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// GDBus checks calls against this description, so on_call and on_get are reached only for methods
// and properties listed here, with matching argument types. A new one needs an entry here as well
// as a branch in its handler.
constexpr const char* kXml = R"(
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>)";

// Bus name and object path joined, such as ":1.42/StatusNotifierItem". A repeated registration
// adds a second entry, and entries stay until the process ends.
std::vector<std::string> g_items;

void on_call(GDBusConnection* bus, const char* sender, const char*, const char*, const char* method, GVariant* params,
             GDBusMethodInvocation* invocation, gpointer) {
  if (std::string(method) == "RegisterStatusNotifierItem") {
    const char* service = nullptr;
    // "&s" borrows the text from params, so it is not freed here.
    g_variant_get(params, "(&s)", &service);
    // Items name either their object path (the sender is the bus name) or a bus name.
    std::string name = service[0] == '/' ? sender : service;
    // From sender ":1.42", "/org/item" gives ":1.42" and "/org/item"; "org.example.Item" gives
    // that name and the default path.
    std::string path = service[0] == '/' ? service : "/StatusNotifierItem";
    g_items.push_back(name + path);
    std::printf("registered %s %s\n", name.c_str(), path.c_str());
    std::fflush(stdout);
    g_dbus_connection_emit_signal(bus, nullptr, "/StatusNotifierWatcher", "org.kde.StatusNotifierWatcher",
                                  "StatusNotifierItemRegistered", g_variant_new("(s)", (name + path).c_str()), nullptr);
  }
  // Reached for host registrations too, which need nothing but this empty reply; without it the
  // caller would wait until its call timed out.
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* property, GError**, gpointer) {
  std::string name = property;
  if (name == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (name == "ProtocolVersion") return g_variant_new_int32(0);
  // The one property left is the list of items, so it needs no test of its name.
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  for (const auto& item : g_items) g_variant_builder_add(&items, "s", item.c_str());
  return g_variant_builder_end(&items);
}

}  // namespace

int main() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!bus) {
    std::fprintf(stderr, "sni_watcher: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
  // The object is registered before the name is requested, so a client that reacts to the name's
  // appearance finds the methods already there.
  g_dbus_connection_register_object(bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable, nullptr, nullptr,
                                    nullptr);
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_bus_own_name_on_connection(
      bus, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
      [](GDBusConnection*, const char*, gpointer) {
        std::printf("ready\n");
        std::fflush(stdout);
      },
      [](GDBusConnection*, const char*, gpointer loop) {
        std::fprintf(stderr, "sni_watcher: the watcher name is taken\n");
        g_main_loop_quit(static_cast<GMainLoop*>(loop));
      },
      loop, nullptr);
  g_main_loop_run(loop);
  // Only the name-lost handler quits the loop, so getting here means failure.
  return 1;
}
