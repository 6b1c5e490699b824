/*
 * Parses MPEG audio and ADTS headers, walks a file frame by frame, and can write it again as one
 * stream. A walk skips the leading tags, finds a start that further frames or the file's end
 * confirm, and counts frames, samples, index frames, inner tags and junk; the choice to rewrite
 * rests on those counts. The rewrite needs the result of such a walk over the same bytes: it goes
 * through the frames again with the same function, copies the audio frames, and puts a new index
 * frame ahead of a layer III stream.
 */
#include "downloads/audio/mpeg.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "base/file.h"

namespace zvk::downloads::audio {

namespace {

// Kilobits a second by the header's four-bit index. The zeros at both ends, free format and the
// forbidden value, are refused while parsing, so no frame gets a size from them.
constexpr int kBitrates[5][16] = {
    {0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},  // 1, layer I
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},     // 1, layer II
    {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0},      // 1, layer III
    {0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},     // 2 and 2.5, layer I
    {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},          // 2 and 2.5, layers II and III
};
// Rows are versions 1, 2 and 2.5.
constexpr int kRates[3][3] = {{44100, 48000, 32000}, {22050, 24000, 16000}, {11025, 12000, 8000}};
constexpr int kAdtsRates[13] = {96000, 88200, 64000, 48000, 44100, 32000, 24000,
                                22050, 16000, 12000, 11025, 8000,  7350};

bool starts_with(std::span<const std::uint8_t> p, std::string_view text) {
  return p.size() >= text.size() && std::memcmp(p.data(), text.data(), text.size()) == 0;
}

std::uint32_t frame_size(int version, int layer, int kbps, int rate, int padding) {
  std::uint32_t bps = static_cast<std::uint32_t>(kbps) * 1000;
  auto r = static_cast<std::uint32_t>(rate);
  auto pad = static_cast<std::uint32_t>(padding);
  if (layer == 1) return (12 * bps / r + pad) * 4;
  if (layer == 2 || version == 1) return 144 * bps / r + pad;
  return 72 * bps / r + pad;
}

// Where an index frame's "Xing" or "Info" stands: after the header and the
// side information.
std::size_t xing_offset(const FrameHeader& h) {
  // Stereo gives 36 here and mono 21.
  if (h.version == 1) return 4 + (h.mono ? 17 : 32);
  return 4 + (h.mono ? 9 : 17);
}

// "VBRI" stands 32 bytes after the header, whatever the version or channels.
constexpr std::size_t kVbriOffset = 36;
// "Xing", flags, frames, bytes, the table of contents and a quality.
constexpr std::size_t kXingBody = 4 + 4 + 4 + 4 + 100 + 4;

// An ID3v1 tag is exactly the last 128 bytes, so "TAG" anywhere else is not taken for one.
bool is_trailing_id3v1(Reader& reader, std::uint64_t at) {
  return reader.size() - at == 128 && starts_with(reader.peek(at, 3), "TAG");
}

// The APE tag that starts at `at` (a header or, with no header, a footer):
// its size from there, or 0.
std::uint64_t ape_tag_size(Reader& reader, std::uint64_t at) {
  auto p = reader.peek(at, 32);
  if (p.size() < 32 || !starts_with(p, "APETAGEX")) return 0;
  std::uint32_t size = le32(p.data() + 12);
  bool is_header = (le32(p.data() + 20) & (1u << 29)) != 0;
  // The size field leaves out the header, hence the 32 added. A footer's items lie before it, so
  // only its own 32 bytes remain to pass.
  return is_header ? 32 + std::uint64_t{size} : 32;
}

// A frame at `at` that two more of the same stream follow, or that ends where
// the file or its tags do: the start of a stream, not bytes that look like one.
std::optional<FrameHeader> stream_at(Reader& reader, std::uint64_t at) {
  auto first = parse_frame_header(reader.peek(at, 10));
  if (!first) return std::nullopt;
  // A frame of 417 bytes at 0 needs a matching header at 417, and one more where that frame ends.
  // With fewer followers, a frame must end exactly at the file's end or at a tag.
  std::uint64_t next = at + first->size;
  for (int more = 0; more < 2; ++more) {
    if (next == reader.size() || is_trailing_id3v1(reader, next) || ape_tag_size(reader, next) ||
        id3v2_size(reader.peek(next, 10)))
      return first;
    auto following = parse_frame_header(reader.peek(next, 10));
    if (!following || !same_stream(*first, *following)) return std::nullopt;
    next += following->size;
    if (next > reader.size()) return std::nullopt;
  }
  return first;
}

// The next stream start or tag at or after `from`, within `limit` bytes.
std::optional<std::uint64_t> find_stream(Reader& reader, std::uint64_t from, std::uint64_t limit) {
  std::uint64_t end = std::min(reader.size(), from + limit);
  for (std::uint64_t at = from; at < end; ++at) {
    auto p = reader.peek(at, 1);
    if (p.empty()) return std::nullopt;
    // Testing one byte first spares the full check at most positions.
    if (p[0] == 0xFF && stream_at(reader, at)) return at;
    // A tag is returned as well as a stream, so the caller has to look which of the two it got.
    if (p[0] == 'I' && id3v2_size(reader.peek(at, 10))) return at;
  }
  return std::nullopt;
}

// `index` is set when the frame holds an index instead of sound.
struct Visit {
  std::uint64_t at;
  FrameHeader header;
  std::optional<IndexFrame> index;
};

// Walks from the stream's first frame to the end, calling `frame` for every
// frame (index frames too); tags are stepped over, junk is found past. Fills
// the counts of `stream`. False when reading failed or `frame` did.
template <class OnFrame>
bool for_each_frame(Reader& reader, MpegStream& stream, const FrameHeader& reference, OnFrame&& frame) {
  std::uint64_t at = stream.first_frame;
  const std::uint64_t size = reader.size();
  bool first_audio = true;
  while (at < size) {
    // Copied, because the tag checks below peek again and may move the window before the header is
    // parsed.
    std::array<std::uint8_t, 10> copy{};
    auto peeked = reader.peek(at, copy.size());
    if (peeked.empty()) break;
    // The first bytes of a frame header, cut off by the end of the file.
    if (peeked.size() < 4 && peeked[0] == 0xFF) {
      stream.truncated = true;
      break;
    }
    std::copy(peeked.begin(), peeked.end(), copy.begin());
    std::span<const std::uint8_t> head(copy.data(), peeked.size());
    // A tag that claims more bytes than are left is not stepped over; it goes to the search below
    // and counts as junk.
    if (auto tag = id3v2_size(head); tag && at + tag <= size) {
      ++stream.inner_tags;
      at += tag;
      continue;
    }
    // The closing tag ends the walk and counts neither as audio nor as junk.
    if (is_trailing_id3v1(reader, at)) break;
    if (auto ape = ape_tag_size(reader, at)) {
      at += ape;
      continue;
    }
    auto header = parse_frame_header(head);
    // A frame of another version, layer or sample rate is searched past as junk, even where it
    // starts a stream of its own.
    if (header && same_stream(reference, *header)) {
      // The cut frame is neither counted nor passed to `frame`.
      if (at + header->size > size) {
        stream.truncated = true;
        break;
      }
      std::optional<IndexFrame> index;
      if (!header->adts) index = read_index_frame(reader.peek(at, header->size), *header);
      if (index) {
        ++stream.index_frames;
        // The first index is kept for its counts; further ones only raise the number, and more
        // than one asks for a rewrite.
        if (!stream.index) stream.index = index;
      } else {
        // Index frames stay out of this, as their bit rate may differ from that of the sound and
        // would make a constant stream look variable.
        if (first_audio) {
          stream.first = *header;
          first_audio = false;
        } else if (!header->adts && header->bitrate_index != stream.first.bitrate_index) {
          stream.vbr = true;
        }
        ++stream.frames;
        stream.samples += static_cast<std::uint64_t>(header->samples);
        stream.audio_bytes += header->size;
      }
      if (!frame(Visit{at, *header, index})) return false;
      at += header->size;
      continue;
    }
    // Looks up to 1 MiB ahead; when nothing turns up, the rest of the file counts as junk.
    auto next = find_stream(reader, at + 1, 1 << 20);
    if (!next) {
      stream.junk += size - at;
      break;
    }
    stream.junk += *next - at;
    at = *next;
  }
  // To the loop a failed read looks like the end of the bytes, so the two are told apart here.
  return !reader.failed();
}

// Builds a layer III frame with an index and no sound. Its size depends on `first` alone, so a
// frame made with zero counts can later be overwritten by one with the real counts.
std::vector<std::uint8_t> index_frame_bytes(const FrameHeader& first, bool vbr, std::uint32_t frames,
                                            std::uint32_t bytes, const std::array<std::uint8_t, 100>& toc) {
  std::size_t need = xing_offset(first) + kXingBody;
  int index = 1;
  std::uint32_t size = 0;
  for (; index < 15; ++index) {
    int row = first.version == 1 ? 2 : 4;
    // Takes the lowest bit rate with enough room. Version 1 stereo needs 36 + 120 = 156 bytes; at
    // 44100 Hz, 32 and 40 kbps give 104 and 130, and 48 kbps gives 156.
    size = frame_size(first.version, 3, kBitrates[row][index], first.sample_rate, 0);
    if (size >= need) break;
  }
  std::vector<std::uint8_t> out(size, 0);
  out[0] = 0xFF;
  // Version 1 gives 0xFB.
  out[1] = static_cast<std::uint8_t>(0xE0 | (first.version_bits << 3) | (1 << 1) | 1);  // layer III, no CRC
  out[2] = static_cast<std::uint8_t>((index << 4) | (first.rate_index << 2));
  // The channel mode must be kept: a reader works out from it where the index stands.
  out[3] = static_cast<std::uint8_t>(first.channel_mode << 6);
  std::uint8_t* p = out.data() + xing_offset(first);
  std::memcpy(p, vbr ? "Xing" : "Info", 4);
  auto put32 = [](std::uint8_t* at, std::uint32_t v) {
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
  };
  // Says that all four fields are present; the quality after the table stays 0.
  put32(p + 4, 0x0F);
  put32(p + 8, frames);
  put32(p + 12, bytes);
  std::memcpy(p + 16, toc.data(), toc.size());
  return out;
}

// Success means that the stream took the bytes; a full disk may show only at a later seek, flush
// or close.
Result<void> put(std::FILE* out, std::span<const std::uint8_t> bytes) {
  if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), out) != bytes.size())
    return base::file_error(errno, "write audio");
  return {};
}

}  // namespace

