#pragma once
// Plain-text track lists: the page hands a text to save, or asks for the text
// of a file, each through a native dialog.
#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/runtime.h"
#include "shell/invoke.h"

namespace zvk::track_lists {

inline constexpr std::uint64_t kMaxReadTextBytes = 5242880;
inline constexpr const char* kTooLargeText = "Файл больше 5 МБ.";
inline constexpr const char* kFilterName = "Текст";
inline constexpr std::string_view kNotRegularText = "Это не обычный файл, а канал или устройство.";

// The save dialog's suggested name: characters that no file system takes and
// every control character become "_", one for one, and ".txt" is added
// unless the name already ends with it in any case.
std::string export_file_name(std::string_view name);

// UTF-8 with each invalid sequence replaced by U+FFFD (one per maximal
// invalid subpart) and every byte-order mark at the start removed.
std::string decode_text_lossy(std::string_view bytes);

// Blocking file steps of the two commands, with the file system's error text.
Result<std::string> read_text_file(const std::string& path);
Result<void> write_text_file(const std::string& path, std::string_view text);

}  // namespace zvk::track_lists

namespace zvk {

// Each takes the invocation over and replies through it exactly once.
rt::Task<void> read_text(Invocation inv);
rt::Task<void> export_text(Invocation inv);

}  // namespace zvk
