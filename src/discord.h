#pragma once
// Discord presence: the record the page sends, the channel that carries it to
// the Discord task, and the connection status word.
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "shell/runtime.h"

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

// One of "unconfigured", "disabled", "connecting", "connected".
using DiscordStatus = std::string;

// Shared state: the sending side of the presence channel and the status word.
struct Discord {
  rt::Watch<DiscordUpdate> channel{DiscordUpdate{}};
  std::mutex status_mutex;
  DiscordStatus status = "disabled";
};

}  // namespace zvk::discord
