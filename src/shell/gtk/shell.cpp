/*
 * Runs the desktop shell on GTK and WebKit as one object that serves as application, window and
 * plug-in host. create() builds it and run() starts the application: the startup signal brings up
 * the media server, the web context and the window, and the first command line runs the setup hook
 * and loads the page. Page messages pass through on_message to the bridge and return as script
 * replies, while native events go to native listeners and then to the page. Window and listener
 * state belongs to the main loop; the media handler runs on a second loop with its own thread.
 */
#include "shell/gtk/shell.h"

#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "shell/bridge.h"
#include "shell/gtk/bridge_script.h"
#include "shell/gtk/media_stream.h"
#include "shell/main_queue.h"
#include "shell/page_origin.h"
#include "shell/plugins.h"
#include "shell/window_state.h"
#include "shell/z85.h"

namespace zvk::gtk {

namespace {

constexpr const char* kAppScheme = "zvk-app";
constexpr const char* kMediaScheme = "zvk-media";

template <class T>
struct GObjectDeleter {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectDeleter<T>>;

class Shell;
// Set by the first create() and not deleted here, so the signal handlers' raw pointers to it stay
// valid.
Shell* g_shell = nullptr;

// _Exit skips destructors and exit handlers, so the media thread and queued work are abandoned and
// no window state is saved. The text is flushed by hand because _Exit need not flush streams.
[[noreturn]] void fatal_start(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  std::_Exit(101);
}

// Signal handlers and both loops hold plain pointers to this object. config_ is empty until run()
// fills it, and window_ and webview_ are null before build_window() and again after the window is
// destroyed.
class Shell final : public App, public MainWindow, public PluginHost {
 public:
  // The key and the media token are drawn once and stay the same across page reloads. The body
  // reads hooks_ and options_, not the parameters, which have been moved from.
  Shell(ShellHooks hooks, ShellOptions options, std::vector<std::string> args)
      : hooks_(std::move(hooks)),
        options_(std::move(options)),
        args_(std::move(args)),
        bridge_(*this, new_invoke_key()),
        page_events_([this](const std::string& name, const std::string& payload) { deliver_event(name, payload); }),
        media_token_(new_media_token()) {
    bridge_.set_invoke_handler(hooks_.invoke_handler);
    if (options_.automation_switch) {
      for (const auto& a : args_) automation_ = automation_ || a == "--automation";
    }
  }

  // ---- App ------------------------------------------------------------------
  const AppConfig& config() const override { return config_; }

  // The result tells whether the function was queued. show_dialog relies on it: on false it
  // answers as cancelled instead of waiting for a dialog that will not open.
  bool post(std::function<void()> fn) override { return main_queue_.post(std::move(fn)); }

  void emit(std::string_view name, const Json& payload) override { emit_json(name, payload.dump()); }

  void emit_json(std::string_view name, std::string text) override {
    if (!valid_event_name(name)) return;
    std::string event(name);
    post([this, event = std::move(event), text = std::move(text)] {
      // Native handlers run before the page's queue sees the event. A handler that calls listen()
      // does not disturb this walk, because listen() posts its insertion.
      auto range = native_listeners_.equal_range(event);
      for (auto it = range.first; it != range.second; ++it) it->second(text);
      page_events_.emit(event, text);
    });
  }

  void listen(std::string name, std::function<void(const std::string&)> handler) override {
    // Several handlers may share a name, so registering twice means two calls per event. There is
    // no removal: what a handler captures must live as long as the shell.
    post([this, name = std::move(name), handler = std::move(handler)]() mutable {
      native_listeners_.emplace(std::move(name), std::move(handler));
    });
  }

  void exit(int code) override {
    // The state is saved while the window still exists. The code is kept aside because
    // g_application_quit takes none; run() returns it.
    post([this, code] {
      exit_code_ = code;
      save_state();
      g_application_quit(G_APPLICATION(gtk_app_));
    });
  }

  // Null before build_window() and after the window's destroy signal, so callers should ask again
  // rather than keep the pointer. The window methods call GTK directly and belong on the main
  // thread.
  MainWindow* main_window() override { return window_ ? this : nullptr; }
  const std::vector<std::string>& args() const override { return args_; }

  // ---- MainWindow -----------------------------------------------------------
  void show() override {
    if (!window_) return;
    gtk_widget_show(window_);
  }
  void hide() override {
    if (!window_) return;
    // Must precede the hiding: for an invisible window save_state() no longer asks GTK and writes
    // the last remembered size and position.
    save_state();
    gtk_widget_hide(window_);
    // A hide during start-up (before the first show) keeps the window hidden.
    start_hidden_ = !started_;
  }
  void unminimize() override {
    if (window_) gtk_window_deiconify(GTK_WINDOW(window_));
  }
  void set_focus() override {
    if (window_) gtk_window_present(GTK_WINDOW(window_));
  }
  bool visible() const override { return window_ && gtk_widget_get_visible(window_); }
  void run_on_webview(std::function<void(void*)> action) override {
    post([this, action = std::move(action)] {
      // Tested when the action runs, not when it is posted, because the window may be destroyed in
      // between; the action is then dropped.
      if (webview_) action(webview_);
    });
  }

