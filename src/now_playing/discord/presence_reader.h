#pragma once
// The reader of the now-playing record the page sends with `discord_set`:
// an object with named keys or an array of the nine values in field order.
#include <optional>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "now_playing/discord/connection.h"

namespace zvk::discord {

// What the reader expects when the value is neither an object nor an array.
inline constexpr std::string_view kPresenceExpecting = "struct Presence";

// Reads a parsed value. The error text is the reader's description, which the
// dispatcher wraps in its "invalid args" text.
Result<Presence> read_presence(const Json& value);

// Reads JSON text directly, so that a key given twice is seen (a parsed
// value keeps one of them). Text that is not one JSON value is an error too.
Result<Presence> read_presence_text(std::string_view text);

}  // namespace zvk::discord
