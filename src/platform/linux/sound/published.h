#pragma once
// The sound settings every sink of this process plays with: published by the
// web extension as the program sends them, read by the sinks as they play.
// Lives in the plug-in's library, which the extension links, so the two share
// it in the web process.
#include <cstdint>

#include "app/sound.h"

#define ZVK_SOUND_EXPORT __attribute__((visibility("default")))

namespace zvk::sound {

// Any thread.
ZVK_SOUND_EXPORT void publish(const Settings& settings);
// Counts the publications: 0 before the first.
ZVK_SOUND_EXPORT std::uint64_t published_version();
ZVK_SOUND_EXPORT Settings published();

}  // namespace zvk::sound
