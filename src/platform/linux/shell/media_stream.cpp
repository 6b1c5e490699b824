#include "platform/linux/shell/media_stream.h"

#include <algorithm>
#include <cstdint>
#include <vector>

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

// ---- piece buffers ------------------------------------------------------------
// Buffers of one piece, kept on the media thread for the next replies: a
// fresh piece-sized allocation is mapped and faulted in page by page, which
// cost more than reading the file.
class PieceBuffers {
 public:
  static PieceBuffers& here() {
    thread_local PieceBuffers buffers;
    return buffers;
  }
  ~PieceBuffers() {
    for (char* buffer : free_) g_free(buffer);
  }
  char* take() {
    if (free_.empty()) return static_cast<char*>(g_malloc(kLocalMediaPiece));
    char* buffer = free_.back();
    free_.pop_back();
    return buffer;
  }
  // Bytes over a taken buffer that give it back when the server lets go of
  // them, to the pool of the thread that does.
  GBytes* wrap(char* buffer, gsize size) { return g_bytes_new_with_free_func(buffer, size, give_back, buffer); }

 private:
  static constexpr std::size_t kKept = 8;
  static void give_back(gpointer buffer) {
    auto& kept = here().free_;
    if (kept.size() < kKept) {
      kept.push_back(static_cast<char*>(buffer));
    } else {
      g_free(buffer);
    }
  }

  std::vector<char*> free_;
};

// ---- the part as a loopback reply's body -----------------------------------
// Lives on the media thread from the first piece until the reply ends (sent,
// client gone, connection dropped). Pieces are read on that thread, which
// serves nothing but media, a bounded number ahead of the socket.
class LoopbackBody {
 public:
  LoopbackBody(SoupServerMessage* msg, LocalMediaPart part)
      : msg_(SOUP_SERVER_MESSAGE(g_object_ref(msg))),
        part_(std::move(part)),
        context_(g_main_context_ref_thread_default()) {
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
    if (pump_source_) {
      g_source_destroy(pump_source_);
      g_source_unref(pump_source_);
    }
    g_main_context_unref(context_);
    g_object_unref(msg_);
  }

  // Reads more once the loop has nothing more urgent: the reply's headers go
  // out before the first read, and a failed read, which drops the connection
  // and ends this object, never happens inside the server's own signals.
  void schedule_pump() {
    if (pump_source_ || read_ == part_.length) return;
    pump_source_ = g_idle_source_new();
    g_source_set_callback(
        pump_source_,
        [](gpointer data) {
          auto* self = static_cast<LoopbackBody*>(data);
          g_clear_pointer(&self->pump_source_, g_source_unref);
          self->pump();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(pump_source_, context_);
  }

 private:
  // Up to 1 MiB waits to be written: a seek's usual range is read at once,
  // and the socket never waits for the next read.
  static constexpr int kQueuedPieces = 4;

  // Queues pieces until enough wait to be written or all is read.
  void pump() {
    SoupMessageBody* body = soup_server_message_get_response_body(msg_);
    while (read_ < part_.length && queued_ < kQueuedPieces) {
      auto size = static_cast<gsize>(std::min<std::uint64_t>(part_.length - read_, kLocalMediaPiece));
      PieceBuffers& buffers = PieceBuffers::here();
      char* buffer = buffers.take();
      auto got = read_local_media_part(part_, read_, {buffer, size});
      GBytes* bytes = buffers.wrap(buffer, got.ok() ? *got : 0);
      if (!got.ok() || *got == 0) {
        g_bytes_unref(bytes);
        drop_connection();
        return;
      }
      soup_message_body_append_bytes(body, bytes);
      g_bytes_unref(bytes);
      read_ += *got;
      ++queued_;
      if (read_ == part_.length) soup_message_body_complete(body);
      soup_server_message_unpause(msg_);
    }
  }

  void on_wrote() {
    --queued_;
    schedule_pump();
  }

  void on_finished() {
    disconnect();
    delete this;
  }

  void disconnect() {
    g_signal_handler_disconnect(msg_, wrote_handler_);
    g_signal_handler_disconnect(msg_, finished_handler_);
  }

  // The file could not give what the headers promised: the rest of the reply
  // is dropped with its connection, so the client sees it cut short.
  void drop_connection() {
    disconnect();
    if (GIOStream* connection = soup_server_message_steal_connection(msg_)) {
      g_io_stream_close(connection, nullptr, nullptr);
      g_object_unref(connection);
    }
    delete this;
  }

  SoupServerMessage* msg_;
  LocalMediaPart part_;
  GMainContext* context_;
  std::uint64_t read_ = 0;  // bytes of the part read and queued
  int queued_ = 0;          // pieces queued and not yet written
  GSource* pump_source_ = nullptr;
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
  (new LoopbackBody(msg, std::move(part)))->schedule_pump();
}

}  // namespace zvk::gtk
