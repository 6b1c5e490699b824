// The main web view's tuning on a real WebKitGTK view: no default context
// menu, no zoom by keys, wheel or any other way, other input untouched.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/linux/webview_tuning.h"

namespace {

// Each test gets a freshly tuned view and two counters of the events that got past the tuning.
// key() and scroll() emit the GTK signals straight at the view, so no window has to be shown and
// no main loop has to run.
class WebViewTuning : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure here skips the test body but still runs TearDown, with view still null;
    // hence the check there.
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs the test display";
    view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    // A new widget comes with a floating reference. Sinking it makes the fixture the owner, which
    // the unref in TearDown relies on.
    g_object_ref_sink(view);
    zvk::platform::tune_webview(view);
    // Runs after the tuning's handlers: reached only when they let the event through.
    g_signal_connect(view, "key-press-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer seen) -> gboolean {
                       ++*static_cast<int*>(seen);
                       // TRUE ends the emission, so the view's built-in key handling does not get
                       // this made-up event.
                       return TRUE;
                     }),
                     &keys_seen);
    g_signal_connect(view, "scroll-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer seen) -> gboolean {
                       ++*static_cast<int*>(seen);
                       return TRUE;
                     }),
                     &scrolls_seen);
  }
  void TearDown() override {
    if (view) g_object_unref(view);
  }

  // The result is true when the tuning swallows the key and also when the counter takes it, so
  // tests compare keys_seen to tell the two apart.
  bool key(guint keyval, GdkModifierType state) {
    GdkEvent* event = gdk_event_new(GDK_KEY_PRESS);
    event->key.keyval = keyval;
    event->key.state = state;
    event->key.window = nullptr;
    gboolean handled = FALSE;
    g_signal_emit_by_name(view, "key-press-event", event, &handled);
    gdk_event_free(event);
    return handled;
  }
  void scroll(GdkModifierType state) {
    GdkEvent* event = gdk_event_new(GDK_SCROLL);
    event->scroll.direction = GDK_SCROLL_UP;
    event->scroll.state = state;
    gboolean handled = FALSE;
    g_signal_emit_by_name(view, "scroll-event", event, &handled);
    gdk_event_free(event);
  }

  WebKitWebView* view = nullptr;
  int keys_seen = 0;
  int scrolls_seen = 0;
};

TEST_F(WebViewTuning, ZoomKeysAreSwallowedOtherKeysPassOn) {
  struct Case {
    guint keyval;
    GdkModifierType state;
    bool passes;
  } cases[] = {
      {GDK_KEY_plus, GDK_CONTROL_MASK, false},   {GDK_KEY_equal, GDK_CONTROL_MASK, false},
      {GDK_KEY_minus, GDK_CONTROL_MASK, false},  {GDK_KEY_0, GDK_CONTROL_MASK, false},
      {GDK_KEY_KP_Add, GDK_CONTROL_MASK, false}, {GDK_KEY_KP_Subtract, GDK_CONTROL_MASK, false},
      {GDK_KEY_plus, GdkModifierType(0), true},  {GDK_KEY_0, GdkModifierType(0), true},
      {GDK_KEY_f, GDK_CONTROL_MASK, true},       {GDK_KEY_space, GdkModifierType(0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(gdk_keyval_name(c.keyval) + std::string(c.state ? " with Ctrl" : ""));
    int before = keys_seen;
    key(c.keyval, c.state);
    // The counter runs on across the cases, so only the difference counts: Ctrl with plus adds 0,
    // plus alone adds 1.
    EXPECT_EQ(keys_seen - before, c.passes ? 1 : 0);
  }
}

TEST_F(WebViewTuning, CtrlWheelIsSwallowedPlainWheelPassesOn) {
  scroll(GDK_CONTROL_MASK);
  EXPECT_EQ(scrolls_seen, 0);
  scroll(GdkModifierType(0));
  EXPECT_EQ(scrolls_seen, 1);
}

TEST_F(WebViewTuning, TheZoomLevelStaysAtOne) {
  // The level is read back with no main loop turn in between, so the tuning has to undo the 2.0
  // before this call returns.
  webkit_web_view_set_zoom_level(view, 2.0);
  EXPECT_EQ(webkit_web_view_get_zoom_level(view), 1.0);
}

TEST_F(WebViewTuning, TheDefaultContextMenuNeverShows) {
  WebKitContextMenu* menu = webkit_context_menu_new();
  GdkEvent* event = gdk_event_new(GDK_BUTTON_PRESS);
  gboolean refused = FALSE;
  // A TRUE from a handler tells WebKit not to show the menu. The hit test result is passed as
  // null, so a handler that reads it must allow for that.
  g_signal_emit_by_name(view, "context-menu", menu, event, nullptr, &refused);
  EXPECT_TRUE(refused);
  gdk_event_free(event);
  g_object_unref(menu);
}

TEST_F(WebViewTuning, AnUntunedViewZooms) {
  // The same checks on a plain view fail: the tuning is what makes them pass.
  WebKitWebView* plain = WEBKIT_WEB_VIEW(webkit_web_view_new());
  g_object_ref_sink(plain);
  webkit_web_view_set_zoom_level(plain, 2.0);
  EXPECT_EQ(webkit_web_view_get_zoom_level(plain), 2.0);
  g_object_unref(plain);
}

TEST_F(WebViewTuning, HiddenTheMemoryCacheKeepsNothingUnusedShownItIsBack) {
  WebKitWebContext* context = webkit_web_view_get_context(view);
  // Sets a known starting model, since the context is the default one that views share.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  // A second low (the mode is told once, but the view must not forget either way).
  for (int i = 0; i < 2; ++i) {
    zvk::platform::set_webview_memory_level(view, true);
    EXPECT_EQ(webkit_web_context_get_cache_model(context), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  }
  zvk::platform::set_webview_memory_level(view, false);
  // Had the second low saved the model it found, DOCUMENT_VIEWER, as the one to return to, this
  // check would fail.
  EXPECT_EQ(webkit_web_context_get_cache_model(context), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
  // Shown without having been hidden: nothing to give back.
  zvk::platform::set_webview_memory_level(view, false);
  EXPECT_EQ(webkit_web_context_get_cache_model(context), WEBKIT_CACHE_MODEL_DOCUMENT_BROWSER);
}

}  // namespace
