// Locks or unlocks the default keyring of the session's GNOME Keyring, as a
// listener's session does at sign-in and when the screen locks:
//   keyring_lock lock
//   keyring_lock unlock PASSWORD
// Unlocking gives the password to the daemon over its own interface, so no
// prompt is shown. Exits 0 on success, printing the daemon's error otherwise.
#include <gio/gio.h>

#include <cstdio>
#include <cstring>
#include <string>

namespace {

constexpr const char* kService = "org.freedesktop.secrets";
constexpr const char* kPath = "/org/freedesktop/secrets";

GVariant* call(GDBusConnection* bus, const char* interface, const char* method, GVariant* args, const char* reply) {
  GError* error = nullptr;
  GVariant* answer = g_dbus_connection_call_sync(bus, kService, kPath, interface, method, args, G_VARIANT_TYPE(reply),
                                                 G_DBUS_CALL_FLAGS_NONE, 20000, nullptr, &error);
  if (!answer) {
    std::fprintf(stderr, "%s: %s\n", method, error->message);
    g_error_free(error);
  }
  return answer;
}

}  // namespace

int main(int argc, char** argv) {
  const bool lock = argc == 2 && std::strcmp(argv[1], "lock") == 0;
  const bool unlock = argc == 3 && std::strcmp(argv[1], "unlock") == 0;
  if (!lock && !unlock) {
    std::fprintf(stderr, "usage: keyring_lock lock | unlock PASSWORD\n");
    return 2;
  }
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return 3;
  GVariant* alias = call(bus, "org.freedesktop.Secret.Service", "ReadAlias", g_variant_new("(s)", "default"), "(o)");
  if (!alias) return 1;
  const gchar* collection = nullptr;
  g_variant_get(alias, "(&o)", &collection);

  GVariant* done = nullptr;
  if (lock) {
    const gchar* paths[] = {collection, nullptr};
    done = call(bus, "org.freedesktop.Secret.Service", "Lock", g_variant_new("(^ao)", paths), "(aoo)");
  } else {
    GVariant* session = call(bus, "org.freedesktop.Secret.Service", "OpenSession",
                             g_variant_new("(sv)", "plain", g_variant_new_string("")), "(vo)");
    if (!session) return 1;
    const gchar* session_path = nullptr;
    g_variant_get(session, "(v&o)", nullptr, &session_path);
    const std::string password = argv[2];
    GVariant* value = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, password.data(), password.size(), 1);
    GVariant* params = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, nullptr, 0, 1);
    GVariant* secret = g_variant_new("(o@ay@ays)", session_path, params, value, "text/plain");
    done = call(bus, "org.gnome.keyring.InternalUnsupportedGuiltRiddenInterface", "UnlockWithMasterPassword",
                g_variant_new("(o@(oayays))", collection, secret), "()");
    g_variant_unref(session);
  }
  g_variant_unref(alias);
  if (!done) return 1;
  g_variant_unref(done);
  g_object_unref(bus);
  return 0;
}
