#pragma once
// The loopback form of the media scheme, for what cannot read a custom
// scheme (the audio element's media pipeline). It runs on a thread and loop
// of its own, where the media handler runs too: a reply waits for no window
// work, and its file reads never reach the window's loop.
#include <glib.h>
#include <libsoup/soup.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/main_queue.h"
#include "shell/local_media.h"

namespace zvk::gtk {

class MediaServer {
 public:
  explicit MediaServer(LocalMediaHandler handler);
  ~MediaServer();
  MediaServer(const MediaServer&) = delete;
  MediaServer& operator=(const MediaServer&) = delete;

  // Starts the thread and waits until it listens on a loopback port, or
  // has failed to (then origin() and base() are empty).
  void start();
  // Replies still running are dropped with the loop.
  void stop();

  // Runs `fn` on the media thread; false once it has stopped.
  bool post(std::function<void()> fn) { return queue_ && queue_->post(std::move(fn)); }
  const LocalMediaHandler& handler() const { return handler_; }

  // "http://127.0.0.1:<port>", or empty when it does not listen.
  std::string origin() const;
  // The origin with this run's token: the page's media address prefix.
  std::string base() const;

 private:
  void listen();
  void serve(SoupServerMessage* msg, const char* path);

  LocalMediaHandler handler_;
  std::string token_;
  SoupServer* server_ = nullptr;
  unsigned port_ = 0;
  GMainContext* context_ = nullptr;
  GMainLoop* loop_ = nullptr;
  std::unique_ptr<MainQueue> queue_;
  std::thread thread_;
};

}  // namespace zvk::gtk
