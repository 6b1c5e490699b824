#include "platform/linux/shell/shell.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <utility>

#include "base/fatal.h"
#include "base/main_queue.h"
#include "base/runtime.h"
#include "platform/linux/dialogs.h"
#include "platform/linux/paths.h"
#include "platform/linux/shell/bridge_script.h"
#include "platform/linux/shell/media_server.h"
#include "platform/linux/shell/resize_grips.h"
#include "platform/linux/shell/schemes.h"
#include "shell/bridge.h"
#include "shell/page_origin.h"
#include "shell/page_recovery.h"
#include "shell/plugins.h"
#include "shell/window_state.h"
#include "shell/z85.h"

namespace zvk::gtk {

namespace {

template <class T>
struct GObjectDeleter {
  void operator()(T* p) const {
    if (p) g_object_unref(p);
  }
};
template <class T>
using GRef = std::unique_ptr<T, GObjectDeleter<T>>;

class Shell;
Shell* g_shell = nullptr;

// How long the window's size and place must rest before they are saved.
constexpr guint kSaveStateDelayMs = 500;
// How long a web process WebKit finds unresponsive may stay so before its page
// is loaded again: a media teardown can hang it for good, and a player whose
// page never answers again is no player.
constexpr guint kStuckPageSeconds = 15;
// WebKit looks only after key presses and loads; a click is followed by a
// look of our own, given the time WebKit's look and the wait above take.
constexpr guint kClickAnswerSeconds = 3 + kStuckPageSeconds;

class Shell final : public App, public MainWindow, public PluginHost {
 public:
  Shell(ShellHooks hooks, ShellOptions options, std::vector<std::string> args)
      : hooks_(std::move(hooks)),
        options_(std::move(options)),
        args_(std::move(args)),
        bridge_(*this, new_invoke_key()),
        page_events_([this](const std::string& name, const std::string& payload) { deliver_event(name, payload); }),
        media_server_(hooks_.media_handler) {
    bridge_.set_invoke_handler(hooks_.invoke_handler);
    if (options_.automation_switch) {
      for (const auto& a : args_) automation_ = automation_ || a == "--automation";
    }
  }

  // ---- App ------------------------------------------------------------------
  const AppConfig& config() const override { return config_; }

  bool post(std::function<void()> fn) override { return main_queue_.post(std::move(fn)); }

  void emit(std::string_view name, const Json& payload) override { emit_json(name, dump_lossy(payload)); }

  void emit_json(std::string_view name, std::string text) override {
    if (!valid_event_name(name)) return;
    std::string event(name);
    post([this, event = std::move(event), text = std::move(text)] {
      auto range = native_listeners_.equal_range(event);
      for (auto it = range.first; it != range.second; ++it) it->second(text);
      page_events_.emit(event, text);
    });
  }

  void listen(std::string name, std::function<void(const std::string&)> handler) override {
    post([this, name = std::move(name), handler = std::move(handler)]() mutable {
      native_listeners_.emplace(std::move(name), std::move(handler));
    });
  }

  void begin_quit() override { rt::close(); }

  void exit(int code) override {
    begin_quit();
    post([this, code] {
      exit_code_ = code;
      save_state();
      g_application_quit(G_APPLICATION(gtk_app_));
    });
  }

  MainWindow* main_window() override { return window_ ? this : nullptr; }
  const std::vector<std::string>& args() const override { return args_; }

  // ---- MainWindow -----------------------------------------------------------
  void show() override {
    if (!window_) return;
    gtk_widget_show(window_);
  }
  void hide() override {
    if (!window_) return;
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
      base::fatal(std::string("error while running ZVK: cannot open display") + (name ? std::string(": ") + name : ""));
    }
    int status = g_application_run(G_APPLICATION(gtk_app_), argc, argv);
    media_server_.stop();
    main_queue_.close();
    if (primary_) return exit_code_;
    return status;
  }

