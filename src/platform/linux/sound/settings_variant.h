#pragma once
// The sound settings as the program sends them to its web processes: the
// initialization data of each new one, then a message at every change.
#include <glib.h>

#include <optional>

#include "app/sound.h"

namespace zvk::sound {

inline constexpr const char* kSettingsMessage = "zvk-sound-settings";

// (eqEnabled, bands, preamp, autoVolume); a floating reference.
GVariant* settings_variant(const Settings& settings);
// Nullopt for anything of another shape.
std::optional<Settings> settings_from_variant(GVariant* value);

}  // namespace zvk::sound
