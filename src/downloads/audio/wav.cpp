/*
 * Reads a WAV file's codec and duration by walking its chunks from byte 12 up to the data chunk.
 * The walk gathers the format fields, sample count and data size; the duration is then worked out
 * from whichever of them suit the codec. A recognised header always yields facts, marked truncated
 * when the format or data chunk is not reached or the data is cut short.
 */
#include "downloads/audio/wav.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace zvk::downloads::audio {

namespace {

std::string codec_name(std::uint16_t tag) {
  switch (tag) {
    case 0x0001:
      return "pcm";
    case 0x0002:
      return "ms-adpcm";
    case 0x0003:
      return "float";
    case 0x0006:
      return "alaw";
    case 0x0007:
      return "mulaw";
    case 0x0011:
      return "ima-adpcm";
    case 0x0055:
      return "mp3";
    default:
      // The tag is printed in decimal: 0x0050 gives "wav-80".
      return "wav-" + std::to_string(tag);
  }
}

bool is(std::span<const std::uint8_t> p, std::size_t at, const char* text) {
  return p.size() >= at + 4 && std::memcmp(p.data() + at, text, 4) == 0;
}

}  // namespace

std::optional<StreamFacts> read_wav(Reader& reader) {
  auto head = reader.peek(0, 12);
  bool rf64 = is(head, 0, "RF64");
  if (!(is(head, 0, "RIFF") || rf64) || !is(head, 8, "WAVE")) return std::nullopt;
  StreamFacts facts;
  std::uint16_t tag = 0;
  std::uint32_t rate = 0;
  std::uint32_t byte_rate = 0;
  std::uint16_t block_align = 0;
  std::uint16_t block_samples = 0;
  std::optional<std::uint64_t> fact_samples;
  std::optional<std::uint64_t> data_bytes;
  std::uint64_t wide_data = 0;  // RF64: the data size its ds64 chunk gives
  std::uint64_t at = 12;
  while (at + 8 <= reader.size()) {
    auto peeked = reader.peek(at, 8);
    if (peeked.size() < 8) break;
    // Id and size are copied out, so they do not depend on the first peek's span once the reader
    // peeks again.
    std::array<std::uint8_t, 8> id{};
    std::copy(peeked.begin(), peeked.end(), id.begin());
    std::span<const std::uint8_t> chunk(id);
    std::uint64_t size = le32(chunk.data() + 4);
    // The fields read below end by byte 26, so a long body need not be loaded.
    auto body = reader.peek(at + 8, static_cast<std::size_t>(std::min<std::uint64_t>(size, 64)));
    if (is(chunk, 0, "ds64") && body.size() >= 24) {
      wide_data = le64(body.data() + 8);
      fact_samples = le64(body.data() + 16);
    } else if (is(chunk, 0, "fmt ") && body.size() >= 16) {
      tag = le16(body.data());
      rate = le32(body.data() + 4);
      byte_rate = le32(body.data() + 8);
      block_align = le16(body.data() + 12);
      // 0xFFFE is the extensible form: the real codec tag is the first two bytes of the subformat
      // GUID at offset 24.
      if (tag == 0xFFFE && body.size() >= 26) tag = le16(body.data() + 24);
      if (tag == 0x0011 && body.size() >= 20) block_samples = le16(body.data() + 18);
    } else if (is(chunk, 0, "fact") && body.size() >= 4 && !rf64) {
      fact_samples = le32(body.data());
    } else if (is(chunk, 0, "data")) {
      // In RF64 this size is a marker for "see ds64", so the ds64 chunk has to come before the
      // data.
      if (rf64 && size == 0xFFFFFFFF) size = wide_data;
      std::uint64_t present = reader.size() - (at + 8);
      if (size > present) facts.truncated = true;
      // Duration counts only bytes that are there: a declared 1000 with 600 left gives 600 and
      // sets `truncated`.
      data_bytes = std::min(size, present);
      break;
    }
    // Chunks are padded to even length: a size of 5 moves on by 14, 8 for the header, 5 for the
    // body and 1 for the pad.
    at += 8 + size + (size & 1);
  }
  if (!tag) {
    facts.truncated = true;
    return facts;
  }
  facts.codec = codec_name(tag);
  if (!data_bytes) {
    facts.truncated = true;
    return facts;
  }
  // These codecs have a fixed number of bytes per sample frame, so the data size is used ahead of
  // any stated sample count.
  bool plain = tag == 1 || tag == 3 || tag == 6 || tag == 7;
  if (plain && rate && block_align) {
    // Dividing first drops a partial last frame: 176400 bytes at 4 per frame and 44100 Hz give
    // 44100 frames, or 1000 ms.
    facts.duration_ms = *data_bytes / block_align * 1000 / rate;
  } else if (fact_samples && rate) {
    facts.duration_ms = *fact_samples * 1000 / rate;
  } else if (tag == 0x0011 && block_align && block_samples && rate) {
    facts.duration_ms = *data_bytes / block_align * block_samples * 1000 / rate;
  } else if (byte_rate) {
    // Last resort, by average byte rate: 32000 bytes at 16000 per second give 2000 ms. With no
    // rate either, the duration stays unset.
    facts.duration_ms = *data_bytes * 1000 / byte_rate;
  }
  return facts;
}

}  // namespace zvk::downloads::audio
