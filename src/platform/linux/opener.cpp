/*
 * Hands addresses, folders and programs over to the user's desktop, through asynchronous GIO calls
 * or by spawning a process. Revealing a file gets the session bus, calls ShowItems on it, and
 * launches the parent folder instead when a step fails. Launches and spawns for the user share one
 * list of environment replacements, taken from the values paths.cpp has saved. The asynchronous
 * paths need a running main context to deliver their answers, while run_to_end blocks its thread
 * and passes this process's environment on unchanged.
 */
#include "platform/linux/opener.h"

#include <gio/gio.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/linux/paths.h"

extern char** environ;

namespace zvk::platform {

namespace {

constexpr int kShowItemsTimeoutMs = 10000;

// Travels as a raw pointer through the GIO callbacks of one reveal; whichever step ends the chain
// frees it, either open_parent or the reply handler of show_items.
struct Reveal {
  std::string path;
  std::string parent;
  std::function<void(Result<void>)> done;
};

// Takes ownership of `error` and frees it once the text is copied. A null error or an empty
// message gives the fallback.
std::string take_error(GError* error, const std::string& fallback) {
  std::string text = error && error->message && *error->message ? error->message : fallback;
  if (error) g_error_free(error);
  return text;
}

// The variables programs started for the user get in place of this process's
// own (nullopt: unset): the session bus the web view cannot see, and the
// allocator settings and GStreamer plug-ins the player was started with.
std::vector<std::pair<const char*, std::optional<std::string>>> user_environment() {
  std::vector<std::pair<const char*, std::optional<std::string>>> out;
  // Without a saved address there is no entry for the bus, and a child inherits the variable as
  // this process has it.
  if (!user_session_bus_address().empty()) out.emplace_back("DBUS_SESSION_BUS_ADDRESS", user_session_bus_address());
  out.emplace_back("GLIBC_TUNABLES", user_allocator_tunables());
  out.emplace_back("GST_PLUGIN_PATH", user_plugin_path());
  return out;
}

// Starts the default handler of `uri`; `fallback` is the error text when the
// launcher gives none.
void launch_default(const char* uri, std::string fallback, std::function<void(Result<void>)> done) {
  struct Launch {
    std::string fallback;
    std::function<void(Result<void>)> done;
  };
  GAppLaunchContext* launch = g_app_launch_context_new();
  for (const auto& [name, value] : user_environment()) {
    if (value) {
      g_app_launch_context_setenv(launch, name, value->c_str());
    } else {
      g_app_launch_context_unsetenv(launch, name);
    }
  }
  g_app_info_launch_default_for_uri_async(
      uri, launch, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Launch> pending(static_cast<Launch*>(data));
        GError* error = nullptr;
        bool ok = g_app_info_launch_default_for_uri_finish(result, &error);
        if (ok) return pending->done(Result<void>());
        pending->done(make_error(take_error(error, pending->fallback)));
      },
      new Launch{std::move(fallback), std::move(done)});
  g_object_unref(launch);
}

void open_parent(Reveal* reveal) {
  std::unique_ptr<Reveal> owned(reveal);
  gchar* uri = g_filename_to_uri(owned->parent.c_str(), nullptr, nullptr);
  if (!uri) return owned->done(make_error("cannot open " + owned->parent));
  launch_default(uri, "cannot open " + owned->parent, std::move(owned->done));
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
      bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(ass)", &uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, kShowItemsTimeoutMs, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* reveal = static_cast<Reveal*>(data);
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
        // No reply covers a missing file manager, an error answer and the 10 second timeout alike;
        // open_parent takes over the record.
        if (!reply) return open_parent(reveal);
        g_variant_unref(reply);
        auto done = std::move(reveal->done);
        delete reveal;
        done(Result<void>());
      },
      reveal);
}

// The null-terminated list of C strings g_spawn takes, pointing into `texts`.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
  // The pointers stay valid only while `texts` is neither changed nor destroyed, so callers fill
  // their list first and keep it until g_spawn_async returns.
  std::vector<char*> out;
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

void open_uri(const std::string& uri, std::function<void(Result<void>)> done) {
  if (uri.empty()) return done(make_error("empty address"));
  launch_default(uri.c_str(), "cannot open " + uri, std::move(done));
}

Result<void> spawn_for_user(const std::vector<std::string>& argv) {
  if (argv.empty()) return make_error("no program to start");
  const auto replaced = user_environment();
  std::vector<std::string> env;
  for (char** it = environ; it && *it; ++it) {
    std::string_view entry = *it;
    // The '=' is part of the comparison: GST_PLUGIN_PATH=/a is dropped for its replacement, while
    // GST_PLUGIN_PATH_1_0=/a is another variable and stays.
    auto named = [&](const auto& variable) { return entry.starts_with(std::string(variable.first) + "="); };
    if (std::none_of(replaced.begin(), replaced.end(), named)) env.emplace_back(entry);
  }
  for (const auto& [name, value] : replaced) {
    // A nullopt value adds nothing back, which leaves that variable unset in the child.
    if (value) env.push_back(std::string(name) + "=" + *value);
  }
  std::vector<char*> envp = c_strings(env);
  std::vector<std::string> args = argv;
  std::vector<char*> argp = c_strings(args);
  GError* error = nullptr;
  // Without G_SPAWN_DO_NOT_REAP_CHILD GLib reaps the child itself, so no pid is kept. Without
  // G_SPAWN_SEARCH_PATH the first argument must be a path, as PATH is not searched.
  if (!g_spawn_async(nullptr, argp.data(), envp.data(), G_SPAWN_DEFAULT, nullptr, nullptr, nullptr, &error)) {
    return make_error(take_error(error, "cannot start " + argv.front()));
  }
  return {};
}

Result<void> run_to_end(const std::vector<std::string>& argv, std::chrono::milliseconds limit) {
  if (argv.empty()) return make_error("no program to start");
  std::vector<std::string> args = argv;
  std::vector<char*> argp = c_strings(args);
  GPid pid = 0;
  GError* error = nullptr;
  auto flags = GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL);
  if (!g_spawn_async(nullptr, argp.data(), nullptr, flags, nullptr, nullptr, &pid, &error)) {
    return make_error(take_error(error, "cannot start " + argv.front()));
  }
  const auto deadline = std::chrono::steady_clock::now() + limit;
  int status = 0;
  for (;;) {
    // WNOHANG gives 0 while the child still runs. Asking before looking at the clock lets a child
    // that has already ended count even when the limit has just passed.
    pid_t ended = ::waitpid(pid, &status, WNOHANG);
    if (ended == pid) break;
    if (ended < 0 && errno != EINTR) return make_error("cannot wait for " + argv.front());
    if (std::chrono::steady_clock::now() >= deadline) {
      ::kill(pid, SIGKILL);
      // SIGKILL does not reap: this wait collects the child so that no zombie stays behind, and
      // repeats when a signal interrupts it.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
      return make_error("no end within " + std::to_string(limit.count()) + " ms");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return {};
  if (WIFEXITED(status)) return make_error("it ended with code " + std::to_string(WEXITSTATUS(status)));
  return make_error("it was ended by signal " + std::to_string(WTERMSIG(status)));
}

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