  int run(int argc, char** argv, AppConfig config) {
    config_ = std::move(config);
    GApplicationFlags flags = G_APPLICATION_HANDLES_COMMAND_LINE;
    gtk_app_ = gtk_application_new(config_.identifier.c_str(), flags);
    g_set_prgname(config_.identifier.c_str());
    g_set_application_name(config_.product_name.c_str());
    g_signal_connect(gtk_app_, "startup",
                     G_CALLBACK(+[](GApplication*, gpointer self) { static_cast<Shell*>(self)->startup(); }), this);
    g_signal_connect(gtk_app_, "command-line",
                     G_CALLBACK(+[](GApplication*, GApplicationCommandLine* cmd, gpointer self) -> int {
                       return static_cast<Shell*>(self)->command_line(cmd);
                     }),
                     this);
    // A second launch only forwards its arguments and needs no display; the
    // first one cannot go on without one.
    if (!gtk_init_check(nullptr, nullptr) && !instance_running()) {
      const char* name = gdk_get_display_arg_name();
      fatal_start(std::string("error while running ZVK: cannot open display") + (name ? std::string(": ") + name : ""));
    }
    int status = g_application_run(G_APPLICATION(gtk_app_), argc, argv);
    stop_media_server();
    main_queue_.close();
    // The first instance returns the code given to exit(), or 0 if there was none. A later launch
    // returns the status that command_line() gave it from the first instance.
    if (primary_) return exit_code_;
    return status;
  }

 private:
  // Asks the session bus whether the identifier has an owner, which is how GApplication marks its
  // primary instance. Without a bus, or a reply within two seconds, the answer is no and run()
  // treats a missing display as fatal.
  bool instance_running() const {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    GVariant* reply =
        g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                    "NameHasOwner", g_variant_new("(s)", config_.identifier.c_str()),
                                    G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, nullptr);
    bool owned = false;
    if (reply) {
      g_variant_get(reply, "(b)", &owned);
      g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
  }

  // ---- PluginHost ------------------------------------------------------------
  void close_window() override {
    // Goes through the delete-event handler, so the window-event hook can still keep the window
    // open.
    if (window_) gtk_window_close(GTK_WINDOW(window_));
  }
  void hide_window() override { hide(); }
  void minimize_window() override {
    if (window_) gtk_window_iconify(GTK_WINDOW(window_));
  }
  void toggle_maximize() override {
    if (!window_) return;
    // maximized_ is not changed here; the window-state-event handler sets it when the new state is
    // reported, so it also follows changes made through the window manager.
    if (maximized_) {
      gtk_window_unmaximize(GTK_WINDOW(window_));
    } else {
      gtk_window_maximize(GTK_WINDOW(window_));
    }
  }

  // The call brings no GTK event with it, so the pointer's screen position is read from the device
  // and the drag begins as if button 1 had been pressed there. Without a seat or pointer nothing
  // happens.
  void start_dragging() override {
    if (!window_) return;
    GdkDisplay* display = gtk_widget_get_display(window_);
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return;
    int x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    gtk_window_begin_move_drag(GTK_WINDOW(window_), 1, x, y, GDK_CURRENT_TIME);
  }

  void trace(const std::string& line) override {
    if (options_.trace) options_.trace(line);
  }

  void open_uri(const std::string& uri, std::function<void(Result<void>)> done) override {
    if (!options_.open_uri) return done(make_error("cannot open " + uri));
    options_.open_uri(uri, std::move(done));
  }

  // The primary instance: builds the web context, the window and the bridge.
  void startup() {
    // The order below matters: build_window() writes the media server's address into the bridge
    // script and creates the web view from context_, so both must exist first.
    primary_ = true;
    // The application's own bus connection exists now; children must not reach it.
    if (options_.on_primary_start) options_.on_primary_start();
    build_media_server();
    build_web_context();
    build_window();
  }

  // Runs in the first instance, both for its own launch and for later ones. A remote launch goes
  // to the second-instance hook; the first local one starts the page.
  int command_line(GApplicationCommandLine* cmd) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmd, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(cmd);
    if (g_application_command_line_get_is_remote(cmd)) {
      Json traced = {{"args", args}, {"cwd", cwd ? cwd : ""}};
      if (options_.trace) options_.trace("second-instance " + traced.dump());
      if (hooks_.on_second_instance) hooks_.on_second_instance(*this, args, cwd ? cwd : "");
      return 0;
    }
    if (!started_) first_launch();
    return 0;
  }

