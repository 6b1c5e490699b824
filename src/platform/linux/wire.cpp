/*
 * Connects the Linux implementations to the program. install registers most of them in the
 * application's state registry, each under the interface that callers look up, and passes the
 * dialog backend and the audio reencoder to setters of their own. shell_options fills in the paths
 * and callbacks for the GTK shell. The two meet in web_process_sound, whose single object is both
 * the registered sound output and the receiver of the web context.
 */
#include "platform/linux/wire.h"

#include "base/fatal.h"
#include "platform/linux/audio_reencoder.h"
#include "platform/linux/autostart.h"
#include "platform/linux/dialogs.h"
#include "platform/linux/keyring_watch.h"
#include "platform/linux/mpris.h"
#include "platform/linux/opener.h"
#include "platform/linux/paths.h"
#include "platform/linux/restart.h"
#include "platform/linux/secret_store.h"
#include "platform/linux/tray.h"
#include "platform/linux/web_process_sound.h"
#include "platform/linux/webview_tuning.h"

namespace zvk::platform {

namespace {

// Interface is named by the caller and Object is deduced. The conversion to a shared_ptr of
// Interface makes the registry file the object under the interface, not under its concrete class.
template <class Interface, class Object>
void hand_in(App& app, const std::shared_ptr<Object>& object) {
  auto added = app.state().try_manage<Interface>(std::shared_ptr<Interface>(object));
  // A refused registration goes to base::fatal with the registry's own error text, as install has
  // no result through which to report it.
  if (!added) base::fatal(added.error_text());
}

}  // namespace

void install(App& app, const Identity& identity) {
  // One LinuxDesktop serves two interfaces, so both registrations share the same object and its
  // state.
  auto desktop = std::make_shared<LinuxDesktop>(identity);
  hand_in<FileManager>(app, desktop);
  hand_in<DesktopIntegration>(app, desktop);
  hand_in<TrayFactory>(app, std::make_shared<IndicatorTray>());
  hand_in<WebViewTuning>(app, std::make_shared<WebKitTuning>());
  // This must be the shared object and not a new one: settings applied to another instance would
  // never reach the context attached in shell_options.
  hand_in<sound::Output>(app, web_process_sound());
  MprisOptions mpris;
  mpris.identity = identity.name;
  mpris.desktop_entry = identity.identifier;
  hand_in<MediaControlsFactory>(app, std::make_shared<MprisFactory>(std::move(mpris)));
  hand_in<session::TokenStore>(app, session_secret_store(identity.identifier));
  hand_in<session::KeyringWatch>(app, make_keyring_watch());
  hand_in<autostart::Registration>(app, std::make_shared<XdgAutostart>(identity.identifier, identity.name));
  hand_in<updater::Restart>(app, std::make_shared<LinuxRestart>(identity.identifier));
  set_dialog_backend(make_dialog_backend());
  downloads::set_audio_reencoder(make_audio_reencoder());
}

gtk::ShellOptions shell_options(const Identity& identity) {
  gtk::ShellOptions options;
  options.webview_data_dir = data_dir(identity.identifier) + "/webview";
  options.window_state_path = config_dir(identity.identifier) + "/.window-state.json";
  // Needs the platform:: prefix to call the free function, and passes done along so that the
  // opener reports the result.
  options.open_uri = [](const std::string& uri, std::function<void(Result<void>)> done) {
    platform::open_uri(uri, std::move(done));
  };
  // The application's own bus connection exists now; children must not reach it.
  options.on_primary_start = [] { hide_session_bus_from_children(); };
  // The sound object is made on first use, so this works whether install or this callback runs
  // first.
  options.on_web_context = [](void* context) { web_process_sound()->attach(context); };
  return options;
}

}  // namespace zvk::platform
