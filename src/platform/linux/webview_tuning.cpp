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
  if (!low || !webview || !WEBKIT_IS_WEB_VIEW(webview)) return;
  // WebKitGTK already trims a hidden view's rendering; the one knob it leaves
  // at run time is the in-memory resource cache, rebuilt on demand.
  WebKitWebsiteDataManager* manager = webkit_web_view_get_website_data_manager(WEBKIT_WEB_VIEW(webview));
  if (manager)
    webkit_website_data_manager_clear(manager, WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr, nullptr, nullptr);
}

}  // namespace zvk::platform
