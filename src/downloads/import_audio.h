#pragma once
// Audio files from the computer added to the offline collection: copied into
// the music folder under new names and stored like downloaded tracks.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/runtime.h"
#include "shell/invoke.h"

namespace zvk::downloads {

// In the order the dialog's filter lists them.
inline constexpr std::array<std::string_view, 7> kImportExtensions = {"mp3", "wav", "flac", "ogg",
                                                                      "m4a", "aac", "opus"};
inline constexpr const char* kImportFilterName = "Аудио";

// The lower-cased extension a chosen file is stored with: "mp3" when the name
// has none, empty when it is not one of the accepted ones.
std::string import_extension(std::string_view file_name);

struct ImportNames {
  std::string artist;
  std::string title;
  std::string stem;
};
// Artist and title from "Artist - Title.ext"; a name without the separator is
// a title by "Локальный файл".
ImportNames import_names(std::string_view file_name);

// The stored track of an imported file, with its 16 keys.
Json imported_track(const std::string& uuid, const std::string& extension, std::uint64_t bytes,
                    const ImportNames& names, const std::string& now);

}  // namespace zvk::downloads

namespace zvk {

// The page's `import_audio` command; replies through the invocation exactly once.
rt::Task<void> import_audio(Invocation inv);

}  // namespace zvk
