/*
 * Works out the format, codec and duration of stored audio from its bytes, and rewrites streams
 * that need it. `probe_audio` tries the formats in a fixed order and the first match decides; only
 * MPEG/ADTS and Ogg results keep their parsed stream in `AudioFacts`. `needs_mend` judges that
 * kept stream, and `mend_audio` hands it to the matching writer, so the facts must come from the
 * same file.
 */
#include "downloads/audio/probe.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "base/file.h"
#include "downloads/audio/flac.h"
#include "downloads/audio/mp4.h"
#include "downloads/audio/wav.h"

namespace zvk::downloads::audio {

namespace {

bool starts(Reader& reader, std::uint64_t at, const char* magic) {
  auto p = reader.peek(at, 4);
  return p.size() == 4 && std::memcmp(p.data(), magic, 4) == 0;
}

void take(AudioFacts& facts, Format format, const StreamFacts& found) {
  facts.format = format;
  facts.codec = found.codec;
  facts.duration_ms = found.duration_ms;
  facts.truncated = found.truncated;
}

}  // namespace

// Facts with neither stream kept, such as WAV, FLAC or MP4, give false. `mend_audio` relies on
// this: past its first check, no `mpeg` means `ogg` is set.
bool AudioFacts::needs_mend(bool one_stream) const {
  if (mpeg)
    return mpeg->needs_rewrite() ||
           (one_stream && !mpeg->first.adts && mpeg->first.layer == 3 && !mpeg->one_indexed_stream());
  if (ogg) return ogg->links_alike();
  return false;
}

AudioFacts probe_audio(const Bytes& bytes) {
  Reader reader(bytes);
  AudioFacts facts;
  if (auto wav = read_wav(reader)) {
    take(facts, Format::Wav, *wav);
  } else if (auto mp4 = read_mp4(reader)) {
    take(facts, Format::Mp4, *mp4);
  } else if (starts(reader, 0, "OggS")) {
    // A file that starts with "OggS" but cannot be walked stays Unknown; the later branches are
    // not tried.
    if (auto ogg = walk_ogg(reader)) {
      facts.format = Format::Ogg;
      const OggStream* sound = ogg->links.front().sound();
      facts.codec = sound ? sound->codec : "ogg";
      // A zero length is left unset, so `whole()` is false for it.
      if (std::uint64_t ms = ogg->duration_ms()) facts.duration_ms = ms;
      facts.truncated = ogg->truncated;
      // Moved last, because `sound` and the fields above are read from `ogg`.
      facts.ogg = std::move(*ogg);
    }
  } else if (auto tags = leading_tags(reader); starts(reader, tags, "fLaC")) {
    if (auto flac = read_flac(reader, tags)) take(facts, Format::Flac, *flac);
  } else if (auto stream = walk_frames(reader)) {
    facts.format = stream->first.adts ? Format::Adts : Format::Mpeg;
    facts.codec = stream->first.adts ? "aac" : "mp" + std::to_string(stream->first.layer);
    facts.duration_ms = stream->duration_ms();
    facts.truncated = stream->truncated;
    facts.mpeg = std::move(*stream);
  }
  // After a failed read the facts may rest on missing bytes, so all of them are dropped.
  if (reader.failed()) return AudioFacts{};
  return facts;
}

Result<std::optional<std::uint64_t>> mend_audio(const std::filesystem::path& file, const std::filesystem::path& temp,
                                                const AudioFacts& facts, bool one_stream, const Stopped& stopped) {
  // An empty optional is success with nothing written; `temp` is not created.
  if (!facts.needs_mend(one_stream)) return std::optional<std::uint64_t>();
  auto bytes = FileBytes::open(file);
  if (!bytes) return bytes.error();
  Reader reader(**bytes);
  std::FILE* out = std::fopen(temp.c_str(), "wb");
  if (!out) return base::file_error(errno, "create " + temp.string());
  Result<std::uint64_t> written = facts.mpeg ? write_one_stream(reader, *facts.mpeg, out, stopped)
                                             : write_links_as_one(reader, *facts.ogg, out, stopped);
  Result<void> closed;
  // The order matters: `fflush` hands stdio's buffer to the system, and only then can the sync
  // cover those bytes. `fclose` runs on every path, and `closed` keeps the first error.
  if (written && std::fflush(out) != 0) closed = base::file_error(errno, "write " + temp.string());
  if (written && closed) closed = base::sync_file(fileno(out), "sync " + temp.string());
  if (std::fclose(out) != 0 && closed) closed = base::file_error(errno, "close " + temp.string());
  // No partial `temp` is left for the caller to move into place. The writer's own error is
  // reported ahead of a closing one.
  if (!written || !closed) {
    std::remove(temp.c_str());
    return written ? closed.error() : written.error();
  }
  return std::optional<std::uint64_t>(*written);
}

}  // namespace zvk::downloads::audio
