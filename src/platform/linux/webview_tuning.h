#pragma once
// The WebKitGTK side of the main web view's behaviour. Each takes the
// WebKitWebView as an opaque pointer; main thread only.
#include "app/window.h"

namespace zvk::platform {

// No context menu, no zoom (keys, Ctrl+wheel, or any other change of the zoom
// level), no browser keys of the view itself. WebKitGTK has no status bar.
void tune_webview(void* webview);

// Low: give back what WebKitGTK lets a hidden view drop at run time (its
// in-memory resource cache, kept small while hidden). Normal: the cache as
// it was.
void set_webview_memory_level(void* webview, bool low);

class WebKitTuning final : public WebViewTuning {
 public:
  void tune(void* webview) override { tune_webview(webview); }
  void set_memory_level(void* webview, bool low) override { set_webview_memory_level(webview, low); }
};

}  // namespace zvk::platform
