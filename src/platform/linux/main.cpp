// Start-up: the shell with its hooks, the shared state, the Linux layer
// handed in (the one place the program names it), the configuration built on
// a thread with a large stack, then the event loop; at its end, the end of
// every task.
#include <malloc.h>
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>

#include "app/commands.h"
#include "app/config.h"
#include "app/deeplink/links.h"
#include "app/quitting.h"
#include "app/seams.h"
#include "app/session.h"
#include "app/setup.h"
#include "app/tray.h"
#include "app/window.h"
#include "base/fatal.h"
#include "base/runtime.h"
#include "downloads/media_scheme.h"
#include "now_playing/discord/connection.h"
#include "platform/linux/paths.h"
#include "platform/linux/shell/shell.h"
#include "platform/linux/web_process_sound.h"
#include "platform/linux/wire.h"

namespace {

// The size from which a block gets a mapping of its own (glibc's default).
constexpr int kLargeBlock = 128 * 1024;

// How long the program's tasks get to end at exit.
constexpr std::chrono::seconds kTasksEnd{2};

struct ConfigJob {
  std::optional<zvk::AppConfig> config;
  std::string error;
};

void* build_config(void* data) {
  auto* job = static_cast<ConfigJob*>(data);
  auto built = zvk::build_app_context(&zvk::embedded_assets(), zvk::configured_api_base(), zvk::configured_ca_file());
  if (built) {
    job->config = std::move(built.value());
  } else {
    job->error = built.error_text();
  }
  return nullptr;
}

}  // namespace

int main(int argc, char** argv) {
  // The updater's check that a new program starts on this machine: answered
  // before anything of the desktop is touched, so it never reaches a running
  // instance.
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::printf("ZVK %.*s\n", static_cast<int>(zvk::kVersion.size()), zvk::kVersion.data());
    return 0;
  }
  // glibc raises its mmap threshold to the largest block freed so far, so once
  // a download's large buffers are freed the next ones come from the heap and
  // leave it in pieces no later block fits: the program grew by about 20 KB a
  // download. A fixed threshold keeps large blocks in mappings of their own,
  // given back whole when freed.
  mallopt(M_MMAP_THRESHOLD, kLargeBlock);
  zvk::platform::tune_child_allocators(kLargeBlock);
  // The audio sink of the program's own, for the web view's media.
  zvk::platform::add_child_plugin_path(zvk::platform::program_folder() + "/" + zvk::platform::kSoundPluginFolder);
  // First: a seam may register an exit handler, which then runs after every
  // static object of ours is gone.
  zvk::TestSeams seams = zvk::test_seams();
  zvk::gtk::ShellHooks hooks;
  hooks.on_second_instance = zvk::deeplink::on_second_instance;
  hooks.invoke_handler = zvk::invoke_handler;
  hooks.setup = zvk::setup_app;
  hooks.on_window_event = zvk::window::on_window_event;
  hooks.on_page_lost = zvk::window::on_page_lost;
  hooks.on_quit_signal = zvk::tray::quit;
  hooks.page_policy = zvk::page_security_policy;
  // The shell calls the media handler only once its loop runs, after `app` is set.
  static zvk::App* media_app = nullptr;
  hooks.media_handler = [](zvk::LocalMediaRequest request, zvk::LocalMediaRespond respond) {
    zvk::downloads::handle_media_scheme_request(*media_app, std::move(request), std::move(respond));
  };
  const zvk::platform::Identity identity{std::string(zvk::kIdentifier), "ZVK", {"zvk"}};
  zvk::gtk::ShellOptions options = zvk::platform::shell_options(identity);
  options.trace = std::move(seams.trace);
  options.automation_switch = seams.automation_switch;
  zvk::App& app = zvk::gtk::create(argc, argv, hooks, std::move(options));
  media_app = &app;
  zvk::platform::install(app, identity);
  if (seams.dialogs) zvk::set_dialog_backend(std::move(seams.dialogs));
  if (!seams.discord_application_id.empty()) {
    app.state().manage<zvk::discord::ApplicationId>().value = std::move(seams.discord_application_id);
  }

  app.state().manage<zvk::Quitting>();
  app.state().manage<zvk::window::MemoryMode>();
  app.state().manage<zvk::session::SessionState>();
  app.state().manage<zvk::deeplink::PendingLink>();

  ConfigJob job;
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, build_config, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) zvk::base::fatal(std::string("unable to create thread with 8MiB stack: ") + std::strerror(rc));
  pthread_join(thread, nullptr);
  if (!job.config) zvk::base::fatal("the application configuration failed during its creation: " + job.error);
  if (!seams.update_pubkey.empty()) job.config->plugins["updater"]["pubkey"] = seams.update_pubkey;

  const int code = zvk::gtk::run(argc, argv, std::move(*job.config));
  // Every task of ours ends before the process does: none may run while
  // static objects are destroyed and libraries clean up. A blocking call that
  // does not end in time (stuck in the kernel) must not hold the quit either,
  // so the process then ends without running exit handlers under it.
  zvk::rt::shutdown_or_exit(kTasksEnd, code);
  return code;
}
