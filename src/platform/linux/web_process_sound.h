#pragma once
// The listener's sound settings on their way to the web processes, where the
// program's audio sink (lib/gstreamer beside the program) plays every media
// element through them. The web extension beside it (lib/web-extension)
// takes them in each web process: a new process (the first, or one started
// again after a crash) gets the current settings as it starts, and every
// change goes to all of them. Main thread only.
#include <memory>
#include <string>

#include "app/sound.h"

namespace zvk::platform {

// The folders of the sound parts, below the program's own folder.
inline constexpr const char* kSoundPluginFolder = "lib/gstreamer";
inline constexpr const char* kWebExtensionFolder = "lib/web-extension";

// The program's folder; empty when it cannot be named.
std::string program_folder();

class WebProcessSound final : public sound::Output {
 public:
  explicit WebProcessSound(std::string extension_folder) : extension_folder_(std::move(extension_folder)) {}

  // Before the first web process starts: `web_context` (a WebKitWebContext)
  // loads the extension into each of its processes.
  void attach(void* web_context);
  void apply(const sound::Settings& settings) override;

 private:
  std::string extension_folder_;
  void* context_ = nullptr;
  sound::Settings settings_;
};

// The one the program uses, made on first use.
const std::shared_ptr<WebProcessSound>& web_process_sound();

}  // namespace zvk::platform
