#pragma once
// Audio files from the computer added to the offline collection: copied into
// the music folder under new names and stored like downloaded tracks.
#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "base/runtime.h"
#include "shell/invoke.h"

namespace zvk::downloads {

// In the order the dialog's filter lists them.
inline constexpr std::array<std::string_view, 7> kImportExtensions = {"mp3", "wav", "flac", "ogg",
                                                                      "m4a", "aac", "opus"};
inline constexpr const char* kImportFilterName = "Аудио";

// Why a chosen file was not imported, as the page tells it after the
// file's name.
inline constexpr std::string_view kNotAudioText = "это не аудиофайл";
inline constexpr std::string_view kNotLocalText = "это не файл на этом компьютере";
inline constexpr std::string_view kFolderText = "это папка, а не файл";
inline constexpr std::string_view kNotRegularText = "это не обычный файл (канал или устройство)";
inline constexpr std::string_view kImportTooLargeText = "файл больше 2 ГБ";
inline constexpr std::string_view kImportStoppedText = "программа закрывается";

// A copy that runs longer than this tells its progress ("zvk:import"),
// at most this often.
inline constexpr std::chrono::milliseconds kImportProgressAfter{2000};
inline constexpr std::chrono::milliseconds kImportProgressEvery{250};

// Called as a copy goes with the bytes copied and the bytes it will copy.
using ImportProgress = std::function<void(std::uint64_t copied, std::uint64_t total)>;

// Copies a chosen file to `to`: only a regular file, and only up to `limit`
// bytes (a larger one is refused before a byte is copied). The byte count,
// or the reason in the listener's words; a failed copy leaves nothing. The
// copy is written under a partial name, which a start after a hard end
// removes, and takes its own name once it is whole on disk; it stops at its
// next piece once the program quits. Blocking.
Result<std::uint64_t> copy_import_file(const std::string& from, const std::filesystem::path& to, std::uint64_t limit,
                                       const ImportProgress& progress = {});

// The reply of `import_audio`: {"tracks": the imported tracks in page form,
// "skipped": [{"name", "reason"}] for every chosen file left out}.
Json import_reply(Json tracks, Json skipped);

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

// The stored track of an imported file, with its 16 keys; its length as the
// file tells it, or null.
Json imported_track(const std::string& uuid, const std::string& extension, std::uint64_t bytes,
                    const ImportNames& names, const std::string& now,
                    std::optional<std::uint64_t> duration_ms = std::nullopt);

}  // namespace zvk::downloads

namespace zvk {

// The page's `import_audio` command; replies through the invocation exactly once.
rt::Task<void> import_audio(Invocation inv);

}  // namespace zvk
