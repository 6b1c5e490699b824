#pragma once
// The system media controls (MPRIS on Linux) as the commands see them.
#include <optional>
#include <string>

#include "shell/app.h"

namespace zvk {

struct MediaUpdate {
  std::string title;
  std::string artist;
  std::optional<std::string> artwork;
  bool playing = false;
};

// Runs the update of the media controls later on the main thread.
void post_media_update(App& app, MediaUpdate update);
// Main thread: the playing flag and the controls' playback status.
void smtc_set_playing(App& app, bool playing);

}  // namespace zvk
