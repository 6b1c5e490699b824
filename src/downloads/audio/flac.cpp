/*
 * Walks the metadata blocks from "fLaC" to the one flagged as last, taking the length from the
 * stream information on the way. Audio frames are not parsed.
 */
#include "downloads/audio/flac.h"

#include <cstring>

namespace zvk::downloads::audio {

std::optional<StreamFacts> read_flac(Reader& reader, std::uint64_t at) {
  auto magic = reader.peek(at, 4);
  if (magic.size() < 4 || std::memcmp(magic.data(), "fLaC", 4) != 0) return std::nullopt;
  StreamFacts facts;
  facts.codec = "flac";
  std::uint64_t block = at + 4;
  for (;;) {
    auto peeked = reader.peek(block, 4);
    if (peeked.size() < 4) {
      facts.truncated = true;
      return facts;
    }
    // Copied, because the next peek may refill the window that `peeked` points into.
    const std::uint8_t head[4] = {peeked[0], peeked[1], peeked[2], peeked[3]};
    std::uint32_t length = (std::uint32_t{head[1]} << 16) | (std::uint32_t{head[2]} << 8) | head[3];
    // The low seven bits are the block type, 0 being the stream information; the top bit marks the
    // last block.
    if ((head[0] & 0x7F) == 0) {
      auto info = reader.peek(block + 4, 34);
      if (length < 34 || info.size() < 34) {
        facts.truncated = true;
        return facts;
      }
      // The rate has 20 bits and the sample count 36: 441000 samples at 44100 Hz give 10000 ms.
      std::uint32_t rate = (std::uint32_t{info[10]} << 12) | (std::uint32_t{info[11]} << 4) | (info[12] >> 4);
      std::uint64_t samples = (std::uint64_t{info[13] & 0x0Fu} << 32) | be32(info.data() + 14);
      if (rate && samples) facts.duration_ms = samples * 1000 / rate;
    }
    block += 4 + std::uint64_t{length};
    if (block > reader.size()) facts.truncated = true;
    if ((head[0] & 0x80) || block >= reader.size()) break;
  }
  // Metadata and no frame after it: the sound is missing.
  if (block >= reader.size()) facts.truncated = true;
  return facts;
}

}  // namespace zvk::downloads::audio
