#pragma once
// URL helpers over libcurl's parser.
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace zvk::base {

// The scheme in lower case: a letter, then letters, digits, "+", "-" or ".",
// then ":". None when the text does not start with one.
std::optional<std::string> url_scheme(std::string_view text);
// Parses an absolute URL with a host; the normalised form or none. Schemes
// libcurl does not know are read only when `any_scheme`.
std::optional<std::string> parse_absolute_url(const std::string& text, bool any_scheme);
// Leading and trailing C0 controls and spaces dropped, tabs and line breaks
// removed, as a browser reads a typed address.
std::string strip_url_text(std::string_view text);
// `reference` resolved against the absolute URL `base`.
Result<std::string> resolve_url(const std::string& base, const std::string& reference);
// Appends `text` with each byte that `escape` picks written as "%XX" in
// upper-case hex.
void append_percent_encoded(std::string& out, std::string_view text, bool (*escape)(unsigned char));

}  // namespace zvk::base