std::optional<FrameHeader> parse_frame_header(std::span<const std::uint8_t> p) {
  if (p.size() < 4 || p[0] != 0xFF) return std::nullopt;
  FrameHeader h;
  // ADTS has zero layer bits. It is tested first, because such a header also passes the looser
  // sync test below and would be refused there for its layer.
  if ((p[1] & 0xF6) == 0xF0) {
    if (p.size() < 7) return std::nullopt;
    int rate_index = (p[2] >> 2) & 0xF;
    if (rate_index > 12) return std::nullopt;
    // Thirteen bits that count the header too: low bits 0, then 0x2E and 0xE0, give 46 * 8 + 7 =
    // 375.
    std::uint32_t length = ((p[3] & 3u) << 11) | (std::uint32_t{p[4]} << 3) | (p[5] >> 5);
    bool crc = (p[1] & 1) == 0;
    // A frame cannot be shorter than its header, and a length of 0 would keep the walk in place.
    if (length < (crc ? 9u : 7u)) return std::nullopt;
    h.adts = true;
    h.sample_rate = kAdtsRates[rate_index];
    h.rate_index = rate_index;
    // The field holds the number of 1024-sample blocks less one.
    h.samples = ((p[6] & 3) + 1) * 1024;
    h.size = length;
    h.mono = (((p[2] & 1) << 2) | (p[3] >> 6)) == 1;
    return h;
  }
  if ((p[1] & 0xE0) != 0xE0) return std::nullopt;
  int version_bits = (p[1] >> 3) & 3;
  int layer_bits = (p[1] >> 1) & 3;
  int bitrate_index = p[2] >> 4;
  int rate_index = (p[2] >> 2) & 3;
  // Refuses reserved versions, layers, sample rates and emphasis, and bit rates without a table
  // value, so the lookups below stay in range and the size is above 0.
  if (version_bits == 1 || layer_bits == 0 || bitrate_index == 0 || bitrate_index == 15 || rate_index == 3 ||
      (p[3] & 3) == 2)
    return std::nullopt;
  h.version = version_bits == 3 ? 1 : version_bits == 2 ? 2 : 25;
  h.layer = 4 - layer_bits;
  int row = h.version == 1 ? h.layer - 1 : (h.layer == 1 ? 3 : 4);
  h.bitrate_index = bitrate_index;
  h.sample_rate = kRates[h.version == 1 ? 0 : h.version == 2 ? 1 : 2][rate_index];
  h.samples = h.layer == 1 ? 384 : (h.layer == 2 || h.version == 1) ? 1152 : 576;
  h.size = frame_size(h.version, h.layer, kBitrates[row][bitrate_index], h.sample_rate, (p[2] >> 1) & 1);
  h.channel_mode = p[3] >> 6;
  h.mono = h.channel_mode == 3;
  h.version_bits = version_bits;
  h.rate_index = rate_index;
  return h;
}

