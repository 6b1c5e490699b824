#pragma once
// The SET_ACTIVITY request built from a presence: which fields are written,
// their defaults, and how visible texts are trimmed and shortened.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "now_playing/discord/presence.h"

namespace zvk::discord {

inline constexpr std::string_view kDefaultDetails = "Без названия";
inline constexpr std::string_view kCoverPlaceholder = "cover_placeholder";

// Trimmed of white space, at most 120 characters (then "…" is added), and
// never shorter than 2 characters (U+200B fills in).
std::string clip_activity_text(std::string_view text);
// Empty after trimming Unicode white space.
bool is_blank(std::string_view text);
// An https address of 8 to 256 bytes without white space.
bool is_acceptable_image(const std::optional<std::string>& cover);

// The activity object, or null without a presence.
Json build_activity(const std::optional<Presence>& presence);
// The whole request body.
Json set_activity_request(const std::optional<Presence>& presence, std::uint32_t pid, std::string nonce);

}  // namespace zvk::discord
