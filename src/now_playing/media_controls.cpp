// The media-controls bodies. The commands only post; everything that touches
// the controls runs on the main thread, in the order it was posted.
#include "now_playing/media_controls.h"

#include "now_playing/taskbar.h"
#include "shell/read_args.h"

namespace zvk {

std::atomic<bool> media_playing_flag{false};

namespace {

// Main thread only.
std::unique_ptr<MediaControls>& controls_slot() {
  static std::unique_ptr<MediaControls> slot;
  return slot;
}

MediaPlaybackStatus status_for(bool playing) {
  return playing ? MediaPlaybackStatus::Playing : MediaPlaybackStatus::Paused;
}

std::atomic<std::uint64_t> last_order{0};
// Main thread only: the order of the last update shown, or of the clear.
std::uint64_t shown_order = 0;

// False for an update the page sent before the one shown now.
bool take_order(std::uint64_t order) {
  if (order == 0) return true;
  if (order < shown_order) return false;
  shown_order = order;
  return true;
}

}  // namespace

AppHandleCell& global_app_handle() {
  static AppHandleCell cell;
  return cell;
}

void emit_media_action(const AppHandleCell& cell, std::string_view word) {
  if (App* app = cell.get()) app->emit_text("zvk:media", word);
}

void emit_media_action(std::string_view word) { emit_media_action(global_app_handle(), word); }

void store_media_controls(std::unique_ptr<MediaControls> controls) { controls_slot() = std::move(controls); }

bool is_showable_artwork(const std::optional<std::string>& artwork) {
  return artwork && (artwork->starts_with("https://") || artwork->starts_with("file://"));
}

std::uint64_t next_media_update_order() { return ++last_order; }

void media_controls_update(const MediaUpdate& update) {
  if (!take_order(update.order)) return;
  media_playing_flag.exchange(update.playing);
  if (auto& controls = controls_slot()) {
    std::optional<std::string> artwork;
    if (is_showable_artwork(update.artwork)) artwork = update.artwork;
    if (controls->set_display(update.title, update.artist, artwork)) {
      controls->set_status(status_for(update.playing));
    }
  }
  taskbar::refresh_toggle_button();
}

void media_controls_set_playing(App& /*app*/, bool playing) {
  media_playing_flag.exchange(playing);
  if (auto& controls = controls_slot()) controls->set_status(status_for(playing));
  taskbar::refresh_toggle_button();
}

void media_controls_clear() {
  media_playing_flag.exchange(false);
  if (auto& controls = controls_slot()) controls->set_status(MediaPlaybackStatus::Closed);
  taskbar::refresh_toggle_button();
}

void media_controls_set_position(double seconds) {
  if (auto& controls = controls_slot()) controls->set_position(seconds);
}

void post_media_update(App& app, MediaUpdate update) {
  app.post([update = std::move(update)] { media_controls_update(update); });
}

void media_clear(Invocation& inv) {
  auto args = read_args(inv, invoke_app_handle(inv));
  if (!args) return;
  // An update still looking up its cover does not bring the track back.
  std::get<0>(*args)->post([order = next_media_update_order()] {
    take_order(order);
    media_controls_clear();
  });
  inv.responder.resolve(nullptr);
}

void create_media_controls(App& app) {
  // Without the main window there are no media controls for this run, and
  // media keys never reach the page.
  if (!app.main_window()) return;
  global_app_handle().set(&app);
  auto* factory = app.state().try_get<MediaControlsFactory>();
  if (!factory) return;
  auto controls = factory->create([](std::string_view word) { emit_media_action(word); });
  if (controls) store_media_controls(std::move(controls.value()));
}

}  // namespace zvk