// Bit rate and channel mode are left out, since they may change from frame to frame within one
// stream.
bool same_stream(const FrameHeader& a, const FrameHeader& b) {
  return a.adts == b.adts && a.version == b.version && a.layer == b.layer && a.sample_rate == b.sample_rate;
}

std::uint64_t id3v2_size(std::span<const std::uint8_t> p) {
  if (p.size() < 10 || !starts_with(p, "ID3") || p[3] < 2 || p[3] > 4 || p[4] == 0xFF) return 0;
  std::uint64_t size = 0;
  for (int i = 6; i < 10; ++i) {
    if (p[i] & 0x80) return 0;
    // Seven bits a byte: 00 00 02 01 gives 2 * 128 + 1 = 257, so the whole tag takes 267 with its
    // header.
    size = (size << 7) | p[i];
  }
  // Only version 4 has a footer, ten more bytes that the size field leaves out.
  bool footer = p[3] == 4 && (p[5] & 0x10);
  return 10 + size + (footer ? 10 : 0);
}

std::uint64_t leading_tags(Reader& reader) {
  std::uint64_t at = 0;
  // A file holds a tag or two; a long run of them is not a music file's.
  for (int i = 0; i < 64; ++i) {
    std::uint64_t size = id3v2_size(reader.peek(at, 10));
    // A tag that would run past the end is not skipped.
    if (!size || at + size > reader.size()) break;
    at += size;
  }
  return at;
}

