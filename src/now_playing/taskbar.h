#pragma once
// The three media buttons of the taskbar thumbnail toolbar: their drawn icons,
// their records, the toggle button that follows the playing flag, and the
// routing of the toolbar's messages. The model is portable; only a platform
// with a thumbnail toolbar supplies a `ThumbBarSurface` (Linux has none).
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace zvk::taskbar {

enum class MediaIconKind : std::uint8_t { Prev = 0, Play = 1, Pause = 2, Next = 3 };

inline constexpr int kIconSize = 32;

// 32 x 32 pixels, top row first. Each pixel is white with premultiplied
// alpha: its blue, green, red and alpha bytes all hold the coverage.
struct MediaIcon {
  std::array<std::uint32_t, kIconSize * kIconSize> pixels{};
  std::uint8_t alpha(int x, int y) const { return static_cast<std::uint8_t>(pixels[y * kIconSize + x] >> 24); }
};

struct IconPoint {
  float x = 0;
  float y = 0;
};

// Inside or on an edge of the triangle (a, b, c); c lies on the middle line.
bool point_in_triangle(IconPoint p, IconPoint a, IconPoint b, IconPoint c);

// Draws the glyph with 4 x 4 supersampling.
MediaIcon draw_media_icon(MediaIconKind kind);

inline constexpr std::uint32_t kButtonPrev = 100;
inline constexpr std::uint32_t kButtonToggle = 101;
inline constexpr std::uint32_t kButtonNext = 102;

// Icon, tooltip and flags are set (THB_ICON | THB_TOOLTIP | THB_FLAGS).
inline constexpr std::uint32_t kThumbMask = 0xE;
inline constexpr std::size_t kTipUnits = 260;

struct ThumbButton {
  std::uint32_t mask = kThumbMask;
  std::uint32_t id = 0;
  std::uint32_t bitmap = 0;
  MediaIconKind icon = MediaIconKind::Play;
  // UTF-16, at most 259 units and always zero-terminated.
  std::array<char16_t, kTipUnits> tip{};
  std::uint32_t flags = 0;  // enabled

  std::u16string_view tip_text() const;
};

ThumbButton fill_thumb_button(std::uint32_t id, MediaIconKind icon, std::string_view utf8_text);
// Button 101 for the current playing flag.
ThumbButton toggle_thumb_button();

// The toolbar a platform shows on its taskbar button.
class ThumbBarSurface {
 public:
  virtual ~ThumbBarSurface() = default;
  virtual bool add_buttons(const std::array<ThumbButton, 3>& buttons, const std::array<MediaIcon, 4>& icons) = 0;
  virtual bool update_button(const ThumbButton& button) = 0;
};

struct ThumbBarState {
  std::shared_ptr<ThumbBarSurface> taskbar;
  std::array<MediaIcon, 4> icons;  // prev, play, pause, next
};

// Main thread only.
void store_thumbbar_state(std::optional<ThumbBarState> state);
// Draws the icons, adds the three buttons and keeps the state when that worked.
void create_thumb_buttons(std::shared_ptr<ThumbBarSurface> taskbar);
// Brings button 101 in step with the playing flag; nothing without a toolbar.
void refresh_toggle_button();

// Messages the toolbar's window receives.
inline constexpr std::uint32_t kWmCommand = 0x0111;
inline constexpr std::uint32_t kThbnClicked = 0x1800;

enum class ThumbBarRoute {
  PassOn,              // to the default procedure
  RecreateThenPassOn,  // the taskbar button was created anew
  Consumed,            // a toolbar click: answered 0, not passed on
};

struct ThumbBarDecision {
  ThumbBarRoute route = ThumbBarRoute::PassOn;
  // The media word a click sends, if any.
  std::optional<std::string_view> word;
  bool operator==(const ThumbBarDecision&) const = default;
};

ThumbBarDecision route_thumbbar_message(std::uint32_t message, std::uintptr_t wparam,
                                        std::uint32_t taskbar_button_created);
// Routes a message and sends its click word; the caller does the rest of the route.
ThumbBarRoute handle_thumbbar_message(std::uint32_t message, std::uintptr_t wparam,
                                      std::uint32_t taskbar_button_created);

}  // namespace zvk::taskbar
