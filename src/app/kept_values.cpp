/*
 * Keeps the page's values as JSON text in one map by key, which the commands and the disk writers
 * share. The first read merges the folder's files into the map, and later reads answer from memory
 * alone. A set changes the map at once and marks that key's writer, which picks up the value
 * current when it runs. One mutex guards the map, the loaded flag and the table of writers, while
 * the file work itself runs without it. Keys are checked in the command, before they become file
 * names.
 */
#include "app/kept_values.h"

#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "app/play_queue.h"
#include "base/file.h"
#include "base/json_text.h"
#include "shell/app.h"
#include "shell/read_args.h"

namespace zvk::kept_values {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSuffix = ".json";

// Values are already JSON text, so they are joined and not parsed again: "a" as 1 and "b" as none
// give {"a":1}, and no values give {}. Call it with the mutex held.
std::string kept_text(const std::map<std::string, std::optional<std::string>, std::less<>>& values) {
  std::string text = "{";
  for (const auto& [key, value] : values) {
    if (!value) continue;
    // A length of one means only the opening brace is there, so skipped entries never leave a
    // stray comma.
    if (text.size() > 1) text += ',';
    // A valid key needs no escaping.
    text += '"' + key + "\":" + *value;
  }
  return text + '}';
}

}  // namespace

// Slashes fail the character test, so a key names a file directly in the folder. The empty check
// must come before front().
bool valid_key(std::string_view key) {
  if (key.empty() || key.size() > kMaxKeyLength || key.front() == '.') return false;
  for (char c : key) {
    bool ok =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

// Every writer's callback holds a share of this, so it needs no pointer back to the KeptValues.
struct KeptValues::Shared {
  fs::path folder;
  std::mutex mutex;
  bool loaded = false;
  // A key the page set to null stays, as none, so the folder's older file
  // does not come back.
  std::map<std::string, std::optional<std::string>, std::less<>> values;
};

KeptValues::KeptValues(fs::path folder) : shared_(std::make_shared<Shared>()) { shared_->folder = std::move(folder); }

std::string KeptValues::read() {
  {
    std::lock_guard lock(shared_->mutex);
    if (shared_->loaded) return kept_text(shared_->values);
  }
  std::map<std::string, std::string, std::less<>> found;
  std::error_code error;
  // The error code forms keep a missing folder from throwing: the loop then does not run and
  // nothing is found. A failure midway keeps what was read so far.
  for (fs::directory_iterator it(shared_->folder, error), end; !error && it != end; it.increment(error)) {
    const fs::path& file = it->path();
    std::string name = file.filename().string();
    // Skips a file named just ".json", which has no key, and a leftover such as "volume.json.tmp".
    if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) continue;
    std::string key = name.substr(0, name.size() - kSuffix.size());
    std::error_code size_error;
    // A failed size query returns the largest unsigned value, so it is skipped like a file over
    // the limit.
    if (!valid_key(key) || !it->is_regular_file(size_error) || it->file_size(size_error) > kMaxValueBytes) continue;
    std::ifstream in(file, std::ios::binary);
    if (!in) continue;
    std::stringstream text;
    text << in.rdbuf();
    // A damaged file (a disk that lost it) is no value: the page starts without it.
    Json value = Json::parse(text.str(), nullptr, false);
    if (value.is_discarded() || value.is_null()) continue;
    found.emplace(std::move(key), text.str());
  }
  std::lock_guard lock(shared_->mutex);
  // Two first reads may scan at the same time; the one that finishes later drops its findings.
  if (!shared_->loaded) {
    shared_->loaded = true;
    // What the page changed meanwhile is newer than the folder.
    for (auto& [key, text] : found) shared_->values.try_emplace(key, std::move(text));
  }
  return kept_text(shared_->values);
}

// The key must already be valid, since it becomes a file name and goes unescaped into the answer.
// The loaded flag is left alone, because the folder's other keys may still have to be read.
void KeptValues::set(const std::string& key, std::string value_text) {
  SettledWriter* writer = nullptr;
  {
    std::lock_guard lock(shared_->mutex);
    auto& value = shared_->values[key];
    if (value_text == "null") {
      value.reset();
    } else {
      value = std::move(value_text);
    }
    auto& slot = writers_[key];
    if (!slot) {
      // The callback captures the key and not the value, so changes to 1, 2 and 3 before it runs
      // write only 3.
      slot = std::make_unique<SettledWriter>(
          [shared = shared_, key] {
            std::optional<std::string> text;
            {
              std::lock_guard lock(shared->mutex);
              if (auto it = shared->values.find(key); it != shared->values.end()) text = it->second;
            }
            const fs::path file = shared->folder / (key + std::string(kSuffix));
            std::error_code error;
            // Removing a file that does not exist sets no error, so dropping an unwritten key
            // succeeds.
            if (!text) {
              fs::remove(file, error);
              return !error;
            }
            fs::create_directories(shared->folder, error);
            // Written whole: a reader never sees half a value.
            return base::replace_file(file, file.string() + ".tmp", *text).ok();
          },
          SettledWriter::kSettle, SettledWriter::kSettle);
    }
    writer = slot.get();
  }
  // Writers are never dropped while the values live.
  writer->changed();
}

void KeptValues::flush() {
  std::vector<SettledWriter*> writers;
  {
    std::lock_guard lock(shared_->mutex);
    for (auto& [key, writer] : writers_) writers.push_back(writer.get());
  }
  // Flushed after the lock is released, because the callbacks take the same mutex.
  for (SettledWriter* writer : writers) writer->flush();
}

void setup_kept_values(App& app, const fs::path& data_dir) {
  (void)app.state().try_manage(std::make_shared<KeptValues>(data_dir / kFolderName));
}

void flush_kept_data(App& app) {
  if (auto* queue = app.state().try_get<play_queue::PlayQueue>()) queue->flush();
  if (auto* kept = app.state().try_get<KeptValues>()) kept->flush();
}

rt::Task<void> kept_get(Invocation inv) {
  auto args = read_args(inv, state_arg<KeptValues>(inv));
  if (!args) co_return;
  auto [kept] = *args;
  std::string text = co_await rt::run_blocking([kept] { return kept->read(); });
  inv.responder.resolve_text(std::move(text));
}

void kept_set(Invocation& inv) {
  auto args = read_args(inv, state_arg<KeptValues>(inv), command_text_arg(inv, "key"), command_value_arg(inv, "value"));
  if (!args) return;
  auto& [kept, key, value] = *args;
  if (!valid_key(key)) {
    return inv.responder.reject(invalid_args_text(
        "key", inv.name,
        "expected 1 to " + std::to_string(kMaxKeyLength) + " letters, digits, '.', '_' or '-', not starting with '.'"));
  }
  std::optional<std::string> text;
  // An object or array as the page wrote it: nothing is written anew.
  if (value.is_object() || value.is_array()) text = json_member_text(inv.args_text, "value");
  // Plain values, and members whose text was not found, are written out here; a null becomes
  // "null", which set() takes as removal.
  if (!text) text = dump_lossy(value);
  // Counts bytes of JSON text: 33,554,432 pass and one more is refused. read() skips files by the
  // same limit, so an accepted value can be read back.
  if (text->size() > kMaxValueBytes) {
    return inv.responder.reject(
        invalid_args_text("value", inv.name, "larger than " + std::to_string(kMaxValueBytes >> 20) + " MiB"));
  }
  kept->set(key, std::move(*text));
  inv.responder.resolve(nullptr);
}

}  // namespace zvk::kept_values
