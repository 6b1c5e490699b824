/*
 * Reads Ogg files page by page and can write a chained file out again as a single stream. walk_ogg
 * goes through the pages, starts a link at each new group of first pages, lets identify name the
 * codec, and gathers header packets and the last granule per stream. The durations and links_alike
 * work on those results alone, without reading the file again. write_links_as_one insists on
 * links_alike, then reads each link's byte range a second time and patches flags, granules,
 * serials, sequence numbers and checksums into copies of the pages.
 */
#include "downloads/audio/ogg.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "base/file.h"

namespace zvk::downloads::audio {

namespace {

// Bits of a page's flag byte: kContinued says the page opens in the middle of a packet, kFirst and
// kLast mark the ends of a logical stream.
constexpr std::uint8_t kContinued = 1;
constexpr std::uint8_t kFirst = 2;
constexpr std::uint8_t kLast = 4;
// A header packet larger than this (a comment with a picture) is not kept.
constexpr std::size_t kKeptHeader = 1 << 20;

// A parsed page header; the body stays in the file. A granule of -1 means that no packet ends on
// the page. Each lacing value is the length of one body segment, 0 to 255.
struct Page {
  std::uint8_t flags = 0;
  std::int64_t granule = -1;
  std::uint32_t serial = 0;
  std::uint64_t header_size = 0;
  std::uint64_t size = 0;
  std::vector<std::uint8_t> lacing;
};

// Peeks twice, because the length of the lacing table is known only from byte 26. The body is not
// checked against the end of the file, nor is the checksum compared: a caller that needs the whole
// page must test `size` itself.
std::optional<Page> read_page(Reader& reader, std::uint64_t at) {
  auto head = reader.peek(at, 27);
  if (head.size() < 27 || std::memcmp(head.data(), "OggS", 4) != 0 || head[4] != 0) return std::nullopt;
  Page page;
  page.flags = head[5];
  page.granule = static_cast<std::int64_t>(le64(head.data() + 6));
  page.serial = le32(head.data() + 14);
  std::size_t segments = head[26];
  auto full = reader.peek(at, 27 + segments);
  if (full.size() < 27 + segments) return std::nullopt;
  page.lacing.assign(full.begin() + 27, full.end());
  page.header_size = 27 + segments;
  std::uint64_t body = 0;
  for (std::uint8_t l : page.lacing) body += l;
  page.size = page.header_size + body;
  return page;
}

std::optional<std::uint64_t> find_page(Reader& reader, std::uint64_t from) {
  for (std::uint64_t at = from; at + 4 <= reader.size(); ++at) {
    auto p = reader.peek(at, 4);
    if (p.size() < 4) return std::nullopt;
    // The four letters can turn up by chance inside packet data, so a match counts only if a page
    // header parses there too.
    if (std::memcmp(p.data(), "OggS", 4) == 0 && read_page(reader, at)) return at;
  }
  return std::nullopt;
}

// Leaves `codec` empty and `header_count` 0 for a packet it does not know, so no headers are
// collected for that stream.
void identify(OggStream& stream, std::span<const std::uint8_t> p) {
  auto is = [&](std::string_view magic) {
    return p.size() >= magic.size() && std::memcmp(p.data(), magic.data(), magic.size()) == 0;
  };
  if (is("\x01vorbis") && p.size() >= 16) {
    stream.codec = "vorbis";
    stream.channels = p[11];
    stream.sample_rate = static_cast<int>(le32(p.data() + 12));
    stream.header_count = 3;
  } else if (is("OpusHead") && p.size() >= 19) {
    stream.codec = "opus";
    stream.channels = p[9];
    stream.pre_skip = le16(p.data() + 10);
    // Opus granules count at 48 kHz whatever rate the input had, so the rate field in the header
    // is not used.
    stream.sample_rate = 48000;
    stream.header_count = 2;
  } else if (is("\x7f"
                "FLAC") &&
             p.size() >= 30) {
    stream.codec = "flac";
    // The rate is 20 bits across three bytes: 0A C4 42 gives 0xA000 + 0xC40 + 4 = 44100. The next
    // three bits hold the channels less one, here 1, so 2.
    stream.sample_rate = static_cast<int>((std::uint32_t{p[27]} << 12) | (std::uint32_t{p[28]} << 4) | (p[29] >> 4));
    stream.channels = ((p[29] >> 1) & 7) + 1;
    stream.header_count = 1 + be16(p.data() + 7);
  } else if (is("Speex   ") && p.size() >= 72) {
    stream.codec = "speex";
    stream.sample_rate = static_cast<int>(le32(p.data() + 36));
    stream.channels = static_cast<int>(le32(p.data() + 48));
    stream.header_count = 2 + le32(p.data() + 68);
  }
  // A named codec therefore has a positive rate, and OggLink::duration_ms relies on this when it
  // divides.
  if (stream.sample_rate <= 0) stream.codec.clear();
}

// Collects a stream's header packets from a page's body.
struct HeaderCollector {
  // The packet read so far; it outlives a call, since a packet may run on over several pages.
  std::string pending;
  bool oversize = false;
  void take(OggStream& stream, const Page& page, std::span<const std::uint8_t> body) {
    std::size_t at = 0;
    // A value of 255 means the packet goes on, a smaller one ends it: 600 bytes are laced as 255,
    // 255, 90, and 510 bytes as 255, 255, 0.
    for (std::uint8_t l : page.lacing) {
      if (stream.headers.size() >= stream.header_count) return;
      if (at + l > body.size()) return;
      if (pending.size() + l <= kKeptHeader) {
        pending.append(reinterpret_cast<const char*>(body.data() + at), l);
      } else {
        oversize = true;
      }
      at += l;
      if (l < 255) {
        // The comment packet is never compared: only its first bytes, which
        // name it, are kept.
        if (stream.headers.size() == 1 && stream.codec != "flac")
          pending.resize(std::min<std::size_t>(pending.size(), 8));
        // An oversize packet is stored as an empty string, so that it still counts towards
        // `header_count` and the later headers keep their index.
        stream.headers.push_back(oversize ? std::string() : std::move(pending));
        pending.clear();
        oversize = false;
      }
    }
  }
};

const std::array<std::uint32_t, 256>& crc_table() {
  static const std::array<std::uint32_t, 256> table = [] {
    std::array<std::uint32_t, 256> t{};
    for (std::uint32_t i = 0; i < 256; ++i) {
      std::uint32_t r = i << 24;
      for (int bit = 0; bit < 8; ++bit) r = (r & 0x80000000u) ? (r << 1) ^ 0x04C11DB7u : r << 1;
      t[i] = r;
    }
    return t;
  }();
  return table;
}

void put_le32(std::uint8_t* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

// Takes the high bit first, starts from 0 and does not invert the result, unlike the common zlib
// CRC-32. The single byte 01 gives table[1], 0x04C11DB7.
std::uint32_t ogg_crc(const std::uint8_t* data, std::size_t size) {
  const auto& table = crc_table();
  std::uint32_t crc = 0;
  for (std::size_t i = 0; i < size; ++i) crc = (crc << 8) ^ table[((crc >> 24) ^ data[i]) & 0xFF];
  return crc;
}

const OggStream* OggLink::sound() const {
  for (const OggStream& s : streams) {
    if (!s.codec.empty()) return &s;
  }
  return nullptr;
}

// Streams of a link play together, so the longest one counts. An Opus stream with last granule
// 96312 and pre-skip 312 has 96000 samples, or 2000 ms.
std::uint64_t OggLink::duration_ms() const {
  std::uint64_t longest = 0;
  for (const OggStream& s : streams) {
    if (s.codec.empty() || s.last_granule <= 0) continue;
    auto samples = static_cast<std::uint64_t>(s.last_granule);
    samples = samples > s.pre_skip ? samples - s.pre_skip : 0;
    longest = std::max(longest, samples * 1000 / static_cast<std::uint64_t>(s.sample_rate));
  }
  return longest;
}

std::uint64_t OggFile::duration_ms() const {
  std::uint64_t total = 0;
  for (const OggLink& link : links) total += link.duration_ms();
  return total;
}

namespace {

// The header packets are the codec's: each names itself.
bool headers_named(const OggStream& s) {
  // Indexes without a check: links_alike compares the number of headers with `header_count` before
  // it calls this.
  auto named = [&](std::size_t i, std::string_view magic) { return s.headers[i].starts_with(magic); };
  if (s.codec == "vorbis") return named(0, "\x01vorbis") && named(1, "\x03vorbis") && named(2, "\x05vorbis");
  return named(0, "OpusHead") && named(1, "OpusTags");
}

}  // namespace

bool OggFile::links_alike() const {
  if (links.size() < 2) return false;
  const OggStream* first = nullptr;
  for (const OggLink& link : links) {
    if (link.streams.size() != 1) return false;
    const OggStream& s = link.streams.front();
    // A position past a year of sound is no stream's: the sums would not hold.
    if ((s.codec != "vorbis" && s.codec != "opus") || s.headers.size() != s.header_count || !headers_named(s) ||
        s.last_granule >= (std::int64_t{1} << 40))
      return false;
    if (!first) {
      first = &s;
      continue;
    }
    if (s.codec != first->codec) return false;
    if (s.codec == "vorbis") {
      if (s.headers[0] != first->headers[0] || s.headers[2] != first->headers[2] || s.headers[2].empty()) return false;
    } else {
      // Opus: the same channels, mapping and gain; the pre-skip and the
      // rate the sound was made at may differ.
      const std::string& a = s.headers[0];
      const std::string& b = first->headers[0];
      // Bytes 10 to 15, the pre-skip and the input rate, are the ones passed over; 0 to 9 and
      // everything from 16 on must match.
      if (a.size() != b.size() || a.size() < 19 || a.compare(0, 10, b, 0, 10) != 0 ||
          a.compare(16, std::string::npos, b, 16) != 0)
        return false;
    }
  }
  return true;
}

std::optional<OggFile> walk_ogg(Reader& reader) {
  if (!read_page(reader, 0)) return std::nullopt;
  OggFile file;
  std::vector<HeaderCollector> collectors;
  // Starts true so that the very first page opens a link. After that, first pages in a row join
  // the same link until some other page has come between.
  bool link_has_data = true;
  std::uint64_t at = 0;
  while (at < reader.size()) {
    auto page = read_page(reader, at);
    if (!page) {
      // Searching from the next byte guarantees progress even when the bytes at `at` look like a
      // page but do not parse.
      auto next = find_page(reader, at + 1);
      std::uint64_t skip_to = next ? *next : reader.size();
      file.junk += skip_to - at;
      at = skip_to;
      continue;
    }
    // The cut page is left out of the link, whose `end` stays at the last whole page.
    if (at + page->size > reader.size()) {
      file.truncated = true;
      break;
    }
    if (page->flags & kFirst) {
      if (link_has_data) {
        file.links.push_back(OggLink{{}, at, at});
        collectors.clear();
        link_has_data = false;
      }
      OggStream stream;
      stream.serial = page->serial;
      // Adds up the lacing up to the first value below 255, so identify sees the first packet
      // only, or as much of it as this page holds.
      std::uint64_t first_packet = 0;
      for (std::uint8_t l : page->lacing) {
        first_packet += l;
        if (l < 255) break;
      }
      identify(stream, reader.peek(at + page->header_size, static_cast<std::size_t>(first_packet)));
      file.links.back().streams.push_back(std::move(stream));
      // Keeps `collectors` in step with the link's streams: both are indexed by the same i below.
      collectors.emplace_back();
    } else {
      // A file cut from the middle of a stream starts with no first page.
      if (file.links.empty()) file.links.push_back(OggLink{{}, at, at});
      link_has_data = true;
    }
    OggLink& link = file.links.back();
    for (std::size_t i = 0; i < link.streams.size(); ++i) {
      OggStream& stream = link.streams[i];
      if (stream.serial != page->serial) continue;
      if (page->granule >= 0) stream.last_granule = page->granule;
      if (stream.headers.size() < stream.header_count) {
        auto body = reader.peek(at + page->header_size, static_cast<std::size_t>(page->size - page->header_size));
        collectors[i].take(stream, *page, body);
      }
      break;
    }
    at += page->size;
    link.end = at;
  }
  if (reader.failed() || file.links.empty()) return std::nullopt;
  return file;
}

Result<std::uint64_t> write_links_as_one(Reader& reader, const OggFile& file, std::FILE* out, const Stopped& stopped) {
  if (!file.links_alike()) return make_error("the links cannot be one stream");
  const std::uint32_t serial = file.links.front().streams.front().serial;
  std::uint32_t sequence = 0;
  std::uint64_t offset = 0;
  std::uint64_t written = 0;
  std::vector<std::uint8_t> held;  // the last page, written once the next one is known
  // Writes the held page. The page stays back one round because only at the end is it known to
  // need kLast, and that flag must be set before the checksum is taken.
  auto flush = [&](bool last) -> Result<void> {
    if (held.empty()) return {};
    if (last) held[5] |= kLast;
    put_le32(held.data() + 22, 0);
    put_le32(held.data() + 22, ogg_crc(held.data(), held.size()));
    if (std::fwrite(held.data(), 1, held.size(), out) != held.size()) return base::file_error(errno, "write audio");
    written += held.size();
    held.clear();
    return {};
  };
  for (std::size_t k = 0; k < file.links.size(); ++k) {
    const OggLink& link = file.links[k];
    const std::size_t header_count = link.streams.front().header_count;
    const std::uint32_t own = link.streams.front().serial;
    std::size_t packets = 0;
    std::int64_t last_granule = 0;
    for (std::uint64_t at = link.start; at < link.end;) {
      if (stopped && stopped()) return make_error("stopped");
      auto page = read_page(reader, at);
      if (!page) {
        auto next = find_page(reader, at + 1);
        at = next ? *next : link.end;
        continue;
      }
      // Pages of no stream of the link are left out.
      if (page->serial != own) {
        at += page->size;
        continue;
      }
      // Tested before this page's packets are counted, so the page on which the last header ends
      // is still a header page. Vorbis and Opus both start their sound on a fresh page.
      bool header_page = packets < header_count;
      for (std::uint8_t l : page->lacing) {
        if (l < 255) ++packets;
      }
      if (page->granule >= 0) last_granule = page->granule;
      if (k > 0 && header_page) {
        at += page->size;
        continue;
      }
      if (auto flushed = flush(false); !flushed) return flushed.error();
      auto bytes = reader.peek(at, static_cast<std::size_t>(std::min<std::uint64_t>(page->size, Reader::kWindow)));
      if (bytes.size() != page->size) return base::file_error(EIO, "read audio");
      held.assign(bytes.begin(), bytes.end());
      // Drops the first and last marks of the single links, which would split the output into
      // several streams again.
      held[5] = static_cast<std::uint8_t>(held[5] & kContinued);
      if (k == 0 && at == link.start) held[5] |= kFirst;
      // A granule of -1 must stay as it is. Others are shifted: if the first link ended at 480000,
      // position 96000 in the second becomes 576000.
      if (page->granule >= 0) {
        std::uint64_t granule = static_cast<std::uint64_t>(page->granule) + offset;
        for (int i = 0; i < 8; ++i) held[6 + i] = static_cast<std::uint8_t>(granule >> (8 * i));
      }
      put_le32(held.data() + 14, serial);
      put_le32(held.data() + 18, sequence++);
      at += page->size;
    }
    offset += static_cast<std::uint64_t>(last_granule);
  }
  if (auto flushed = flush(true); !flushed) return flushed.error();
  // After a failed read, read_page and find_page merely find nothing and the loop moves to the
  // link's end, so the failure has to be asked for here.
  if (reader.failed()) return base::file_error(EIO, "read audio");
  return written;
}

}  // namespace zvk::downloads::audio
