#pragma once
// Pieces of JSON text taken as they were written, for readers that must see
// what a parsed value loses (a key given twice keeps only one of its values).
#include <optional>
#include <string>
#include <string_view>

namespace zvk {

// The exact text of the object or array that is the value of `key` in the
// JSON object `text`; the last one when the key is given more than once, as
// the parsed value keeps it. None when `text` is not one JSON object, the key
// is missing, or its value is of another type.
std::optional<std::string> json_member_text(std::string_view text, std::string_view key);

}  // namespace zvk
