#pragma once
// MPEG audio (MP1/2/3) and ADTS AAC streams: frame headers, the tags around
// and between them, the index frame (Xing, Info, VBRI) that tells a player
// the length, and a walk over every frame that finds the true length. A
// stream laid together from pieces (HLS segments, each with its own tag and
// index frame) or missing its index is written again as one stream.
#include <array>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <span>

#include "base/result.h"
#include "downloads/audio/bytes.h"

namespace zvk::downloads::audio {

struct FrameHeader {
  bool adts = false;
  int version = 0;  // MPEG audio: 1, 2, or 25 for 2.5
  int layer = 0;    // MPEG audio: 1 to 3
  int bitrate_index = 0;
  int sample_rate = 0;
  int samples = 0;  // per frame
  std::uint32_t size = 0;
  bool mono = false;
  // As written in an MPEG audio header, to write one like it.
  int version_bits = 0;
  int rate_index = 0;
  int channel_mode = 0;
};

// The frame header at `p` (at least 7 bytes for ADTS, 4 otherwise), or none.
// Free-format and reserved values are refused.
std::optional<FrameHeader> parse_frame_header(std::span<const std::uint8_t> p);

// Two headers of one stream: same kind, version, layer and sample rate.
bool same_stream(const FrameHeader& a, const FrameHeader& b);

// The size of the ID3v2 tag at `p` (at least 10 bytes), footer included, or 0.
std::uint64_t id3v2_size(std::span<const std::uint8_t> p);

// The bytes of the ID3v2 tags at the start of the file, one after another.
std::uint64_t leading_tags(Reader& reader);

struct IndexFrame {
  std::optional<std::uint32_t> frames;
  std::optional<std::uint32_t> bytes;
  bool toc = false;
};
// The index frame's contents when `frame` (the whole frame) is one.
std::optional<IndexFrame> read_index_frame(std::span<const std::uint8_t> frame, const FrameHeader& header);

struct MpegStream {
  FrameHeader first;              // the first audio frame
  std::uint64_t tags_end = 0;     // where the leading tags end
  std::uint64_t first_frame = 0;  // where the first frame (an index frame or audio) starts
  std::uint64_t frames = 0;       // audio frames
  std::uint64_t samples = 0;
  std::uint64_t audio_bytes = 0;
  std::uint64_t junk = 0;        // bytes that are neither frames nor tags, before the first frame or between frames
  std::uint64_t inner_tags = 0;  // tags between frames
  std::uint64_t index_frames = 0;
  std::optional<IndexFrame> index;  // the first index frame
  bool vbr = false;
  bool truncated = false;  // the last frame ends past the end of the file

  std::uint64_t duration_ms() const;
  // What keeps a player from its true length or from its first frame: tags
  // or more index frames between frames, junk before or between them, a
  // variable bit rate with no index, or an index that does not count the
  // frames there are.
  bool needs_rewrite() const;
  // One stream from its first frame to its end, with one index that counts
  // its frames.
  bool one_indexed_stream() const;
};

// Whether the file starts (after its tags) with an index frame that spans
// it to its end: a stream written as one. Reads its first frame only.
bool indexed_to_end(Reader& reader);

// Looks for a stream of frames after the leading tags, within the first
// `search` bytes after them. None when there is no such stream.
std::optional<MpegStream> walk_frames(Reader& reader, std::uint64_t search = 1 << 20);

// Writes `stream` as one: the leading tags, an index frame of its own (for
// layer III), then every audio frame, leaving out what lay between them.
// The output must be seekable. Gives the bytes written.
Result<std::uint64_t> write_one_stream(Reader& reader, const MpegStream& stream, std::FILE* out,
                                       const Stopped& stopped = {});

}  // namespace zvk::downloads::audio
