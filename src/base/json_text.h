#pragma once
// Pieces of JSON text taken as they were written, for readers that must see
// what a parsed value loses (a key given twice keeps only one of its values).
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace zvk {

// The exact text of the object or array that is the value of `key` in the
// JSON object `text`; the last one when the key is given more than once, as
// the parsed value keeps it. None when `text` is not one JSON object, the key
// is missing, or its value is of another type.
std::optional<std::string> json_member_text(std::string_view text, std::string_view key);

// The parsed value of `text` (discarded unless it is one JSON object) and
// json_member_text(text, key), from a single reading of the text.
struct ParsedObject {
  Json value;
  std::optional<std::string> member_text;
};
ParsedObject parse_object_with_member(std::string_view text, std::string_view key);

}  // namespace zvk