std::optional<IndexFrame> read_index_frame(std::span<const std::uint8_t> frame, const FrameHeader& header) {
  if (header.adts || header.layer != 3) return std::nullopt;
  std::size_t at = xing_offset(header);
  if (frame.size() >= at + 8 && (starts_with(frame.subspan(at), "Xing") || starts_with(frame.subspan(at), "Info"))) {
    IndexFrame index;
    std::uint32_t flags = be32(frame.data() + at + 4);
    std::size_t field = at + 8;
    if (flags & 1) {
      // A short frame still counts as an index frame, with the fields read so far.
      if (frame.size() < field + 4) return index;
      index.frames = be32(frame.data() + field);
      field += 4;
    }
    if (flags & 2) {
      if (frame.size() < field + 4) return index;
      index.bytes = be32(frame.data() + field);
      field += 4;
    }
    index.toc = (flags & 4) && frame.size() >= field + 100;
    return index;
  }
  if (frame.size() >= kVbriOffset + 18 && starts_with(frame.subspan(kVbriOffset), "VBRI")) {
    IndexFrame index;
    // Here the byte count comes before the frame count, the other way round from "Xing".
    index.bytes = be32(frame.data() + kVbriOffset + 10);
    index.frames = be32(frame.data() + kVbriOffset + 14);
    index.toc = true;
    return index;
  }
  return std::nullopt;
}

