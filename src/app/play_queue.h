#pragma once
// The play queue kept where a logout cannot take it: the page's storage lives
// in the web process, which the session's end kills at once, so the page hands
// the queue (in its compact form) and the active entry over as they change.
// They are kept in memory and written to "queue.json" in the data folder, a
// moment after a change and at most every SettledWriter::kWriteGap, and once
// more as the program ends and before a new version of it starts.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "base/json.h"
#include "base/runtime.h"
#include "base/settled_writer.h"
#include "shell/invoke.h"

namespace zvk {
class App;
}

namespace zvk::play_queue {

inline constexpr std::string_view kFileName = "queue.json";

class PlayQueue {
 public:
  explicit PlayQueue(std::filesystem::path file);

  // The kept queue as JSON text, {"activeKey":…,"queue":…}, or "null" when
  // there is none. Reads the file once, on the first call; blocks.
  std::string read();
  // A change from the page: the queue's JSON text (an object, or "null" for
  // none) when the queue changed, and the active entry's key or null.
  void set(std::optional<std::string> queue_text, Json active_key);
  // Writes a change not yet written now. Blocks.
  void flush();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  SettledWriter writer_;
};

// The queue file's text made of its two parts.
std::string queue_document(const std::string& queue_text, const Json& active_key);

// Registers the kept queue of `data_dir`.
void setup_play_queue(App& app, const std::filesystem::path& data_dir);

// The page's commands: "queue_get" answers the kept queue (null when none);
// "queue_set" takes `activeKey` (a text or null) and, when the queue itself
// changed, `queue` (an object or null).
rt::Task<void> queue_get(Invocation inv);
void queue_set(Invocation& inv);

}  // namespace zvk::play_queue