  // The hold keeps the application running while its window is hidden, and the destroy handler
  // releases it. Setup runs before the page loads, so what it registers is ready for the page's
  // first call. If setup calls hide(), started_ is still false and the window stays hidden, but
  // the page is loaded all the same.
  void first_launch() {
    g_application_hold(G_APPLICATION(gtk_app_));
    if (hooks_.setup) {
      auto result = hooks_.setup(*this);
      if (!result) {
        fatal_start("Failed to setup app: error encountered during setup hook: " + result.error_text());
      }
    }
    started_ = true;
    set_window_icon();
    if (!start_hidden_) {
      gtk_widget_show_all(window_);
      gtk_window_present(GTK_WINDOW(window_));
    }
    webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webview_), (std::string(kAppOrigin) + "/").c_str());
  }

  // The window icon comes from the brand image of the embedded interface; a
  // missing or unreadable image leaves the window without one.
  void set_window_icon() {
    if (!config_.assets || !window_) return;
    auto png = config_.assets->get("/icon.png");
    if (!png) return;
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // The image is complete only after the loader is closed, and it belongs to the loader, which
    // is therefore released last. The scaled copies belong to the list, which the window does not
    // take over, so both are freed here.
    bool ok = gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
              gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* image = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr;
    if (image) {
      GList* icons = nullptr;
      for (int size : {16, 32, 48, 64, 128, 256}) {
        icons = g_list_append(icons, gdk_pixbuf_scale_simple(image, size, size, GDK_INTERP_BILINEAR));
      }
      gtk_window_set_icon_list(GTK_WINDOW(window_), icons);
      g_list_free_full(icons, g_object_unref);
    }
    g_object_unref(loader);
  }

