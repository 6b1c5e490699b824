#pragma once
// Links in the zvk scheme: a link given at start, by a second launch or by
// the desktop becomes a page path of the web interface, checked against a
// strict whitelist, shown to the page and kept pending until the page takes it.
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zvk {
class App;
}

namespace zvk::deeplink {

// A page path waiting for the page to take it.
struct PendingLink {
  std::mutex mutex;
  std::optional<std::string> path;
};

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
// special rules (zvk among them); nullopt when the parser fails.
std::optional<Url> parse_url(std::string_view input);

// "/" + host + path without trailing "/" + ("?" + query when there is one).
// Nothing is decoded. nullopt for a scheme other than "zvk".
std::optional<std::string> page_path(const Url& url);

// The page names a link may open; the first segment must equal one exactly.
inline constexpr std::string_view kPageNames[] = {
    "home", "profile", "search", "library", "playlists", "queues",  "playlist",
    "soundcloud", "spotify", "deezer", "yandex", "users",   "share",
};
inline constexpr std::size_t kMaxPagePathBytes = 300;

enum class PathCheck { Ok, TooLong, DotDot, DoubleSlash, BadCharacter, UnknownPage };

// The checks in their order; the first that fails is answered.
PathCheck check_page_path(std::string_view path);

// The accepted page path of a link text, or nullopt.
std::optional<std::string> accepted_page_path(std::string_view url_text);

// For each accepted URL in order: show the main window, make its path the
// pending one, send "zvk:navigate". Rejected URLs are skipped silently.
void handle_deep_links(App& app, const std::vector<Url>& urls);

// The running instance's side of a second launch. The arguments are a link
// only when they are the program path followed by exactly one URL in a
// configured scheme; the window is shown either way.
void on_second_instance(App& app, const std::vector<std::string>& args, const std::string& cwd);

// The schemes the configuration lets the program handle ("zvk").
std::vector<std::string> configured_schemes(const App& app);

// The links this launch's command line carried: every argument after the
// program path that is a URL in a configured scheme (a start from the
// autostart entry may add "--minimized" beside the link).
std::vector<std::string> current_links(const App& app);

// The event that carries new links to the listener, as a JSON list of texts.
inline constexpr std::string_view kNewUrlEvent = "deep-link://new-url";

// Hands a JSON list of URL texts to handle_deep_links; a payload that is not
// such a list, or holds a text that is no URL, is dropped as a whole.
void handle_new_url_payload(App& app, const std::string& payload);

}  // namespace zvk::deeplink
