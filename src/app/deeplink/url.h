#pragma once
// The page path of a zvk link: the URL parser for schemes without special
// rules, and the strict whitelist the path is checked against.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace zvk::deeplink {

// The parts of a URL the page path is built from, as the URL Standard's
// parser gives them: scheme in lower case, host (opaque, as written),
// percent-encoded path and query. User, password, port and fragment are
// parsed and dropped.
struct Url {
  std::string scheme;
  std::optional<std::string> host;
  std::string path;
  std::optional<std::string> query;
};

// Parses an absolute URL the way the URL Standard does for schemes without
// special rules (zvk among them); nullopt when the parser fails, and for
// input that is not UTF-8.
std::optional<Url> parse_url(std::string_view input);

// "/" + host + path without trailing "/" + ("?" + query when there is one).
// Nothing is decoded. nullopt for a scheme other than "zvk".
std::optional<std::string> page_path(const Url& url);

// The page names a link may open; the first segment must equal one exactly.
inline constexpr std::string_view kPageNames[] = {
    "home",       "profile", "search", "library", "playlists", "queues", "playlist",
    "soundcloud", "spotify", "deezer", "yandex",  "users",     "share",
};
inline constexpr std::size_t kMaxPagePathBytes = 300;

enum class PathCheck { Ok, TooLong, DotDot, DoubleSlash, BadCharacter, UnknownPage };

// The checks in their order; the first that fails is answered.
PathCheck check_page_path(std::string_view path);

// The accepted page path of a link text, or nullopt.
std::optional<std::string> accepted_page_path(std::string_view url_text);

}  // namespace zvk::deeplink
