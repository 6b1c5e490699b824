#pragma once
// The now-playing record the page sends for Discord, and the value of the
// presence channel. Free of the runtime so parsers and fuzzers can use it.
#include <cstdint>
#include <optional>
#include <string>

namespace zvk::discord {

struct Presence {
  std::string title;
  std::string artist;
  std::optional<std::string> name;
  std::optional<std::uint8_t> display_type;  // displayType
  std::optional<std::string> cover;
  std::optional<std::string> small_image;  // smallImage
  std::optional<std::string> small_text;   // smallText
  std::optional<std::int64_t> start_ms;    // startMs
  std::optional<std::int64_t> end_ms;      // endMs
  bool operator==(const Presence&) const = default;
};

struct DiscordUpdate {
  bool enabled = false;
  std::optional<Presence> presence;
  bool operator==(const DiscordUpdate&) const = default;
};

}  // namespace zvk::discord
