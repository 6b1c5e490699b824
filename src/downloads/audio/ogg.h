#pragma once
// Ogg files: the pages, the logical streams in them and the links of a
// chained file (streams one after another, each with its own headers), the
// length of each, and a chained file of alike links written as one stream.
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "downloads/audio/bytes.h"

namespace zvk::downloads::audio {

struct OggStream {
  std::uint32_t serial = 0;
  std::string codec;  // "vorbis", "opus", "flac", "speex"; empty for what is not sound
  int sample_rate = 0;
  int channels = 0;
  std::uint64_t pre_skip = 0;
  std::int64_t last_granule = -1;
  // The header packets, to tell whether two links can be one stream.
  std::vector<std::string> headers;
  std::size_t header_count = 0;  // how many packets are headers
};

// One link: the streams that begin together, and the pages they span.
struct OggLink {
  std::vector<OggStream> streams;
  std::uint64_t start = 0;
  std::uint64_t end = 0;
  std::uint64_t duration_ms() const;
  const OggStream* sound() const;
};

struct OggFile {
  std::vector<OggLink> links;
  std::uint64_t junk = 0;
  bool truncated = false;
  std::uint64_t duration_ms() const;
  bool chained() const { return links.size() > 1; }
  // Every link one sound stream of the same codec and setup: the links can
  // be one stream without decoding a sample.
  bool links_alike() const;
};

// None when the bytes hold no Ogg page at the start.
std::optional<OggFile> walk_ogg(Reader& reader);

// The links of `file` (links_alike()) as one logical stream: the first
// link's headers, then every link's sound pages with the granule positions
// running on. Gives the bytes written.
Result<std::uint64_t> write_links_as_one(Reader& reader, const OggFile& file, std::FILE* out,
                                         const Stopped& stopped = {});

// The page checksum of the Ogg format (the checksum field zeroed).
std::uint32_t ogg_crc(const std::uint8_t* data, std::size_t size);

}  // namespace zvk::downloads::audio
