#pragma once
// FLAC files: the stream information block, which counts the samples.
#include <optional>

#include "downloads/audio/bytes.h"

namespace zvk::downloads::audio {

// The FLAC stream that begins at `at` ("fLaC"), or none.
std::optional<StreamFacts> read_flac(Reader& reader, std::uint64_t at);

}  // namespace zvk::downloads::audio
