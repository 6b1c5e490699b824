/*
 * Draws and runs the previous, toggle and next buttons of a thumbnail toolbar.
 * create_thumb_buttons paints the icons, hands them to the surface and keeps both in a main-thread
 * slot; until that has worked, refresh_toggle_button does nothing. The toggle's look is derived
 * from media_playing_flag each time it is built, so the flag must be set before a refresh. Clicks
 * come back as window messages, which are routed by a function without side effects and then sent
 * to the page as words.
 */
#include "now_playing/taskbar.h"

#include <glib.h>

#include "now_playing/media_controls.h"

namespace zvk::taskbar {

namespace {

// Main thread only, like the toolbar it describes.
std::optional<ThumbBarState>& thumbbar_slot() {
  static std::optional<ThumbBarState> slot;
  return slot;
}

// Shapes are laid out on the 32 x 32 icon grid with y growing downward. Next is Prev mirrored
// about x = 16: the bar 7 to 10.5 becomes 21.5 to 25, and the tip at 12 becomes 20.
bool glyph_covers(MediaIconKind kind, float sx, float sy) {
  const bool band = sy >= 7.0f && sy <= 25.0f;
  switch (kind) {
    case MediaIconKind::Prev:
      return (band && sx >= 7.0f && sx <= 10.5f) || point_in_triangle({sx, sy}, {25, 7}, {25, 25}, {12, 16});
    case MediaIconKind::Play:
      return point_in_triangle({sx, sy}, {11, 6}, {11, 26}, {25, 16});
    case MediaIconKind::Pause:
      return band && ((sx >= 8.0f && sx <= 13.0f) || (sx >= 19.0f && sx <= 24.0f));
    case MediaIconKind::Next:
      return (band && sx >= 21.5f && sx <= 25.0f) || point_in_triangle({sx, sy}, {7, 7}, {7, 25}, {20, 16});
  }
  return false;
}

}  // namespace

// Compares the signs of three cross products, one per edge; mixed signs mean outside, and a zero
// counts for neither side, so edges are inside and either winding works. For the Play triangle,
// (12, 16) gives -20, -130, -130 and is inside, while (5, 16) gives 120 for the first and -200 for
// the second and is outside.
bool point_in_triangle(IconPoint p, IconPoint a, IconPoint b, IconPoint c) {
  const float d1 = (p.x - b.x) * (a.y - b.y) - (a.x - b.x) * (p.y - b.y);
  const float d2 = (p.x - c.x) * (b.y - c.y) - (b.x - c.x) * (p.y - c.y);
  const float d3 = (p.x - a.x) * (c.y - a.y) - (c.x - a.x) * (p.y - a.y);
  const bool negative = d1 < 0 || d2 < 0 || d3 < 0;
  const bool positive = d1 > 0 || d2 > 0 || d3 > 0;
  return !(negative && positive);
}

MediaIcon draw_media_icon(MediaIconKind kind) {
  MediaIcon icon;
  for (int y = 0; y < kIconSize; ++y) {
    for (int x = 0; x < kIconSize; ++x) {
      std::uint32_t count = 0;
      for (int i = 0; i < 4; ++i) {
        for (int j = 0; j < 4; ++j) {
          // Samples sit at the centres of quarter pixels: offsets 0.125, 0.375, 0.625 and 0.875.
          const float sx = static_cast<float>(x) + (static_cast<float>(i) + 0.5f) * 0.25f;
          const float sy = static_cast<float>(y) + (static_cast<float>(j) + 0.5f) * 0.25f;
          if (glyph_covers(kind, sx, sy)) ++count;
        }
      }
      // 16 hits give 255 and 8 give 127. The multiplication then copies that byte into all four
      // channels, 127 becoming 0x7F7F7F7F.
      const std::uint32_t alpha = (count * 255) >> 4;
      icon.pixels[y * kIconSize + x] = alpha * 0x01010101u;
    }
  }
  return icon;
}

// The view points into this button's own array, so it must not outlive the button.
std::u16string_view ThumbButton::tip_text() const {
  std::size_t n = 0;
  while (n < tip.size() && tip[n] != 0) ++n;
  return {tip.data(), n};
}

ThumbButton fill_thumb_button(std::uint32_t id, MediaIconKind icon, std::string_view utf8_text) {
  ThumbButton button;
  button.id = id;
  button.icon = icon;
  glong units = 0;
  // Gives null for invalid UTF-8; the button then keeps an empty tooltip.
  gunichar2* wide = g_utf8_to_utf16(utf8_text.data(), static_cast<glong>(utf8_text.size()), nullptr, &units, nullptr);
  if (wide) {
    // Longer text is cut to 259 units, leaving room for the closing zero.
    const std::size_t n = std::min<std::size_t>(static_cast<std::size_t>(units), kTipUnits - 1);
    for (std::size_t i = 0; i < n; ++i) button.tip[i] = static_cast<char16_t>(wide[i]);
    button.tip[n] = 0;
    g_free(wide);
  }
  return button;
}

// Shows what a click will do, not the present state: Pause while playing. The id stays the same,
// so an update changes the button in place.
ThumbButton toggle_thumb_button() {
  if (media_playing_flag.load()) return fill_thumb_button(kButtonToggle, MediaIconKind::Pause, "Пауза");
  return fill_thumb_button(kButtonToggle, MediaIconKind::Play, "Воспроизвести");
}

void store_thumbbar_state(std::optional<ThumbBarState> state) { thumbbar_slot() = std::move(state); }

void create_thumb_buttons(std::shared_ptr<ThumbBarSurface> taskbar) {
  if (!taskbar) return;
  ThumbBarState state;
  state.taskbar = std::move(taskbar);
  // Same order as the values of MediaIconKind, so a kind can serve as an index.
  state.icons = {draw_media_icon(MediaIconKind::Prev), draw_media_icon(MediaIconKind::Play),
                 draw_media_icon(MediaIconKind::Pause), draw_media_icon(MediaIconKind::Next)};
  const std::array<ThumbButton, 3> buttons = {
      fill_thumb_button(kButtonPrev, MediaIconKind::Prev, "Предыдущий трек"),
      toggle_thumb_button(),
      fill_thumb_button(kButtonNext, MediaIconKind::Next, "Следующий трек"),
  };
  // On failure the slot is left as it was, including any earlier toolbar.
  if (!state.taskbar->add_buttons(buttons, state.icons)) return;
  store_thumbbar_state(std::move(state));
}

void refresh_toggle_button() {
  auto& slot = thumbbar_slot();
  if (!slot) return;
  slot->taskbar->update_button(toggle_thumb_button());
}

ThumbBarDecision route_thumbbar_message(std::uint32_t message, std::uintptr_t wparam,
                                        std::uint32_t taskbar_button_created) {
  if (message == taskbar_button_created) return {ThumbBarRoute::RecreateThenPassOn, std::nullopt};
  // The high word is the notification and the low word the button id: 0x18000065 splits into
  // 0x1800 and 101, the toggle.
  const std::uint32_t high = static_cast<std::uint32_t>((wparam >> 16) & 0xFFFF);
  const std::uint32_t low = static_cast<std::uint32_t>(wparam & 0xFFFF);
  if (message == kWmCommand && high == kThbnClicked) {
    switch (low) {
      case kButtonPrev:
        return {ThumbBarRoute::Consumed, "prev"};
      case kButtonToggle:
        return {ThumbBarRoute::Consumed, "toggle"};
      case kButtonNext:
        return {ThumbBarRoute::Consumed, "next"};
      default:
        // A click with an unknown id is still consumed, but sends no word.
        return {ThumbBarRoute::Consumed, std::nullopt};
    }
  }
  return {ThumbBarRoute::PassOn, std::nullopt};
}

ThumbBarRoute handle_thumbbar_message(std::uint32_t message, std::uintptr_t wparam,
                                      std::uint32_t taskbar_button_created) {
  const auto decision = route_thumbbar_message(message, wparam, taskbar_button_created);
  if (decision.word) emit_media_action(*decision.word);
  return decision.route;
}

}  // namespace zvk::taskbar
