#pragma once
// WAV files (RIFF and RF64): the format chunk and the size of the data.
#include <optional>

#include "downloads/audio/bytes.h"

namespace zvk::downloads::audio {

// None when the bytes are not a WAV file.
std::optional<StreamFacts> read_wav(Reader& reader);

}  // namespace zvk::downloads::audio
