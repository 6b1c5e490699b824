/*
 * Serves local media over HTTP on a loopback port, from a thread with its own GLib loop. A request
 * is checked against the token and port, paused, and handed to the media handler; the answer comes
 * back through the queue, so the reply is filled in on the server's own thread. The same thread
 * also runs work given to `post`, even when no port could be opened. `start` must come before
 * `stop` or any use of the addresses.
 */
#include "platform/linux/shell/media_server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>

#include <cstdio>
#include <future>

#include "base/text.h"
#include "platform/linux/shell/media_stream.h"
#include "shell/z85.h"

namespace zvk::gtk {

MediaServer::MediaServer(LocalMediaHandler handler) : handler_(std::move(handler)), token_(new_media_token()) {}

MediaServer::~MediaServer() { stop(); }

// Returns only after `listen` has finished on the new thread, so `port_` is settled and later
// calls of `origin` and `base` from the starting thread read its final value.
void MediaServer::start() {
  context_ = g_main_context_new();
  loop_ = g_main_loop_new(context_, FALSE);
  queue_ = std::make_unique<MainQueue>(context_);
  std::promise<void> listening;
  std::future<void> listened = listening.get_future();
  thread_ = std::thread([this, &listening] {
    pthread_setname_np(pthread_self(), "zvk-media");
    // Must come before `listen`: libsoup attaches its sockets to the thread's default context, and
    // otherwise they would wait on a loop that this thread does not run.
    g_main_context_push_thread_default(context_);
    listen();
    listening.set_value();
    g_main_loop_run(loop_);
    g_main_context_pop_thread_default(context_);
  });
  listened.wait();
}

void MediaServer::stop() {
  // True before a start and after an earlier stop, so the destructor may follow an explicit stop.
  if (!thread_.joinable()) return;
  // The queue closes first, so no new work is taken while the loop winds down; the join then waits
  // for a callback that is still running.
  queue_->close();
  g_main_loop_quit(loop_);
  thread_.join();
}

void MediaServer::listen() {
  server_ = soup_server_new(nullptr, nullptr);
  // A null path makes this the handler for every path, so the checks in `serve` decide what is
  // answered.
  soup_server_add_handler(
      server_, nullptr,
      [](SoupServer*, SoupServerMessage* msg, const char* path, GHashTable*, gpointer self) {
        static_cast<MediaServer*>(self)->serve(msg, path);
      },
      this, nullptr);
  GError* error = nullptr;
  // Port 0 lets the system choose a free port, which is read back below. On failure `port_` stays
  // 0, the mark for not listening.
  if (!soup_server_listen_local(server_, 0, SOUP_SERVER_LISTEN_IPV4_ONLY, &error)) {
    std::fprintf(stderr, "local media endpoint: %s\n", error ? error->message : "cannot listen");
    g_clear_error(&error);
    return;
  }
  GSList* uris = soup_server_get_uris(server_);
  if (uris) port_ = static_cast<unsigned>(g_uri_get_port(static_cast<GUri*>(uris->data)));
  g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
}

std::string MediaServer::origin() const { return port_ ? "http://127.0.0.1:" + std::to_string(port_) : std::string(); }

std::string MediaServer::base() const { return port_ ? origin() + "/" + token_ + "/" : std::string(); }

void MediaServer::serve(SoupServerMessage* msg, const char* path) {
  SoupMessageHeaders* in = soup_server_message_get_request_headers(msg);
  const char* host = soup_message_headers_get_one(in, "Host");
  std::string method = soup_server_message_get_method(msg);
  auto media_path = check_loopback_media_request(path ? path : "", host ? host : "", token_, port_);
  // A path that fails the check gives 404 whatever the method; 405 is for a good path asked with,
  // say, POST.
  if (!media_path || (method != "GET" && method != "HEAD")) {
    soup_server_message_set_status(msg, media_path ? 405 : 404, nullptr);
    return;
  }
  LocalMediaRequest req;
  req.method = method;
  req.path = *media_path;
  if (const char* range = soup_message_headers_get_one(in, "Range")) req.range = range;
  if (!handler_) {
    soup_server_message_set_status(msg, 404, nullptr);
    return;
  }
  // The handler may answer after this call returns, so the reference keeps the message alive until
  // the posted reply releases it.
  g_object_ref(msg);
  soup_server_message_pause(msg);
  bool head = method == "HEAD";
  handler_(std::move(req), [this, msg, head](LocalMediaResponse response) {
    // The handler may answer from another thread, but the message belongs to the server's loop, so
    // it is touched only there.
    queue_->post([msg, head, response = std::move(response)]() mutable {
      soup_server_message_set_status(msg, response.status, nullptr);
      SoupMessageHeaders* out = soup_server_message_get_response_headers(msg);
      std::string content_type = "application/octet-stream";
      for (const auto& [name, value] : response.headers) {
        // Held back from the other headers because `soup_server_message_set_response` takes the
        // type as an argument; the default serves when the handler names none.
        if (base::iequals_ascii(name, "Content-Type")) {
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
        // A HEAD reply keeps the part's headers but completes an empty body, so the file is not
        // read.
        if (head) {
          soup_message_body_complete(soup_server_message_get_response_body(msg));
        } else {
          // The headers and each piece go out as they are ready.
          if (GSocket* socket = soup_server_message_get_socket(msg))
            g_socket_set_option(socket, IPPROTO_TCP, TCP_NODELAY, 1, nullptr);
          stream_media_part(msg, std::move(*response.part));
        }
      } else {
        // Copied, as `response` ends with this callback while the body may still be waiting to be
        // sent.
        soup_server_message_set_response(msg, content_type.c_str(), SOUP_MEMORY_COPY, response.body.data(),
                                         response.body.size());
      }
      g_object_unref(msg);
    });
  });
}

}  // namespace zvk::gtk
