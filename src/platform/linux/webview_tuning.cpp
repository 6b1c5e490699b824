#include "platform/linux/webview_tuning.h"

#include <gdk/gdkkeysyms.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace zvk::platform {

namespace {

bool is_zoom_key(guint keyval) {
  switch (keyval) {
    case GDK_KEY_plus:
    case GDK_KEY_minus:
    case GDK_KEY_equal:
    case GDK_KEY_0:
    case GDK_KEY_KP_Add:
    case GDK_KEY_KP_Subtract:
    case GDK_KEY_KP_0:
      return true;
    default:
      return false;
  }
}

}  // namespace

void tune_webview(void* webview) {
  if (!webview || !WEBKIT_IS_WEB_VIEW(webview)) return;
  WebKitWebView* view = WEBKIT_WEB_VIEW(webview);
  // The page draws its own menus; the view's default one never shows.
  g_signal_connect(view, "context-menu",
                   G_CALLBACK(+[](WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                                  gpointer) -> gboolean { return TRUE; }),
                   nullptr);
  // An application does not zoom: Ctrl with +, - or 0 and Ctrl+wheel are
  // swallowed, and any other change of the level is put back.
  g_signal_connect(view, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEventKey* event, gpointer) -> gboolean {
                     return (event->state & GDK_CONTROL_MASK) && is_zoom_key(event->keyval);
                   }),
                   nullptr);
  g_signal_connect(view, "scroll-event", G_CALLBACK(+[](GtkWidget*, GdkEventScroll* event, gpointer) -> gboolean {
                     return (event->state & GDK_CONTROL_MASK) != 0;
                   }),
                   nullptr);
  g_signal_connect(view, "notify::zoom-level", G_CALLBACK(+[](GObject* object, GParamSpec*, gpointer) {
                     auto* v = WEBKIT_WEB_VIEW(object);
                     if (webkit_web_view_get_zoom_level(v) != 1.0) webkit_web_view_set_zoom_level(v, 1.0);
                   }),
                   nullptr);
  webkit_web_view_set_zoom_level(view, 1.0);
  // Caret browsing is a reader's mode, not an application's.
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_caret_browsing(settings, FALSE);
}

void set_webview_memory_level(void* webview, bool low) {
  if (!webview || !WEBKIT_IS_WEB_VIEW(webview)) return;
  WebKitWebView* view = WEBKIT_WEB_VIEW(webview);
  WebKitWebContext* context = webkit_web_view_get_context(view);
  // The cache model is the one run-time knob over the web process's memory
  // cache: a document viewer's keeps nothing that no page uses, so the images
  // the hidden page lets go of leave memory as they go. Shown again, the
  // view gets back the model it had.
  constexpr const char* kShownModel = "zvk-shown-cache-model";
  if (low) {
    if (!g_object_get_data(G_OBJECT(context), kShownModel)) {
      int shown = static_cast<int>(webkit_web_context_get_cache_model(context)) + 1;
      g_object_set_data(G_OBJECT(context), kShownModel, GINT_TO_POINTER(shown));
    }
    webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
    WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(view);
    if (manager)
      webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr, nullptr, nullptr);
    return;
  }
  int shown = GPOINTER_TO_INT(g_object_steal_data(G_OBJECT(context), kShownModel));
  if (shown > 0) webkit_web_context_set_cache_model(context, static_cast<WebKitCacheModel>(shown - 1));
}

}  // namespace zvk::platform
