#pragma once
// MP4 files (M4A): the movie's boxes, the sound track's codec and length,
// also when the file is written in fragments.
#include <optional>

#include "downloads/audio/bytes.h"

namespace zvk::downloads::audio {

// None when the bytes are not an MP4 file.
std::optional<StreamFacts> read_mp4(Reader& reader);

}  // namespace zvk::downloads::audio