std::uint64_t MpegStream::duration_ms() const {
  if (first.sample_rate <= 0) return 0;
  // 1000 frames of 1152 samples at 44100 Hz give 26122 ms.
  return samples * 1000 / static_cast<std::uint64_t>(first.sample_rate);
}

bool MpegStream::needs_rewrite() const {
  if (inner_tags || index_frames > 1 || junk) return true;
  // Only a layer III stream has an index frame to write.
  if (first.adts || first.layer != 3) return false;
  if (index && index->frames) {
    std::uint64_t counted = *index->frames;
    std::uint64_t off = counted > frames ? counted - frames : frames - counted;
    // Allows one frame and a hundredth: with 10000 frames counted, an index that is off by 101
    // stands, and one off by 102 is rewritten.
    return off > 1 + frames / 100;
  }
  // With no count to go by, a constant bit rate still lets a player work out the length from the
  // size; a varying one does not.
  return vbr;
}

// Stricter than needing no rewrite: a constant stream without an index needs none, yet gives false
// here.
bool MpegStream::one_indexed_stream() const {
  return !inner_tags && index_frames == 1 && !junk && index && index->frames && !needs_rewrite();
}

// Compares the index's byte count with the file's size, without walking the frames.
bool indexed_to_end(Reader& reader) {
  std::uint64_t at = leading_tags(reader);
  auto header = parse_frame_header(reader.peek(at, 10));
  if (!header || header->adts) return false;
  auto frame = reader.peek(at, header->size);
  if (frame.size() != header->size) return false;
  auto index = read_index_frame(frame, *header);
  if (!index || !index->bytes || !index->frames) return false;
  std::uint64_t stream = reader.size() - at;
  // The minimum keeps the subtraction from wrapping in a file shorter than 128 bytes.
  if (is_trailing_id3v1(reader, reader.size() - std::min<std::uint64_t>(128, reader.size()))) stream -= 128;
  // Writers differ on whether the index frame counts itself.
  std::uint64_t off = stream > *index->bytes ? stream - *index->bytes : *index->bytes - stream;
  return off <= 4096;
}

std::optional<MpegStream> walk_frames(Reader& reader, std::uint64_t search) {
  MpegStream stream;
  stream.tags_end = leading_tags(reader);
  auto start = find_stream(reader, stream.tags_end, search);
  // A tag found first is more tags after junk: the stream lies past them.
  while (start && id3v2_size(reader.peek(*start, 10))) {
    std::uint64_t after = *start + id3v2_size(reader.peek(*start, 10));
    start = find_stream(reader, after, search);
  }
  if (!start) return std::nullopt;
  auto reference = parse_frame_header(reader.peek(*start, 10));
  stream.first_frame = *start;
  // A stream that holds index frames and no sound counts as none.
  if (!for_each_frame(reader, stream, *reference, [](const Visit&) { return true; }) || stream.frames == 0)
    return std::nullopt;
  // Bytes before the first frame, between the tags and it.
  stream.junk += stream.first_frame - stream.tags_end;
  return stream;
}

