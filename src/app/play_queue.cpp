/*
 * Holds the play queue as JSON text together with the active entry's key, in state shared by the
 * commands and the writer's callback. Whichever comes first, a read of the file or an effective
 * change from the page, sets the loaded flag, and from then on memory counts and the file is only
 * written. Both parts change under one mutex, so a document never pairs a queue with another
 * change's key.
 */
#include "app/play_queue.h"

#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include "app/desktop.h"
#include "base/file.h"
#include "base/json_text.h"
#include "shell/app.h"
#include "shell/read_args.h"

namespace zvk::play_queue {

struct PlayQueue::Shared {
  std::filesystem::path file;
  std::mutex mutex;
  // Whether the file was read, or a change from the page made it stale.
  bool loaded = false;
  // Nothing kept, or the queue's JSON text and the active key.
  std::optional<std::string> queue_text;
  Json active_key;
};

namespace {

// The kept queue of the file's text; none for a text that is not one.
void read_document(std::string_view text, std::optional<std::string>& queue_text, Json& active_key) {
  // The outputs are touched only once the parts they depend on have been checked, so a refused
  // document leaves both as the caller made them. A missing activeKey counts as null, but a number
  // there refuses the whole document.
  ParsedObject read = parse_object_with_member(text, "queue");
  if (!read.value.is_object()) return;
  auto key = read.value.find("activeKey");
  Json active = key == read.value.end() ? Json(nullptr) : *key;
  if (!active.is_string() && !active.is_null()) return;
  auto queue = read.value.find("queue");
  if (queue == read.value.end() || queue->is_null()) {
    // The text "null" is a kept document without a queue, unlike none: {"activeKey":"a"} still
    // keeps "a".
    queue_text = "null";
  } else if (queue->is_object() && read.member_text) {
    queue_text = std::move(read.member_text);
  } else {
    return;
  }
  active_key = std::move(active);
}

}  // namespace

// The queue text goes in as it stands, so it must be valid JSON: {} with the key "a" gives
// {"activeKey":"a","queue":{}}.
std::string queue_document(const std::string& queue_text, const Json& active_key) {
  return "{\"activeKey\":" + dump_lossy(active_key) + ",\"queue\":" + queue_text + "}";
}

PlayQueue::PlayQueue(std::filesystem::path file)
    : shared_(std::make_shared<Shared>()), writer_([shared = shared_] {
        // Written whole: a reader never sees half a queue.
        std::string document;
        {
          // The lock covers only the copy, so a slow disk does not hold up a change from the page.
          std::lock_guard lock(shared->mutex);
          document = queue_document(shared->queue_text.value_or("null"), shared->active_key);
        }
        return base::replace_file(shared->file, shared->file.string() + ".tmp", document).ok();
      }) {
  shared_->file = std::move(file);
}

std::string PlayQueue::read() {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->loaded)
      return shared_->queue_text ? queue_document(*shared_->queue_text, shared_->active_key) : "null";
  }
  std::optional<std::string> queue_text;
  Json active_key;
  if (std::ifstream in{shared_->file, std::ios::binary}) {
    std::stringstream text;
    text << in.rdbuf();
    read_document(text.str(), queue_text, active_key);
  }
  std::lock_guard lock(shared_->mutex);
  // A change that arrived while the file was being read has already set the flag; the file's older
  // content is then dropped.
  if (!shared_->loaded) {
    shared_->loaded = true;
    shared_->queue_text = std::move(queue_text);
    shared_->active_key = std::move(active_key);
  }
  return shared_->queue_text ? queue_document(*shared_->queue_text, shared_->active_key) : "null";
}

// Without a queue text only the active key changes and the kept queue stays. If nothing was loaded
// yet, such a call changes nothing and writes nothing, as writing would replace the file's queue
// with null.
void PlayQueue::set(std::optional<std::string> queue_text, Json active_key) {
  {
    std::lock_guard lock(shared_->mutex);
    if (queue_text) {
      shared_->queue_text = std::move(queue_text);
    } else if (!shared_->queue_text) {
      // The active entry of a queue the file holds: the file's queue is kept.
      if (!shared_->loaded) return;
      // The file was read and held no queue, so the key is kept beside a null one.
      shared_->queue_text = "null";
    }
    // Stops a later read() from putting the file's content over this change.
    shared_->loaded = true;
    shared_->active_key = std::move(active_key);
  }
  writer_.changed();
}

void PlayQueue::flush() { writer_.flush(); }

void setup_play_queue(App& app, const std::filesystem::path& data_dir) {
  (void)app.state().try_manage(std::make_shared<PlayQueue>(data_dir / kFileName));
}

rt::Task<void> queue_get(Invocation inv) {
  auto args = read_args(inv, state_arg<PlayQueue>(inv));
  if (!args) co_return;
  auto [queue] = *args;
  // The lambda holds its own copy of the queue handle, and the disk read runs off the calling
  // thread.
  std::string text = co_await rt::run_blocking([queue] { return queue->read(); });
  inv.responder.resolve_text(std::move(text));
}

void queue_set(Invocation& inv) {
  auto args =
      read_args(inv, state_arg<PlayQueue>(inv), command_value_arg(inv, "queue"), command_value_arg(inv, "activeKey"));
  if (!args) return;
  auto& [queue, value, active_key] = *args;
  if (!active_key.is_string() && !active_key.is_null()) {
    return inv.responder.reject(
        invalid_args_text("activeKey", inv.name, invalid_type_text(active_key, "a string or null")));
  }
  std::optional<std::string> queue_text;
  // An absent member and a null one mean different things: {"activeKey":"b"} leaves the queue as
  // it is, while "queue":null clears it.
  if (inv.args.contains("queue")) {
    if (value.is_null()) {
      queue_text = "null";
    } else if (value.is_object()) {
      // The text as the page wrote it: nothing is read twice or written anew.
      queue_text = json_member_text(inv.args_text, "queue");
      if (!queue_text) queue_text = dump_lossy(value);
    } else {
      return inv.responder.reject(invalid_args_text("queue", inv.name, invalid_type_text(value, "an object or null")));
    }
  }
  queue->set(std::move(queue_text), std::move(active_key));
  inv.responder.resolve(nullptr);
}

}  // namespace zvk::play_queue
