#pragma once
// What a stored audio file is: its format, codec and true length, read from
// the file itself; and the file written again where a player would not find
// its length or play it whole.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "base/result.h"
#include "downloads/audio/bytes.h"
#include "downloads/audio/mpeg.h"
#include "downloads/audio/ogg.h"

namespace zvk::downloads::audio {

enum class Format { Unknown, Mpeg, Adts, Flac, Wav, Ogg, Mp4 };

struct AudioFacts {
  Format format = Format::Unknown;
  std::string codec;
  std::optional<std::uint64_t> duration_ms;
  bool truncated = false;
  // Kept to write the file again (mend_audio).
  std::optional<MpegStream> mpeg;
  std::optional<OggFile> ogg;

  // The file's structure reads whole and tells its length: a player that
  // cannot play it lacks the format, not the file its bytes.
  bool whole() const { return format != Format::Unknown && !truncated && duration_ms.has_value(); }
  // Written again, the file plays whole with its true length (mend_audio).
  // `one_stream`: an MPEG stream is written as one with an index of its own
  // unless it is one already (a download laid together from segments).
  bool needs_mend(bool one_stream = false) const;
};

AudioFacts probe_audio(const Bytes& bytes);

// Writes `file` again through `temp` where needs_mend() says so: an MPEG
// stream as one stream with an index of its own, a chained Ogg of alike links
// as one stream. Then `temp` holds the new file (forced to disk) and the
// caller moves it into place; none when the file is right as it is. Blocking.
Result<std::optional<std::uint64_t>> mend_audio(const std::filesystem::path& file, const std::filesystem::path& temp,
                                                const AudioFacts& facts, bool one_stream = false,
                                                const Stopped& stopped = {});

}  // namespace zvk::downloads::audio