  // ---- web context, schemes, bridge ---------------------------------------
  void build_web_context() {
    // Lasting site data goes to the directory from the options and the cache to the user's cache
    // directory, so clearing the cache leaves stored data alone. The context keeps its own
    // reference to the manager.
    const std::string& data = options_.webview_data_dir;
    std::string cache = std::string(g_get_user_cache_dir()) + "/" + config_.identifier + "/webview";
    GRef<WebKitWebsiteDataManager> manager(
        WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                                                 "base-cache-directory", cache.c_str(), nullptr)));
    context_ = webkit_web_context_new_with_website_data_manager(manager.get());
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);

    if (!config_.ca_file.empty()) trust_extra_certificate();

    WebKitSecurityManager* security = webkit_web_context_get_security_manager(context_);
    webkit_security_manager_register_uri_scheme_as_secure(security, kAppScheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, kMediaScheme);
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kMediaScheme);
    webkit_web_context_register_uri_scheme(
        context_, kAppScheme,
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Shell*>(self)->serve_app(request); }, this,
        nullptr);
    webkit_web_context_register_uri_scheme(
        context_, kMediaScheme,
        [](WebKitURISchemeRequest* request, gpointer self) { static_cast<Shell*>(self)->serve_media(request); }, this,
        nullptr);

    if (automation_) {
      webkit_web_context_set_automation_allowed(context_, TRUE);
      g_signal_connect(context_, "automation-started",
                       G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer self) {
                         static_cast<Shell*>(self)->automation_started(session);
                       }),
                       this);
    }
  }

  // The file names the local service's own certificate (and may carry its
  // issuer too); only those certificates are accepted, and only for the
  // loopback hosts. Everything else keeps the system's verification.
  void trust_extra_certificate() {
    // A file that cannot be read is reported and start-up goes on with the context's verification
    // unchanged. Two certificates in the file make four exceptions, one per certificate and host
    // name.
    GError* error = nullptr;
    GList* certs = g_tls_certificate_list_new_from_file(config_.ca_file.c_str(), &error);
    if (error) {
      std::fprintf(stderr, "ZVK_CA_FILE: %s\n", error->message);
      g_clear_error(&error);
      return;
    }
    for (GList* it = certs; it; it = it->next) {
      auto* cert = G_TLS_CERTIFICATE(it->data);
      webkit_web_context_allow_tls_certificate_for_host(context_, cert, "127.0.0.1");
      webkit_web_context_allow_tls_certificate_for_host(context_, cert, "localhost");
    }
    g_list_free_full(certs, g_object_unref);
  }

  // The session gets the web view that already exists, so automation drives the same page and
  // bridge as a user. WebKit requires such a view to have been created with its automation
  // property set, as build_window() does.
  void automation_started(WebKitAutomationSession* session) {
    WebKitApplicationInfo* info = webkit_application_info_new();
    webkit_application_info_set_name(info, config_.product_name.c_str());
    webkit_application_info_set_version(info, 2, 0, 0);
    webkit_automation_session_set_application_info(session, info);
    webkit_application_info_unref(info);
    g_signal_connect(session, "create-web-view",
                     G_CALLBACK(+[](WebKitAutomationSession*, gpointer self) -> WebKitWebView* {
                       return WEBKIT_WEB_VIEW(static_cast<Shell*>(self)->webview_);
                     }),
                     this);
  }

  void build_window() {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    // The values are fixed into the script here, once. The API base is passed on only when
    // ZVK_API_BASE is set in the environment, even if the configuration holds one; the media base
    // is empty when the server could not listen.
    BridgeScriptValues values{bridge_.invoke_key(), std::getenv("ZVK_API_BASE") ? config_.api_base : "", media_base()};
    // The bridge and its key go to the program's own pages only.
    const std::string own_pages = std::string(kAppOrigin) + "/*";
    const gchar* const allow_list[] = {own_pages.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script(values).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
    // The signal's detail below is this same name, so the two must change together. Returning TRUE
    // from that handler tells WebKit that the reply will be answered, perhaps later.
    webkit_user_content_manager_register_script_message_handler_with_reply(content, "zvk", nullptr);
    g_signal_connect(content, "script-message-with-reply-received::zvk",
                     G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                    gpointer self) -> gboolean {
                       static_cast<Shell*>(self)->on_message(message, reply);
                       return TRUE;
                     }),
                     this);

    WebKitSettings* settings = webkit_settings_new();
    webkit_settings_set_enable_developer_extras(settings, std::getenv("ZVK_DEVTOOLS") != nullptr);
    webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
    webkit_settings_set_enable_back_forward_navigation_gestures(settings, FALSE);
    webkit_settings_set_media_playback_requires_user_gesture(settings, FALSE);
    webkit_settings_set_enable_media_stream(settings, FALSE);
    // The native media player is the only one: no page media session. Timers
    // keep their rate while the window is hidden so playback goes on.
    WebKitFeatureList* features = webkit_settings_get_all_features();
    // Features are matched by identifier, so one that the installed WebKit does not know is simply
    // not found and the others still apply.
    for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
      WebKitFeature* feature = webkit_feature_list_get(features, i);
      std::string id = webkit_feature_get_identifier(feature);
      if (id == "HiddenPageDOMTimerThrottling" || id == "MediaSession" || id == "RequiresPageVisibilityToPlayAudio") {
        webkit_settings_set_feature_enabled(settings, feature, FALSE);
      }
    }
    webkit_feature_list_unref(features);

    WebKitWebsitePolicies* policies =
        webkit_website_policies_new_with_policies("autoplay", WEBKIT_AUTOPLAY_ALLOW, nullptr);

    webview_ = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_, "user-content-manager", content,
                                       "settings", settings, "website-policies", policies,
                                       "is-controlled-by-automation", automation_ ? TRUE : FALSE, nullptr));
    g_object_unref(content);
    g_object_unref(settings);
    g_object_unref(policies);

    // Colour bytes become fractions: 0x12 is 18, and 18/255 is about 0.07. The window's draw
    // handler paints the same colour behind the view.
    const auto* bg = config_.window.background;
    GdkRGBA rgba{bg[0] / 255.0, bg[1] / 255.0, bg[2] / 255.0, bg[3] / 255.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(webview_), &rgba);
    if (!config_.window.drag_drop) gtk_drag_dest_unset(webview_);
    // The view is shown with the window whenever that happens, also when a
    // start hidden in the tray shows the window later.
    gtk_widget_show(webview_);

    // A committed load has replaced the old document and its listeners, so PageEvents starts over.
    // Resetting at the finish instead would wipe the listeners that the new page registered while
    // loading.
    g_signal_connect(webview_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       auto* shell = static_cast<Shell*>(self);
                       if (event == WEBKIT_LOAD_COMMITTED) shell->page_events_.reset();
                       if (event == WEBKIT_LOAD_FINISHED && shell->options_.trace) shell->options_.trace("page-ready");
                     }),
                     this);
    // A close from the page destroys the window directly, without the delete-event and its hook.
    g_signal_connect(webview_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       auto* shell = static_cast<Shell*>(self);
                       if (shell->window_) gtk_widget_destroy(shell->window_);
                     }),
                     this);
    // The main frame stays on the program's own origin (its pages hold no
    // other frames); a web address goes to the system browser like any
    // external link.
    g_signal_connect(webview_, "decide-policy",
                     G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                    gpointer self) -> gboolean {
                       // FALSE leaves the decision to WebKit's default. Once the decision has been
                       // ignored the handler must return TRUE, so that the default does not run as
                       // well.
                       if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
                       WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
                           WEBKIT_NAVIGATION_POLICY_DECISION(decision));
                       const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                       std::string target = uri ? uri : "";
                       Navigation verdict = main_frame_navigation(target);
                       if (verdict == Navigation::Allow) return FALSE;
                       webkit_policy_decision_ignore(decision);
                       if (verdict == Navigation::OpenOutside) {
                         static_cast<Shell*>(self)->open_uri(target, [](Result<void>) {});
                       }
                       return TRUE;
                     }),
                     this);
    // Pages never open other windows; links go through the opener instead.
    g_signal_connect(
        webview_, "create",
        G_CALLBACK(+[](WebKitWebView*, WebKitNavigationAction*, gpointer) -> GtkWidget* { return nullptr; }), nullptr);

    window_ = gtk_application_window_new(gtk_app_);
    GtkWindow* window = GTK_WINDOW(window_);
    const WindowConfig& wc = config_.window;
    gtk_window_set_title(window, wc.title.c_str());
    gtk_window_set_decorated(window, wc.decorations);
    gtk_window_set_default_size(window, wc.width, wc.height);
    GdkGeometry hints{};
    hints.min_width = wc.min_width;
    hints.min_height = wc.min_height;
    gtk_window_set_geometry_hints(window, nullptr, &hints, GDK_HINT_MIN_SIZE);
    if (wc.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_widget_set_app_paintable(window_, TRUE);
    g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                       const auto* bg = static_cast<Shell*>(self)->config_.window.background;
                       cairo_set_source_rgba(cr, bg[0] / 255.0, bg[1] / 255.0, bg[2] / 255.0, bg[3] / 255.0);
                       cairo_paint(cr);
                       return FALSE;
                     }),
                     this);
    gtk_container_add(GTK_CONTAINER(window_), webview_);
    // Comes after the configured size and centring because a saved state replaces them.
    restore_state();

    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       return static_cast<Shell*>(self)->on_close_request();
                     }),
                     this);
    g_signal_connect(window_, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
                       static_cast<Shell*>(self)->maximized_ =
                           (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "configure-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEventConfigure*, gpointer self) -> gboolean {
                       static_cast<Shell*>(self)->remember_geometry(GTK_WINDOW(widget));
                       return FALSE;
                     }),
                     this);
    // save_state() must come first, as it does nothing once window_ is null. Clearing both
    // pointers turns later window calls and event delivery into no-ops, and the release gives back
    // the hold from first_launch().
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* shell = static_cast<Shell*>(self);
                       shell->save_state();
                       shell->window_ = nullptr;
                       shell->webview_ = nullptr;
                       g_application_release(G_APPLICATION(shell->gtk_app_));
                     }),
                     this);
    add_shell_plugins(bridge_, *this, page_events_, *this);
  }

  // TRUE stops GTK from destroying the window. The hook decides by setting prevent_close on the
  // event; without a hook the window closes.
  gboolean on_close_request() {
    WindowEvent event{WindowEventKind::CloseRequested};
    if (hooks_.on_window_event) hooks_.on_window_event(*this, event);
    return event.prevent_close ? TRUE : FALSE;
  }

  // ---- window state --------------------------------------------------------
  void restore_state() {
    // Without a saved state the configured window stays as it is. A saved size is raised to the
    // minimum: width 900 with a minimum of 1100 opens at 1100. Centring is switched off before the
    // move so that the saved position counts.
    auto state = load_window_state(options_.window_state_path, config_.window.label);
    if (!state) return;
    geometry_ = *state;
    gtk_window_set_default_size(GTK_WINDOW(window_), std::max(state->width, config_.window.min_width),
                                std::max(state->height, config_.window.min_height));
    if (state->has_position) {
      gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_NONE);
      gtk_window_move(GTK_WINDOW(window_), state->x, state->y);
    }
    if (state->maximized) gtk_window_maximize(GTK_WINDOW(window_));
  }

  // While the window is maximized the last normal geometry is kept, so that un-maximizing after a
  // restart has a size to return to. A hidden window is skipped because its position means
  // nothing.
  void remember_geometry(GtkWindow* window) {
    if (maximized_ || !gtk_widget_get_visible(GTK_WIDGET(window))) return;
    gtk_window_get_size(window, &geometry_.width, &geometry_.height);
    gtk_window_get_position(window, &geometry_.x, &geometry_.y);
    geometry_.has_position = true;
  }

  // A width of 0 or less means that no geometry is known, and nothing is written. Size and flag
  // are stored apart: a 1440 by 940 window that is now maximized is saved with that size and the
  // flag set.
  void save_state() {
    if (!window_ || geometry_.width <= 0) return;
    if (gtk_widget_get_visible(window_)) remember_geometry(GTK_WINDOW(window_));
    WindowState state = geometry_;
    state.maximized = maximized_;
    save_window_state(options_.window_state_path, config_.window.label, state);
  }

  // ---- bridge --------------------------------------------------------------
  bool local_page() const {
    // Looks at the address the view shows now, so the answer changes with navigation. No view or
    // no address counts as not local.
    const char* uri = webview_ ? webkit_web_view_get_uri(WEBKIT_WEB_VIEW(webview_)) : nullptr;
    return uri && is_app_page(uri);
  }

  // The reply and the script context get an extra reference because a command may answer after
  // this handler has returned. finish gives both back, so `send` must run exactly once; a second
  // run would release them twice.
  void on_message(JSCValue* message, WebKitScriptMessageReply* reply) {
    webkit_script_message_reply_ref(reply);
    JSCContext* js = jsc_value_get_context(message);
    g_object_ref(js);
    auto send = [this, reply, js](std::string text) {
      auto finish = [reply, js, text] {
        JSCValue* out = jsc_value_new_string(js, text.c_str());
        webkit_script_message_reply_return_value(reply, out);
        g_object_unref(out);
        webkit_script_message_reply_unref(reply);
        g_object_unref(js);
      };
      // The script value must be made on the main thread. An answer given there goes out at once;
      // one from a worker is posted with its own copy of the text.
      if (g_main_context_is_owner(g_main_context_default())) {
        finish();
      } else {
        post(finish);
      }
    };
    if (!jsc_value_is_string(message)) return bridge_reply_channel(std::move(send)).reject("malformed command");
    char* raw = jsc_value_to_string(message);
    std::string text = raw;
    g_free(raw);
    // The origin is fixed when the message arrives, so a navigation during a slow command does not
    // change how the call is judged.
    bridge_.handle_message(text, CallOrigin{config_.window.label, local_page()}, std::move(send));
  }

  void deliver_event(const std::string& name, const std::string& payload) {
    if (!webview_ || !local_page()) return;
    std::string script = event_script(name, payload);
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(webview_), script.c_str(), -1, nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  }

  void show_message(const std::string& text, bool confirm, std::function<void(bool)> done) override {
    // The text goes through "%s" so that "100% done" is not read as a format. The dialog does not
    // block: `done` is called from the response signal and lives on the heap until then, since a
    // signal handler gets only a pointer. OK gives true; Cancel or closing the dialog gives false.
    GtkWidget* dialog = gtk_message_dialog_new(window_ ? GTK_WINDOW(window_) : nullptr, GTK_DIALOG_DESTROY_WITH_PARENT,
                                               confirm ? GTK_MESSAGE_QUESTION : GTK_MESSAGE_INFO,
                                               confirm ? GTK_BUTTONS_OK_CANCEL : GTK_BUTTONS_OK, "%s", text.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), config_.product_name.c_str());
    auto* boxed = new std::function<void(bool)>(std::move(done));
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                       auto* fn = static_cast<std::function<void(bool)>*>(data);
                       (*fn)(response == GTK_RESPONSE_OK);
                       delete fn;
                       gtk_widget_destroy(GTK_WIDGET(d));
                     }),
                     boxed);
    gtk_widget_show(dialog);
  }

  // ---- schemes -------------------------------------------------------------
  static void finish_with(WebKitURISchemeRequest* request, int status, std::string body,
                          const std::vector<std::pair<std::string, std::string>>& headers) {
    // The GBytes points into this heap string instead of copying it, and its free function deletes
    // the string when the last reader lets go.
    auto* owned = new std::string(std::move(body));
    gsize size = owned->size();
    GBytes* bytes = g_bytes_new_with_free_func(
        owned->data(), size, [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
    GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
    finish_with_stream(request, status, stream, size, headers);
  }

  // Takes the stream.
  static void finish_with_stream(WebKitURISchemeRequest* request, int status, GInputStream* stream, std::uint64_t size,
                                 const std::vector<std::pair<std::string, std::string>>& headers) {
    // Content-Type is given both as a header and through the response's own setter, from which
    // WebKit takes the MIME type. The response takes over the header map, so only the references
    // to the response and the stream are released here.
    WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
    webkit_uri_scheme_response_set_status(response, status, nullptr);
    SoupMessageHeaders* map = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : headers) {
      soup_message_headers_append(map, name.c_str(), value.c_str());
      if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
        webkit_uri_scheme_response_set_content_type(response, value.c_str());
      }
    }
    webkit_uri_scheme_response_set_http_headers(response, map);
    webkit_uri_scheme_request_finish_with_response(request, response);
    g_object_unref(response);
    g_object_unref(stream);
  }

  void serve_app(WebKitURISchemeRequest* request) {
    // Parsing decodes percent escapes, so "/a%20b.js" is looked up as "/a b.js". Host and path are
    // copied before the parsed URI is released. A URI that does not parse, or names another host,
    // ends in the not-found error.
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_NONE, nullptr);
    std::string host = parsed && g_uri_get_host(parsed) ? g_uri_get_host(parsed) : "";
    std::string path = parsed ? g_uri_get_path(parsed) : "";
    if (parsed) g_uri_unref(parsed);
    std::optional<AssetProvider::Resolved> asset;
    if (host == "localhost" && config_.assets) asset = config_.assets->resolve(path);
    if (!asset) {
      GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path.c_str());
      webkit_uri_scheme_request_finish_error(request, error);
      g_error_free(error);
      return;
    }
    std::vector<std::pair<std::string, std::string>> headers{
        {"Content-Type", std::string(content_type_for(asset->key))}};
    // The hook learns the media origin because its port is known only at run time; without a hook
    // the configured policy is sent unchanged.
    if (asset->key.ends_with(".html")) {
      headers.emplace_back("Content-Security-Policy", hooks_.page_policy
                                                          ? hooks_.page_policy(config_, asset->key, media_origin())
                                                          : config_.security_policy);
    }
    finish_with(request, 200, std::move(asset->bytes), headers);
  }

  void serve_media(WebKitURISchemeRequest* request) {
    std::string uri = webkit_uri_scheme_request_get_uri(request);
    std::string prefix = std::string(kMediaScheme) + "://";
    LocalMediaRequest req;
    req.method = webkit_uri_scheme_request_get_http_method(request);
    req.path = uri.starts_with(prefix) ? uri.substr(prefix.size()) : std::string();
    if (SoupMessageHeaders* headers = webkit_uri_scheme_request_get_http_headers(request)) {
      if (const char* range = soup_message_headers_get_one(headers, "Range")) req.range = range;
    }
    // Held until the answer is sent, since the handler may finish after this call returns. The
    // handler runs on the media loop, but `respond` posts back to the main loop, where the request
    // is finished.
    g_object_ref(request);
    auto respond = [this, request](LocalMediaResponse response) {
      post([request, response = std::move(response)]() mutable {
        if (response.part) {
          // Read before the same call moves the part into the stream.
          std::uint64_t length = response.part->length;
          finish_with_stream(request, response.status, media_part_stream_new(std::move(*response.part)), length,
                             response.headers);
        } else {
          finish_with(request, response.status, std::move(response.body), response.headers);
        }
        g_object_unref(request);
      });
    };
    if (!hooks_.media_handler) return respond(LocalMediaResponse{404, {}, {}});
    // The handler may wait for a lookup and an open: not on this loop.
    media_queue_->post([handler = hooks_.media_handler, req = std::move(req), respond]() mutable {
      handler(std::move(req), std::move(respond));
    });
  }

  // The loopback form of the media scheme, for what cannot read a custom
  // scheme (the audio element's media pipeline). It runs on a thread and
  // loop of its own, where the media handler runs too: a reply waits for no
  // window work, and its file reads never reach the window's loop.
  void build_media_server() {
    // This waits for the server because the window's script needs its port. The promise is set
    // whether or not listening worked, so a failure does not leave the start hanging, and it makes
    // the port written on the media thread visible here.
    media_context_ = g_main_context_new();
    media_loop_ = g_main_loop_new(media_context_, FALSE);
    media_queue_ = std::make_unique<MainQueue>(media_context_);
    std::promise<void> listening;
    std::future<void> listened = listening.get_future();
    media_thread_ = std::thread([this, &listening] {
      pthread_setname_np(pthread_self(), "zvk-media");
      // libsoup attaches its sources to the thread's default context, so this must come before the
      // server is created.
      g_main_context_push_thread_default(media_context_);
      listen_media_server();
      listening.set_value();
      g_main_loop_run(media_loop_);
      g_main_context_pop_thread_default(media_context_);
    });
    listened.wait();
    if (media_port_) set_local_media_base(media_base());
  }

  // Replies still running are dropped with the loop.
  void stop_media_server() {
    // A later launch has no media thread and returns here. Otherwise the queue is closed before
    // the loop is told to quit, and the join ensures that the thread no longer uses the shell when
    // run() goes on.
    if (!media_thread_.joinable()) return;
    media_queue_->close();
    g_main_loop_quit(media_loop_);
    media_thread_.join();
  }

  void listen_media_server() {
    media_server_ = soup_server_new(nullptr, nullptr);
    soup_server_add_handler(
        media_server_, nullptr,
        [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
          static_cast<Shell*>(self)->serve_loopback(msg, path);
        },
        this, nullptr);
    GError* error = nullptr;
    // Port 0 lets the system pick a free one, which is then read back from the server's address.
    // If listening fails the port stays 0, and the program runs on without this endpoint.
    if (!soup_server_listen_local(media_server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
      std::fprintf(stderr, "local media endpoint: %s\n", error ? error->message : "cannot listen");
      g_clear_error(&error);
      return;
    }
    GSList* uris = soup_server_get_uris(media_server_);
    if (uris) media_port_ = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }

  // With port 40123 and token "abc" the origin ends in ":40123" and the base in ":40123/abc/".
  // Both are empty without a server.
  std::string media_origin() const {
    return media_port_ ? "http://127.0.0.1:" + std::to_string(media_port_) : std::string();
  }
  std::string media_base() const { return media_port_ ? media_origin() + "/" + media_token_ + "/" : std::string(); }

  void serve_loopback(SoupServerMessage* msg, const char* path) {
    SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
    const char* host = soup_message_headers_get_one(in, "Host");
    std::string method = soup_server_message_get_method(msg);
    auto media_path = check_loopback_media_request(path ? path : "", host ? host : "", media_token_, media_port_);
    // The path is judged before the method: POST to an accepted path is answered 405, POST to a
    // refused one 404.
    if (!media_path || (method != "GET" && method != "HEAD")) {
      soup_server_message_set_status(msg, media_path ? 405 : 404, nullptr);
      return;
    }
    LocalMediaRequest req;
    req.method = method;
    req.path = *media_path;
    if (const char* range = soup_message_headers_get_one(in, "Range")) req.range = range;
    if (!hooks_.media_handler) {
      soup_server_message_set_status(msg, 404, nullptr);
      return;
    }
    // Pausing keeps libsoup from sending the reply when this callback returns, and the reference
    // keeps the message alive until the handler answers. That may happen on another thread, so the
    // reply is filled in through the media loop's queue.
    g_object_ref(msg);
    soup_server_message_pause(msg);
    bool head = method == "HEAD";
    hooks_.media_handler(std::move(req), [this, msg, head](LocalMediaResponse response) {
      media_queue_->post([msg, head, response = std::move(response)]() mutable {
        soup_server_message_set_status(msg, response.status, nullptr);
        SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
        // The type is held back from the other headers because set_response takes it as an
        // argument. A header given twice keeps its last value, as each one replaces the one
        // before.
        std::string content_type = "application/octet-stream";
        for (const auto& [name, value] : response.headers) {
          if (g_ascii_strcasecmp(name.c_str(), "Content-Type") == 0) {
            content_type = value;
          } else {
            soup_message_headers_replace(out, name.c_str(), value.c_str());
          }
        }
        // Takes effect once this returns to the loop, and before a first
        // piece that fails could drop the connection.
        soup_server_message_unpause(msg);
        if (response.part) {
          // The headers carry the part's length; its bytes follow in pieces.
          soup_message_headers_replace(out, "Content-Type", content_type.c_str());
          if (head) {
            soup_message_body_complete(soup_server_message_get_response_body(msg));
          } else {
            // The headers and each piece go out as they are ready.
            if (GSocket* socket = soup_server_message_get_socket(msg))
              g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
            stream_media_part(msg, std::move(*response.part));
          }
        } else {
          // Copied, because the response dies with this closure while libsoup may still be
          // writing.
          soup_server_message_set_response(msg, content_type.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                           response.body.size());
        }
        // A streamed body holds a reference of its own, so this one can go while pieces are still
        // being sent.
        g_object_unref(msg);
      });
    });
  }

 private:
  AppConfig config_;
  MainQueue main_queue_;
  ShellHooks hooks_;
  ShellOptions options_;
  std::vector<std::string> args_;
  Bridge bridge_;
  PageEvents page_events_;
  std::string media_token_;
  // Read and changed in functions posted to the main loop, hence no lock.
  std::multimap<std::string, std::function<void(const std::string&)>> native_listeners_;
  GtkApplication* gtk_app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* webview_ = nullptr;
  SoupServer* media_server_ = nullptr;
  // 0 while no server listens. Written on the media thread before build_media_server() returns and
  // not changed after that.
  unsigned media_port_ = 0;
  GMainContext* media_context_ = nullptr;
  GMainLoop* media_loop_ = nullptr;
  std::unique_ptr<MainQueue> media_queue_;
  std::thread media_thread_;
  // The last known size and position while not maximized, from the saved state or from GTK.
  WindowState geometry_;
  bool maximized_ = false;
  bool automation_ = false;
  bool primary_ = false;
  // Set once setup has succeeded; from then on hide() no longer marks a hidden start.
  bool started_ = false;
  bool start_hidden_ = false;
  int exit_code_ = 0;
};

}  // namespace

// The first call decides; later ones return the same shell and ignore their arguments.
App& create(int argc, char** argv, ShellHooks hooks, ShellOptions options) {
  if (!g_shell) {
    g_shell = new Shell(std::move(hooks), std::move(options), std::vector<std::string>(argv, argv + argc));
  }
  return *g_shell;
}

// Needs an earlier create(), which makes the shell used here.
int run(int argc, char** argv, AppConfig config) { return g_shell->run(argc, argv, std::move(config)); }

}  // namespace zvk::gtk
