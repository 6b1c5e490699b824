#pragma once
// The system media controls as the commands see them: the
// update record, the process-wide playing flag, the main-thread bodies, and
// the "zvk:media" words that the controls send back to the page.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/app.h"
#include "shell/invoke.h"

namespace zvk {

struct MediaUpdate {
  std::string title;
  std::string artist;
  std::optional<std::string> artwork;
  bool playing = false;
  // The page's order of its updates (from 1): one that arrives after a later
  // one (a stored cover looked up meanwhile) is dropped. 0: not ordered.
  std::uint64_t order = 0;
};

// Whether the player plays, as the page last reported it. Read by the
// taskbar toggle button.
extern std::atomic<bool> media_playing_flag;

enum class MediaPlaybackStatus { Closed, Playing, Paused };

// The platform's media overlay. Main thread only.
class MediaControls {
 public:
  virtual ~MediaControls() = default;
  // Title, artist and artwork: an update without artwork shows none, never
  // the last track's.
  virtual bool set_display(const std::string& title, const std::string& artist,
                           const std::optional<std::string>& artwork) = 0;
  virtual bool set_status(MediaPlaybackStatus status) = 0;
  // The playing position in seconds, as the page last reported it; the controls carry it on
  // while playing.
  virtual void set_position(double /*seconds*/) {}
};

// Makes the platform's media controls, which send their clients' words to
// `on_action`. The platform layer registers one on the application at start.
class MediaControlsFactory {
 public:
  virtual ~MediaControlsFactory() = default;
  virtual Result<std::unique_ptr<MediaControls>> create(std::function<void(std::string_view word)> on_action) = 0;
};

// The application handle that media keys and taskbar clicks reach the page
// through. Written once; later writes are dropped. Safe from any thread.
class AppHandleCell {
 public:
  bool set(App* app) {
    App* expected = nullptr;
    return app && cell_.compare_exchange_strong(expected, app);
  }
  App* get() const { return cell_.load(); }

 private:
  std::atomic<App*> cell_{nullptr};
};
AppHandleCell& global_app_handle();

// Emits "zvk:media" with the word; nothing while the cell is still empty.
void emit_media_action(std::string_view word);
void emit_media_action(const AppHandleCell& cell, std::string_view word);

// Keeps the controls for the main-thread bodies, replacing earlier ones.
void store_media_controls(std::unique_ptr<MediaControls> controls);

// The next order for an update of the page's (see MediaUpdate::order).
std::uint64_t next_media_update_order();

// Runs the update of the media controls later on the main thread.
void post_media_update(App& app, MediaUpdate update);

// Main-thread bodies.
void media_controls_update(const MediaUpdate& update);
void media_controls_set_playing(App& app, bool playing);
void media_controls_clear();
void media_controls_set_position(double seconds);

// Only an address that begins with "https://", or "file://" (a stored cover
// the program found in the music folder), is ever shown as artwork.
bool is_showable_artwork(const std::optional<std::string>& artwork);

}  // namespace zvk

namespace zvk {

// The page's `media_clear` command; main thread.
void media_clear(Invocation& inv);
// The system media controls of the main window, a step of start-up.
void create_media_controls(App& app);

}  // namespace zvk
