#pragma once
// Stored files the readers cannot mend as they are, encoded again by the
// media stack the web view plays with (GStreamer).
#include "downloads/stored_audio.h"

namespace zvk::platform {

// Decodes a file with GStreamer's own decoders, one chained link after the
// other as playback crosses them, and encodes it as one Ogg stream.
downloads::AudioReencoder make_audio_reencoder();

}  // namespace zvk::platform