 private:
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
    if (window_) gtk_window_close(GTK_WINDOW(window_));
  }
  void hide_window() override { hide(); }
  void minimize_window() override {
    if (window_) gtk_window_iconify(GTK_WINDOW(window_));
  }
  void toggle_maximize() override {
    if (!window_) return;
    if (maximized_) {
      gtk_window_unmaximize(GTK_WINDOW(window_));
    } else {
      gtk_window_maximize(GTK_WINDOW(window_));
    }
  }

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
    primary_ = true;
    // The application's own bus connection exists now; children must not reach it.
    if (options_.on_primary_start) options_.on_primary_start();
    media_server_.start();
    if (!media_server_.base().empty()) set_local_media_base(media_server_.base());
    watch_quit_signals();
    build_web_context();
    build_window();
  }

  // A logout, a hang-up or Ctrl+C ends the program the orderly way, on the
  // loop, instead of at once with unsaved work.
  void watch_quit_signals() {
    if (!hooks_.on_quit_signal) return;
    for (int signal : {SIGTERM, SIGHUP, SIGINT}) {
      g_unix_signal_add(
          signal,
          +[](gpointer self) -> gboolean {
            auto* shell = static_cast<Shell*>(self);
            shell->hooks_.on_quit_signal(*shell);
            return G_SOURCE_CONTINUE;
          },
          this);
    }
  }

  int command_line(GApplicationCommandLine* cmd) {
    int argc = 0;
    gchar** argv = g_application_command_line_get_arguments(cmd, &argc);
    std::vector<std::string> args(argv, argv + argc);
    g_strfreev(argv);
    const gchar* cwd = g_application_command_line_get_cwd(cmd);
    if (g_application_command_line_get_is_remote(cmd)) {
      Json traced = {{"args", args}, {"cwd", cwd ? cwd : ""}};
      if (options_.trace) options_.trace("second-instance " + dump_lossy(traced));
      if (hooks_.on_second_instance) hooks_.on_second_instance(*this, args, cwd ? cwd : "");
      return 0;
    }
    if (!started_) first_launch();
    return 0;
  }

  void first_launch() {
    g_application_hold(G_APPLICATION(gtk_app_));
    if (hooks_.setup) {
      auto result = hooks_.setup(*this);
      if (!result) {
        base::fatal("Failed to setup app: error encountered during setup hook: " + result.error_text());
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
    const std::string& data = options_.webview_data_dir;
    std::string cache = platform::user_cache_base() + "/" + config_.identifier + "/webview";
    GRef<WebKitWebsiteDataManager> manager(
        WEBKIT_WEBSITE_DATA_MANAGER(g_object_new(WEBKIT_TYPE_WEBSITE_DATA_MANAGER, "base-data-directory", data.c_str(),
                                                 "base-cache-directory", cache.c_str(), nullptr)));
    context_ = webkit_web_context_new_with_website_data_manager(manager.get());
    webkit_web_context_set_cache_model(context_, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
    if (options_.on_web_context) options_.on_web_context(context_);

    if (!config_.ca_file.empty()) trust_extra_certificate();

    schemes_ = std::make_unique<Schemes>(config_, hooks_.page_policy, main_queue_, media_server_);
    schemes_->register_on(context_);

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
    BridgeScriptValues values{bridge_.invoke_key(), std::getenv("ZVK_API_BASE") ? config_.api_base : "",
                              media_server_.base()};
    // The bridge and its key go to the program's own pages only.
    const std::string own_pages = std::string(kAppOrigin) + "/*";
    const gchar* const allow_list[] = {own_pages.c_str(), nullptr};
    WebKitUserScript* script =
        webkit_user_script_new(bridge_script(values).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                               WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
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

    const auto* bg = config_.window.background;
    GdkRGBA rgba{bg[0] / 255.0, bg[1] / 255.0, bg[2] / 255.0, bg[3] / 255.0};
    webkit_web_view_set_background_color(WEBKIT_WEB_VIEW(webview_), &rgba);
    if (!config_.window.drag_drop) gtk_drag_dest_unset(webview_);
    // The view is shown with the window whenever that happens, also when a
    // start hidden in the tray shows the window later.
    gtk_widget_show(webview_);

    g_signal_connect(webview_, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer self) {
                       auto* shell = static_cast<Shell*>(self);
                       if (event == WEBKIT_LOAD_COMMITTED) {
                         shell->page_events_.reset();
                         shell->stopped_page_ = std::exchange(shell->stopped_loading_, false);
                       }
                       if (event == WEBKIT_LOAD_FINISHED && shell->options_.trace) shell->options_.trace("page-ready");
                     }),
                     this);
    g_signal_connect(webview_, "web-process-terminated",
                     G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer self) {
                       static_cast<Shell*>(self)->page_lost(reason);
                     }),
                     this);
    g_signal_connect(
        webview_, "notify::is-web-process-responsive",
        G_CALLBACK(+[](GObject*, GParamSpec*, gpointer self) { static_cast<Shell*>(self)->responsiveness_changed(); }),
        this);
    g_signal_connect(webview_, "button-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       static_cast<Shell*>(self)->check_page_answers();
                       return FALSE;
                     }),
                     this);
    g_signal_connect(webview_, "close", G_CALLBACK(+[](WebKitWebView*, gpointer self) {
                       auto* shell = static_cast<Shell*>(self);
                       if (shell->window_) gtk_widget_destroy(shell->window_);
                     }),
                     this);
    // The main frame stays on the program's own origin (its pages hold no
    // other frames but one hidden inline one); a web address goes to the
    // system browser like any external link.
    g_signal_connect(
        webview_, "decide-policy",
        G_CALLBACK(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                       gpointer self) -> gboolean {
          if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) return FALSE;
          WebKitNavigationAction* action =
              webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
          const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
          std::string target = uri ? uri : "";
          bool by_script = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_OTHER;
          Navigation verdict = main_frame_navigation(target, by_script);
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
    apply_minimum_size();
    g_signal_connect(gtk_widget_get_screen(window_), "monitors-changed",
                     G_CALLBACK(+[](GdkScreen*, gpointer self) { static_cast<Shell*>(self)->apply_minimum_size(); }),
                     this);
    if (wc.center) gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    gtk_widget_set_app_paintable(window_, TRUE);
    g_signal_connect(window_, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t* cr, gpointer self) -> gboolean {
                       const auto* bg = static_cast<Shell*>(self)->config_.window.background;
                       cairo_set_source_rgba(cr, bg[0] / 255.0, bg[1] / 255.0, bg[2] / 255.0, bg[3] / 255.0);
                       cairo_paint(cr);
                       return FALSE;
                     }),
                     this);
    // Without the system's frame, the window brings its own edges to resize it by.
    if (wc.decorations) {
      gtk_container_add(GTK_CONTAINER(window_), webview_);
    } else {
      add_with_resize_grips(window, webview_);
    }
    restore_state();

    g_signal_connect(window_, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer self) -> gboolean {
                       return static_cast<Shell*>(self)->on_close_request();
                     }),
                     this);
    g_signal_connect(window_, "window-state-event",
                     G_CALLBACK(+[](GtkWidget*, GdkEventWindowState* event, gpointer self) -> gboolean {
                       auto* shell = static_cast<Shell*>(self);
                       bool maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
                       if (std::exchange(shell->maximized_, maximized) != maximized) shell->save_state_soon();
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "configure-event",
                     G_CALLBACK(+[](GtkWidget* widget, GdkEventConfigure*, gpointer self) -> gboolean {
                       auto* shell = static_cast<Shell*>(self);
                       shell->remember_geometry(GTK_WINDOW(widget));
                       if (gtk_widget_get_visible(widget)) shell->save_state_soon();
                       return FALSE;
                     }),
                     this);
    g_signal_connect(window_, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer self) {
                       auto* shell = static_cast<Shell*>(self);
                       shell->save_state();
                       shell->window_ = nullptr;
                       shell->webview_ = nullptr;
                       if (shell->stuck_timer_) g_source_remove(std::exchange(shell->stuck_timer_, 0));
                       if (shell->answer_timer_) g_source_remove(std::exchange(shell->answer_timer_, 0));
                       g_application_release(G_APPLICATION(shell->gtk_app_));
                     }),
                     this);
    add_shell_plugins(bridge_, *this, page_events_, *this);
    add_page_recovery_commands(bridge_, recovery_);
  }

  // The web process ended under the page (a crash, a kill, its memory
  // limit): the page is loaded again where it stood and takes the listener's
  // place up, unless it keeps ending; then a message stands in its place. The
  // old page's listeners are gone at once, so events wait for the new page.
  void page_lost(WebKitWebProcessTerminationReason reason) {
    bool stuck = std::exchange(ending_stuck_page_, false);
    // What waited on the ended process's answers is over with it.
    if (stuck_timer_) g_source_remove(std::exchange(stuck_timer_, 0));
    if (answer_timer_) g_source_remove(std::exchange(answer_timer_, 0));
    if ((reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API && !stuck) || !webview_) return;
    page_events_.reset();
    trace("page-lost");
    // The message's own process ended: nothing is left to show it with.
    if (stopped_page_ || stopped_loading_) return;
    if (hooks_.on_page_lost && !hooks_.on_page_lost(*this)) return;
    const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(webview_));
    std::string page = uri && is_app_page(uri) ? uri : std::string(kAppOrigin) + "/";
    bool reload = recovery_.lost(PageRecovery::Clock::now());
    post([this, page = std::move(page), reload] {
      if (!webview_) return;
      if (reload) return webkit_web_view_load_uri(WEBKIT_WEB_VIEW(webview_), page.c_str());
      stopped_loading_ = true;
      // At the page's own address: the bridge reaches it, for the window's controls.
      webkit_web_view_load_html(WEBKIT_WEB_VIEW(webview_), stopped_page_html(page).c_str(), page.c_str());
    });
  }

  // A page that stops answering gets a while to come back by itself; one
  // that does not is ended and loaded again like a page whose process died.
  void responsiveness_changed() {
    if (!webview_) return;
    if (webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(webview_))) {
      if (stuck_timer_) g_source_remove(std::exchange(stuck_timer_, 0));
      return;
    }
    if (stuck_timer_) return;
    trace("page-unresponsive");
    stuck_timer_ = g_timeout_add_seconds(
        kStuckPageSeconds,
        +[](gpointer self) -> gboolean {
          auto* shell = static_cast<Shell*>(self);
          shell->stuck_timer_ = 0;
          if (shell->webview_ && !webkit_web_view_get_is_web_process_responsive(WEBKIT_WEB_VIEW(shell->webview_)))
            shell->end_stuck_page();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  // After a click: the page's thread runs a script of nothing, or the page is
  // ended once that has waited too long. One look at a time.
  void check_page_answers() {
    if (answer_timer_ || stuck_timer_ || !webview_) return;
    answer_timer_ = g_timeout_add_seconds(
        kClickAnswerSeconds,
        +[](gpointer self) -> gboolean {
          auto* shell = static_cast<Shell*>(self);
          shell->answer_timer_ = 0;
          shell->end_stuck_page();
          return G_SOURCE_REMOVE;
        },
        this);
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(webview_), "0", -1, nullptr, nullptr, nullptr,
        +[](GObject* view, GAsyncResult* result, gpointer self) {
          // Answered, or its page is gone: either way not stuck.
          if (JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, nullptr))
            g_object_unref(value);
          auto* shell = static_cast<Shell*>(self);
          if (shell->answer_timer_) g_source_remove(std::exchange(shell->answer_timer_, 0));
        },
        this);
  }

  void end_stuck_page() {
    if (!webview_) return;
    trace("page-stuck");
    ending_stuck_page_ = true;
    webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(webview_));
  }

  gboolean on_close_request() {
    WindowEvent event{WindowEventKind::CloseRequested};
    if (hooks_.on_window_event) hooks_.on_window_event(*this, event);
    return event.prevent_close ? TRUE : FALSE;
  }

  // ---- window state --------------------------------------------------------
  // The connected monitors as the desktop reports them now.
  MonitorLayout monitor_layout() const {
    MonitorLayout layout;
    GdkDisplay* display = window_ ? gtk_widget_get_display(window_) : gdk_display_get_default();
    if (!display) return layout;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    for (int i = 0; i < gdk_display_get_n_monitors(display); ++i) {
      GdkMonitor* monitor = gdk_display_get_monitor(display, i);
      GdkRectangle area{};
      gdk_monitor_get_workarea(monitor, &area);
      if (area.width <= 0 || area.height <= 0) continue;
      if (monitor == primary) layout.primary = layout.work_areas.size();
      layout.work_areas.push_back({area.x, area.y, area.width, area.height});
    }
    return layout;
  }

  WindowState fitted(const WindowState& state) const {
    return fit_window_state(state, monitor_layout(), config_.window.min_width, config_.window.min_height);
  }

  // A screen smaller than the configured minimum still takes the whole window.
  void apply_minimum_size() {
    if (!window_) return;
    WindowSize least = minimum_window_size(monitor_layout(), config_.window.min_width, config_.window.min_height);
    GdkGeometry hints{};
    hints.min_width = least.width;
    hints.min_height = least.height;
    gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  }

  void restore_state() {
    auto saved = load_window_state(options_.window_state_path, config_.window.label);
    WindowState state;
    if (saved) {
      // A size larger than the screen, or a place on a monitor unplugged since,
      // would leave a window no one can see or use.
      geometry_ = state = fitted(*saved);
      saved_ = geometry_;
    } else {
      // The first window fits the screen too, its buttons and player on it.
      state = first_window_state(monitor_layout(), config_.window.width, config_.window.height);
      state.has_position = state.has_position && config_.window.center;
    }
    gtk_window_set_default_size(GTK_WINDOW(window_), state.width, state.height);
    if (state.has_position) {
      gtk_window_set_position(GTK_WINDOW(window_), GTK_WIN_POS_NONE);
      gtk_window_move(GTK_WINDOW(window_), state.x, state.y);
    }
    if (state.maximized) gtk_window_maximize(GTK_WINDOW(window_));
  }

  void remember_geometry(GtkWindow* window) {
    if (maximized_ || !gtk_widget_get_visible(GTK_WIDGET(window))) return;
    gtk_window_get_size(window, &geometry_.width, &geometry_.height);
    gtk_window_get_position(window, &geometry_.x, &geometry_.y);
    geometry_.has_position = true;
  }

  // Size and place are kept as they change, a moment after the last change
  // (a drag moves the window many times a second), so that an end with no
  // quit (a kill, a lost display) keeps them too.
  void save_state_soon() {
    if (save_timer_) g_source_remove(save_timer_);
    save_timer_ = g_timeout_add(
        kSaveStateDelayMs,
        +[](gpointer self) -> gboolean {
          auto* shell = static_cast<Shell*>(self);
          shell->save_timer_ = 0;
          shell->save_state();
          return G_SOURCE_REMOVE;
        },
        this);
  }

  void save_state() {
    if (save_timer_) g_source_remove(std::exchange(save_timer_, 0));
    if (!window_ || geometry_.width <= 0) return;
    if (gtk_widget_get_visible(window_)) remember_geometry(GTK_WINDOW(window_));
    WindowState state = geometry_;
    state.maximized = maximized_;
    state = fitted(state);
    if (saved_ == state) return;
    save_window_state(options_.window_state_path, config_.window.label, state);
    saved_ = state;
  }

  // ---- bridge --------------------------------------------------------------
  bool local_page() const {
    const char* uri = webview_ ? webkit_web_view_get_uri(WEBKIT_WEB_VIEW(webview_)) : nullptr;
    return uri && is_app_page(uri);
  }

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
      if (g_main_context_is_owner(g_main_context_default())) {
        finish();
      } else {
        post(finish);
      }
    };
    if (!jsc_value_is_string(message)) return bridge_reply_channel(std::move(send)).reject("malformed command");
    // The bridge reads the text before it returns; no copy of a long message is needed.
    char* raw = jsc_value_to_string(message);
    bridge_.handle_message(raw, CallOrigin{config_.window.label, local_page()}, std::move(send));
    g_free(raw);
  }

  void deliver_event(const std::string& name, const std::string& payload) {
    if (!webview_ || !local_page()) return;
    std::string script = event_script(name, payload);
    webkit_web_view_evaluate_javascript(WEBKIT_WEB_VIEW(webview_), script.c_str(), static_cast<gssize>(script.size()),
                                        nullptr, nullptr, nullptr, nullptr, nullptr);
  }

  void show_message(const std::string& text, bool confirm, std::function<void(bool)> done) override {
    GtkWidget* dialog =
        platform::new_message_dialog(window_ ? GTK_WINDOW(window_) : nullptr, config_.product_name, text, confirm);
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

 private:
  AppConfig config_;
  MainQueue main_queue_;
  ShellHooks hooks_;
  ShellOptions options_;
  std::vector<std::string> args_;
  Bridge bridge_;
  PageEvents page_events_;
  PageRecovery recovery_;
  // The message of a page that kept ending is loading, or shown.
  bool stopped_loading_ = false;
  bool stopped_page_ = false;
  std::multimap<std::string, std::function<void(const std::string&)>> native_listeners_;
  GtkApplication* gtk_app_ = nullptr;
  WebKitWebContext* context_ = nullptr;
  GtkWidget* window_ = nullptr;
  GtkWidget* webview_ = nullptr;
  MediaServer media_server_;
  std::unique_ptr<Schemes> schemes_;
  WindowState geometry_;
  // What the state file holds, as far as this run knows.
  std::optional<WindowState> saved_;
  guint save_timer_ = 0;
  // A page that stopped answering is waited for, or being ended.
  guint stuck_timer_ = 0;
  guint answer_timer_ = 0;
  bool ending_stuck_page_ = false;
  bool maximized_ = false;
  bool automation_ = false;
  bool primary_ = false;
  bool started_ = false;
  bool start_hidden_ = false;
  int exit_code_ = 0;
};

}  // namespace

App& create(int argc, char** argv, ShellHooks hooks, ShellOptions options) {
  if (!g_shell) {
    g_shell = new Shell(std::move(hooks), std::move(options), std::vector<std::string>(argv, argv + argc));
  }
  return *g_shell;
}

int run(int argc, char** argv, AppConfig config) { return g_shell->run(argc, argv, std::move(config)); }

}  // namespace zvk::gtk
