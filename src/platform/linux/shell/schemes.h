#pragma once
// The program's custom schemes in the web view: "zvk-app", the embedded
// interface with each page's security policy, and "zvk-media", local media
// answered off the window's loop.
#include <webkit2/webkit2.h>

#include "base/main_queue.h"
#include "shell/config.h"

namespace zvk::gtk {

class MediaServer;

class Schemes {
 public:
  // Replies go out on `main_queue`'s loop, the web context's; the media
  // handler runs on `media`'s thread.
  Schemes(const AppConfig& config, PagePolicy page_policy, MainQueue& main_queue, MediaServer& media)
      : config_(config), page_policy_(page_policy), main_queue_(main_queue), media_(media) {}

  // Serves both schemes on `context` for as long as this lives.
  void register_on(WebKitWebContext* context);

 private:
  void serve_app(WebKitURISchemeRequest* request);
  void serve_media(WebKitURISchemeRequest* request);

  const AppConfig& config_;
  PagePolicy page_policy_;
  MainQueue& main_queue_;
  MediaServer& media_;
};

}  // namespace zvk::gtk