// Writes the leading tags, an index frame with zero counts, then the sound, and goes back to fill
// in the index once its numbers are known. `out` must be seekable and at its start, because the
// index is found again at offset tags_end. After an error, what was already written stays in
// `out`.
Result<std::uint64_t> write_one_stream(Reader& reader, const MpegStream& stream, std::FILE* out,
                                       const Stopped& stopped) {
  for (std::uint64_t at = 0; at < stream.tags_end;) {
    auto piece = reader.peek(at, std::min<std::uint64_t>(Reader::kWindow, stream.tags_end - at));
    // The tags were seen within the file, so nothing here means that the read failed.
    if (piece.empty()) return base::file_error(EIO, "read audio");
    if (auto put_tags = put(out, piece); !put_tags) return put_tags.error();
    at += piece.size();
  }
  const bool indexed = !stream.first.adts && stream.first.layer == 3;
  std::array<std::uint8_t, 100> toc{};
  std::vector<std::uint8_t> index;
  if (indexed) {
    index = index_frame_bytes(stream.first, stream.vbr, 0, 0, toc);
    if (auto put_index = put(out, index); !put_index) return put_index.error();
  }
  // Where each hundredth of the samples starts, counted from the index frame.
  std::array<std::uint64_t, 100> marks{};
  // A mark is set at the first frame that starts at or past its share: of 200 equal frames, mark 1
  // falls on frame 2, counting from 0. With fewer than 100 frames, several marks share a frame.
  std::size_t next_mark = 0;
  std::uint64_t written = index.size();
  std::uint64_t samples = 0;
  // The callback can only return false, so its reason is kept here and checked before `walked`;
  // otherwise a stop or a failed write would be reported as a read error.
  Result<void> failed;
  MpegStream again;
  again.first_frame = stream.first_frame;
  auto reference = parse_frame_header(reader.peek(stream.first_frame, 10));
  if (!reference) return base::file_error(EIO, "read audio");
  std::uint64_t visits = 0;
  bool walked = for_each_frame(reader, again, *reference, [&](const Visit& v) {
    // Asked once in 4096 frames; an empty `stopped` is never called.
    if (stopped && ++visits % 4096 == 0 && stopped()) {
      failed = make_error("stopped");
      return false;
    }
    // Old index frames are dropped, as the new one covers the whole stream.
    if (v.index) return true;
    while (next_mark < marks.size() && samples * 100 >= stream.samples * next_mark) marks[next_mark++] = written;
    auto frame = reader.peek(v.at, v.header.size);
    // Leaves `failed` unset, so this ends as the read error after the walk.
    if (frame.size() != v.header.size) return false;
    if (auto put_frame = put(out, frame); !put_frame) {
      failed = put_frame.error();
      return false;
    }
    written += frame.size();
    samples += static_cast<std::uint64_t>(v.header.samples);
    return true;
  });
  if (!failed) return failed.error();
  if (!walked) return base::file_error(EIO, "read audio");
  if (indexed) {
    for (std::size_t i = 0; i < marks.size(); ++i) {
      // In 256ths of the bytes written: a mark at 50000 of 200000 gives 64. Marks that were not
      // reached get 255.
      toc[i] = static_cast<std::uint8_t>(std::min<std::uint64_t>(255, i < next_mark ? marks[i] * 256 / written : 255));
    }
    index = index_frame_bytes(stream.first, stream.vbr, static_cast<std::uint32_t>(again.frames),
                              static_cast<std::uint32_t>(std::min<std::uint64_t>(written, UINT32_MAX)), toc);
    if (std::fseek(out, static_cast<long>(stream.tags_end), SEEK_SET) != 0)
      return base::file_error(errno, "write audio");
    if (auto put_index = put(out, index); !put_index) return put_index.error();
    // Back to the end, so that anything written next follows the sound.
    if (std::fseek(out, 0, SEEK_END) != 0) return base::file_error(errno, "write audio");
  }
  return stream.tags_end + written;
}

}  // namespace zvk::downloads::audio
