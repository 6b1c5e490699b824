#include "shell/gtk/media_stream.h"

#include <algorithm>
#include <cstdint>

namespace zvk::gtk {

namespace {

// ---- the part as a GInputStream --------------------------------------------
// Only the blocking read is written: GIO runs the asynchronous reads of a
// stream that cannot be polled on its worker threads.
struct ZvkMediaPartStream {
  GInputStream parent_instance;
  LocalMediaPart* part;
  std::uint64_t at;  // bytes of the part already read
};

struct ZvkMediaPartStreamClass {
  GInputStreamClass parent_class;
};

G_DEFINE_TYPE(ZvkMediaPartStream, zvk_media_part_stream, G_TYPE_INPUT_STREAM)

gssize read_part(GInputStream* stream, void* buffer, gsize count, GCancellable* cancellable, GError** error) {
  auto* self = reinterpret_cast<ZvkMediaPartStream*>(stream);
  if (g_cancellable_set_error_if_cancelled(cancellable, error)) return -1;
  count = std::min<gsize>(count, G_MAXSSIZE);
  auto got = read_local_media_part(*self->part, self->at, {static_cast<char*>(buffer), count});
  if (!got.ok()) {
    g_set_error_literal(error, G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT, got.error_text().c_str());
    return -1;
  }
  self->at += *got;
  return static_cast<gssize>(*got);
}

void zvk_media_part_stream_init(ZvkMediaPartStream* self) {
  self->part = nullptr;
  self->at = 0;
}

void zvk_media_part_stream_class_init(ZvkMediaPartStreamClass* klass) {
  G_OBJECT_CLASS(klass)->finalize = [](GObject* object) {
    delete reinterpret_cast<ZvkMediaPartStream*>(object)->part;
    G_OBJECT_CLASS(zvk_media_part_stream_parent_class)->finalize(object);
  };
  G_INPUT_STREAM_CLASS(klass)->read_fn = read_part;
}

GInputStream* part_stream_new(LocalMediaPart part) {
  auto* self = static_cast<ZvkMediaPartStream*>(g_object_new(zvk_media_part_stream_get_type(), nullptr));
  self->part = new LocalMediaPart(std::move(part));
  return G_INPUT_STREAM(self);
}

// ---- the part as a loopback reply's body -----------------------------------
// Lives on the loop's thread from the first read until the reply ends (sent,
// client gone, server gone) and no read of its own is still running.
class LoopbackBody {
 public:
  LoopbackBody(SoupServerMessage* msg, LocalMediaPart part)
      : msg_(SOUP_SERVER_MESSAGE(g_object_ref(msg))),
        stream_(part_stream_new(part)),
        cancellable_(g_cancellable_new()),
        left_(part.length) {
    // Written pieces are let go, so the reply holds at most what is queued.
    soup_message_body_set_accumulate(soup_server_message_get_response_body(msg_), FALSE);
    wrote_handler_ = g_signal_connect(
        msg_, "wrote-chunk",
        G_CALLBACK(+[](SoupServerMessage*, gpointer self) { static_cast<LoopbackBody*>(self)->on_wrote(); }), this);
    finished_handler_ = g_signal_connect(
        msg_, "finished",
        G_CALLBACK(+[](SoupServerMessage*, gpointer self) { static_cast<LoopbackBody*>(self)->on_finished(); }), this);
  }
  LoopbackBody(const LoopbackBody&) = delete;
  LoopbackBody& operator=(const LoopbackBody&) = delete;
  ~LoopbackBody() {
    g_object_unref(cancellable_);
    g_object_unref(stream_);
    g_object_unref(msg_);
  }

  // Reads the next piece unless the reply ended, a read runs, all is read or
  // enough waits to be written.
  void pump() {
    if (ended_ || reading_ || left_ == 0 || queued_ >= kQueuedPieces) return;
    reading_ = true;
    auto size = static_cast<gsize>(std::min<std::uint64_t>(left_, kLocalMediaPiece));
    g_input_stream_read_bytes_async(stream_, size, G_PRIORITY_DEFAULT, cancellable_, on_read, this);
  }

 private:
  // One piece written while the next is read.
  static constexpr int kQueuedPieces = 2;

  static void on_read(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<LoopbackBody*>(data);
    GError* error = nullptr;
    GBytes* bytes = g_input_stream_read_bytes_finish(G_INPUT_STREAM(source), result, &error);
    self->reading_ = false;
    gsize size = bytes ? g_bytes_get_size(bytes) : 0;
    if (self->ended_ || size == 0) {
      if (error) g_error_free(error);
      if (bytes) g_bytes_unref(bytes);
      if (!self->ended_) self->drop_connection();
      delete self;
      return;
    }
    SoupMessageBody* body = soup_server_message_get_response_body(self->msg_);
    soup_message_body_append_bytes(body, bytes);
    g_bytes_unref(bytes);
    self->left_ -= std::min<std::uint64_t>(size, self->left_);
    ++self->queued_;
    if (self->left_ == 0) soup_message_body_complete(body);
    soup_server_message_unpause(self->msg_);
    self->pump();
  }

  void on_wrote() {
    --queued_;
    pump();
  }

  void on_finished() {
    end();
    if (!reading_) delete this;
  }

  void end() {
    ended_ = true;
    g_signal_handler_disconnect(msg_, wrote_handler_);
    g_signal_handler_disconnect(msg_, finished_handler_);
    g_cancellable_cancel(cancellable_);
  }

  // The file could not give what the headers promised: the rest of the reply
  // is dropped with its connection, so the client sees it cut short.
  void drop_connection() {
    end();
    if (GIOStream* connection = soup_server_message_steal_connection(msg_)) {
      g_io_stream_close(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
  }

  SoupServerMessage* msg_;
  GInputStream* stream_;
  GCancellable* cancellable_;
  std::uint64_t left_;  // bytes not yet read
  int queued_ = 0;      // pieces appended and not yet written
  bool reading_ = false;
  bool ended_ = false;
  gulong wrote_handler_ = 0;
  gulong finished_handler_ = 0;
};

}  // namespace

GInputStream* media_part_stream_new(LocalMediaPart part) {
  GInputStream* raw = part_stream_new(std::move(part));
  // The web view reads in small pieces: each piece of the file is read once,
  // on a worker thread, and handed out from the buffer.
  GInputStream* buffered = g_buffered_input_stream_new_sized(raw, kLocalMediaPiece);
  g_object_unref(raw);
  return buffered;
}

void stream_media_part(SoupServerMessage* msg, LocalMediaPart part) {
  (new LoopbackBody(msg, std::move(part)))->pump();
}

}  // namespace zvk::gtk
