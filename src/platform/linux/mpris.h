#pragma once
// The media controls on Linux: an MPRIS 2.2 player on the session bus.
// Method calls of the controlling clients become "zvk:media" words.
#include <gio/gio.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "now_playing/media_controls.h"

namespace zvk::platform {

struct MprisOptions {
  // The bus name is "org.mpris.MediaPlayer2." followed by this; when another
  // process holds it, ".instance" and our process id are added.
  std::string name_suffix = "zvk";
  std::string identity = "ZVK";
  std::string desktop_entry = "ru.t7wen.zvk.desktop";
};

class MprisPlayer final : public MediaControls {
 public:
  using ActionSink = std::function<void(std::string_view word)>;

  // Exports the player on `connection` and asks for its bus name. Calls come
  // in on the thread-default main context of the caller.
  static Result<std::unique_ptr<MprisPlayer>> create(GDBusConnection* connection, MprisOptions options,
                                                     ActionSink on_action);
  // The session bus connection the application already holds.
  static Result<std::unique_ptr<MprisPlayer>> create_on_session_bus(MprisOptions options, ActionSink on_action);

  ~MprisPlayer() override;
  MprisPlayer(const MprisPlayer&) = delete;
  MprisPlayer& operator=(const MprisPlayer&) = delete;

  bool set_display(const std::string& title, const std::string& artist,
                   const std::optional<std::string>& artwork) override;
  bool set_status(MediaPlaybackStatus status) override;
  void set_position(double seconds) override;

  // The bus name asked for last.
  std::string bus_name() const;

  struct Impl;

 private:
  explicit MprisPlayer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Players on the session bus, for the application's media controls.
class MprisFactory final : public MediaControlsFactory {
 public:
  explicit MprisFactory(MprisOptions options) : options_(std::move(options)) {}
  Result<std::unique_ptr<MediaControls>> create(std::function<void(std::string_view word)> on_action) override;

 private:
  MprisOptions options_;
};

}  // namespace zvk::platform
