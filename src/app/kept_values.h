#pragma once
// The page's saved values (settings, history, caches) kept where they cost
// little to change: the page's web storage grows with every write for as
// long as the program runs, so inside the shell the page hands each change
// over instead. Each value is kept in memory and written to its own file,
// "kept/<key>.json" in the data folder, within about a second of a change:
// a burst of changes (a slider dragged) is written at most once a second,
// and the last change once more as the program ends (see SettledWriter).
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "base/runtime.h"
#include "base/settled_writer.h"
#include "shell/invoke.h"

namespace zvk {
class App;
}

namespace zvk::kept_values {

inline constexpr std::string_view kFolderName = "kept";
// A key names a file: a short name of letters, digits and ". _ -", never a
// hidden file, "." or "..".
inline constexpr std::size_t kMaxKeyLength = 120;
// The largest value kept: a 10,000-track library is about 5 MB.
inline constexpr std::size_t kMaxValueBytes = std::size_t{32} << 20;

bool valid_key(std::string_view key);

class KeptValues {
 public:
  explicit KeptValues(std::filesystem::path folder);

  // Every kept value as the text of one JSON object, {"key":value,...}.
  // Reads the folder once, on the first call; blocks.
  std::string read();
  // A change from the page: the value's JSON text, "null" when it is gone.
  void set(const std::string& key, std::string value_text);
  // Writes every change not yet written now. Blocks.
  void flush();

 private:
  struct Shared;
  std::shared_ptr<Shared> shared_;
  // One writer a key, each writing that key's file alone.
  std::map<std::string, std::unique_ptr<SettledWriter>, std::less<>> writers_;
};

// Registers the kept values of `data_dir`.
void setup_kept_values(App& app, const std::filesystem::path& data_dir);

// Writes what the page keeps (these values and the play queue) now, before
// another version of the program reads it. Blocks.
void flush_kept_data(App& app);

// The page's commands: "kept_get" answers every kept value, {key: value,...};
// "kept_set" takes `key` and `value` (null removes it).
rt::Task<void> kept_get(Invocation inv);
void kept_set(Invocation& inv);

}  // namespace zvk::kept_values
