#pragma once
// Stored audio files as a player needs them: their true length read when
// they are stored, files a player would not play whole written again (a
// download laid together from HLS segments, an MP3 without the index its
// variable bit rate needs, a chained Ogg), files stored by earlier versions
// mended once at start, the cause a stored file does not play, and the start
// of a file's sound past a large tag.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "base/runtime.h"
#include "downloads/state.h"
#include "shell/app.h"
#include "shell/invoke.h"

namespace zvk::downloads {

struct MeasuredAudio {
  std::uint64_t bytes = 0;
  std::optional<std::uint64_t> duration_ms;
  bool mended = false;
  // Why a mend the file needs was not made (a full disk, a quit); the file
  // is as it was.
  std::optional<Error> unmended;
};

// Reads `file`'s length and, where a player needs it, writes it again into
// `temp` (forced to disk; `mended`), for the caller to move into place.
// `one_stream`: an MPEG stream is always made one stream with an index of
// its own. Fails only when the file cannot be read. Blocking.
Result<MeasuredAudio> measure_audio(const std::filesystem::path& file, const std::filesystem::path& temp,
                                    bool one_stream = false);
// measure_audio, and the new file moved into place.
Result<MeasuredAudio> measure_and_mend(const std::filesystem::path& file, const std::filesystem::path& temp,
                                       bool one_stream = false);

// Mends, once, the files earlier versions stored: downloads laid together
// from HLS segments, and imports without a length. Each file is written
// again beside itself and takes its name only while its track is stored.
rt::Task<void> mend_stored_audio(App& app, std::shared_ptr<Downloads> downloads);

// Why a stored track's file does not play, in the page's words: "missing"
// (no file), "damaged" (cut short or not audio) or "unsupported" (whole, in
// a format the player cannot play). Blocking.
std::string stored_file_state(const std::filesystem::path& music_dir, const Json& track);

// How a file the readers cannot mend is encoded again: a chained Ogg whose
// links differ (rate, channels, codec setup) cannot be one stream without
// decoding it.
struct ReencodeTarget {
  std::string codec;  // "vorbis" or "opus"
  int sample_rate = 0;
  int channels = 0;
};
// Decodes `in` whole, its links one after another, and writes it as one
// stream of `target` into `out`. Blocking.
using AudioReencoder = std::function<Result<void>(const std::filesystem::path& in, const std::filesystem::path& out,
                                                  const ReencodeTarget& target)>;
// The platform's media stack does it; with none set such a file stays as it
// is (it plays through, but a seek into a later link stands still).
void set_audio_reencoder(AudioReencoder reencoder);

// Leading ID3v2 tags at least this large are not served with the sound: a
// player reads them whole before its first sound.
inline constexpr std::uint64_t kServedTagLimit = 256 * 1024;

// Where the served audio of an open file of `size` bytes starts: past its
// leading tags when they are large, else 0. Blocking.
std::uint64_t served_audio_start(int fd, std::uint64_t size);

}  // namespace zvk::downloads

namespace zvk {

// The page's `downloads_file_state` command ({"id": localId}): the state
// above, or "missing" for a track that is not stored.
rt::Task<void> downloads_file_state(Invocation inv);

}  // namespace zvk
