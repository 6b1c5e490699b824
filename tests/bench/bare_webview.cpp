// The floor the program's shell is measured against: a bare WebKitGTK window
// that loads a page from a custom scheme and notes when it has loaded, like
// the program does, with nothing of the program around it.
//   zvk_bench_bare_webview [--automation] [DIR]
// DIR: the page's files, served as bare://localhost/ (index.html at "/");
// without it, one small built-in page. The page can reach a script message
// handler "bare", through window.__bare(text) from a user script, that answers
// every message with its own text: the bare form of a bridge round trip.
// --automation lets WebKitWebDriver drive the window; the program ends when
// its view is closed, as when the session ends.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

const char* kPage =
    "<!doctype html><html lang=\"ru\"><head><meta charset=\"utf-8\"><title>bare</title></head>"
    "<body><div id=\"root\">bare</div></body></html>";

std::string g_root;

const char* content_type(const std::string& path) {
  struct Kind {
    const char* ext;
    const char* type;
  };
  static const Kind kinds[] = {{".html", "text/html"},       {".js", "text/javascript"}, {".css", "text/css"},
                               {".svg", "image/svg+xml"},    {".png", "image/png"},      {".woff2", "font/woff2"},
                               {".json", "application/json"}};
  for (const auto& kind : kinds) {
    if (path.ends_with(kind.ext)) return kind.type;
  }
  return "application/octet-stream";
}

void serve(WebKitURISchemeRequest* request, gpointer) {
  if (g_root.empty()) {
    GInputStream* stream = g_memory_input_stream_new_from_data(kPage, -1, nullptr);
    webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
    g_object_unref(stream);
    return;
  }
  std::string path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/" || path.find("..") != std::string::npos) path = "/index.html";
  gchar* bytes = nullptr;
  gsize size = 0;
  if (!g_file_get_contents((g_root + path).c_str(), &bytes, &size, nullptr)) {
    GError* error = g_error_new(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "%s not found", path.c_str());
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  GInputStream* stream = g_memory_input_stream_new_from_data(bytes, static_cast<gssize>(size), g_free);
  webkit_uri_scheme_request_finish(request, stream, static_cast<gint64>(size), content_type(path));
  g_object_unref(stream);
}

void trace(const char* line) {
  const char* path = std::getenv("ZVK_TRACE_FILE");
  if (!path) return;
  auto now = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::system_clock::now().time_since_epoch())
                 .count();
  std::ofstream(path, std::ios::app) << now << " " << line << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) {
      automation = true;
    } else {
      g_root = argv[i];
    }
  }
  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "bare");
  webkit_web_context_register_uri_scheme(context, "bare", serve, nullptr, nullptr);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  WebKitUserScript* script = webkit_user_script_new(
      "window.__bare = (text) => window.webkit.messageHandlers.bare.postMessage(text);",
      WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  g_signal_connect(content, "script-message-with-reply-received::bare",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                  gpointer) -> gboolean {
                     char* text = jsc_value_to_string(message);
                     JSCValue* out = jsc_value_new_string(jsc_value_get_context(message), text);
                     webkit_script_message_reply_return_value(reply, out);
                     g_object_unref(out);
                     g_free(text);
                     return TRUE;
                   }),
                   nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1440, 940);
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                            content, "is-controlled-by-automation", automation, nullptr));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(window), view);

  if (automation) {
    webkit_web_context_set_automation_allowed(context, TRUE);
    g_signal_connect(context, "automation-started",
                     G_CALLBACK(+[](WebKitWebContext*, WebKitAutomationSession* session, gpointer view) {
                       g_signal_connect(session, "create-web-view",
                                        G_CALLBACK(+[](WebKitAutomationSession*, gpointer view) -> WebKitWebView* {
                                          return WEBKIT_WEB_VIEW(view);
                                        }),
                                        view);
                     }),
                     view);
  }
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     if (event == WEBKIT_LOAD_FINISHED) trace("page-ready");
                   }),
                   nullptr);
  // Closing the automation session closes the view: the window goes with it,
  // as in the program, so the peer ends with its session.
  g_signal_connect(view, "close",
                   G_CALLBACK(+[](WebKitWebView*, gpointer window) { gtk_widget_destroy(GTK_WIDGET(window)); }),
                   window);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), "bare://localhost/");
  gtk_main();
  return 0;
}
