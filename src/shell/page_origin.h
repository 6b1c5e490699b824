#pragma once
// The program's own origin: the only pages that get the bridge, and the only
// place the main frame may go.
#include <string_view>

namespace zvk {

inline constexpr std::string_view kAppOrigin = "zvk-app://localhost";

// True for an address on the program's own origin: the app scheme with the
// host "localhost" exactly (no user, password or port), as the web view
// writes it.
bool is_app_page(std::string_view uri);

// The document of a frame given its markup inline (its srcdoc).
inline constexpr std::string_view kInlineFrameDocument = "about:srcdoc";

enum class Navigation { Allow, OpenOutside, Refuse };

// What the main frame does with a navigation to `uri`: it goes only within
// its own origin; a web address goes to the system browser instead, like any
// external link; anything else goes nowhere. The page's hidden frame takes new
// inline markup when its script writes it (`by_script`: neither a link, a
// form, a reload nor a history step), which lets the page clear the web
// view's undo history; a link there is refused, so no content can blank the
// window.
Navigation main_frame_navigation(std::string_view uri, bool by_script = false);

}  // namespace zvk
