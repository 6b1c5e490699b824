/*
 * Finds the codec and length of the first sound track by walking nested boxes. The top level is
 * scanned first to note the movie box and the fragments; the movie box then gives the tracks and
 * defaults, and fragments are summed last because they need the track's id, timescale and default
 * duration. The length comes from the track's media header, else from its fragments, else from the
 * duration the movie states for all fragments. The walks share one `cut` flag, which feeds the
 * truncated mark.
 */
#include "downloads/audio/mp4.h"

#include <cstring>
#include <map>

namespace zvk::downloads::audio {

namespace {

// Offsets count from the start of the file, so a box stays usable after the reader's window moves.
struct Box {
  std::uint64_t at = 0;
  std::uint64_t body = 0;  // where the contents start
  std::uint64_t end = 0;
  char type[5] = {};
  bool is(const char* name) const { return std::memcmp(type, name, 4) == 0; }
};

// The box at `at` within `limit`; a box that runs past it ends there and is
// marked cut.
std::optional<Box> read_box(Reader& reader, std::uint64_t at, std::uint64_t limit, bool& cut) {
  // Eight bytes do for a short header, so a small box at the very end is still read.
  auto head = reader.peek(at, 16);
  if (head.size() < 8 || at + 8 > limit) return std::nullopt;
  Box box;
  box.at = at;
  std::memcpy(box.type, head.data() + 4, 4);
  std::uint64_t size = be32(head.data());
  box.body = at + 8;
  // Size 1 means that a 64-bit size follows the type; size 0 means that the box runs to the end of
  // its container.
  if (size == 1) {
    if (head.size() < 16) return std::nullopt;
    size = be64(head.data() + 8);
    box.body = at + 16;
  } else if (size == 0) {
    size = limit - at;
  }
  // A box smaller than its own header is refused, which also ensures that each box ends past its
  // start and the walk moves on.
  if (size < box.body - at) return std::nullopt;
  // Compared with what is left, because at + size could overflow with a 64-bit size.
  if (size > limit - at) {
    cut = true;
    size = limit - at;
  }
  box.end = at + size;
  return box;
}

// Visits boxes that stand side by side, without going into them, and stops quietly at the first
// one that cannot be read.
template <class Fn>
void each_box(Reader& reader, std::uint64_t from, std::uint64_t to, bool& cut, Fn&& fn) {
  for (std::uint64_t at = from; at < to;) {
    auto box = read_box(reader, at, to, cut);
    if (!box) return;
    fn(*box);
    at = box->end;
  }
}

// The first match wins, but the walk goes on to the parent's end, so a later sibling that is cut
// is still noticed.
std::optional<Box> child(Reader& reader, const Box& parent, const char* name, bool& cut, std::uint64_t skip = 0) {
  std::optional<Box> found;
  each_box(reader, parent.body + skip, parent.end, cut, [&](const Box& b) {
    if (!found && b.is(name)) found = b;
  });
  return found;
}

// The duration counts in units of 1/timescale second; 0 in either means not known.
struct Track {
  std::uint32_t id = 0;
  bool sound = false;
  std::uint32_t timescale = 0;
  std::uint64_t duration = 0;
  std::string codec;
  std::uint32_t default_duration = 0;  // trex
};

std::string codec_of(const std::string& fourcc) {
  if (fourcc == "mp4a") return "aac";
  if (fourcc == "alac") return "alac";
  if (fourcc == "Opus") return "opus";
  if (fourcc == "fLaC") return "flac";
  if (fourcc == "ac-3") return "ac3";
  if (fourcc == "ec-3") return "eac3";
  return fourcc;
}

// A missing or short box leaves its defaults, so a track without a media box comes back as not
// sound and is passed over.
Track read_track(Reader& reader, const Box& trak, bool& cut) {
  Track track;
  if (auto tkhd = child(reader, trak, "tkhd", cut)) {
    auto p = reader.peek(tkhd->body, 24);
    // Version 1 stores its two times in 64 bits, not 32, which moves the id from byte 12 to byte
    // 20.
    if (p.size() >= 24) track.id = be32(p.data() + (p[0] == 1 ? 20 : 12));
  }
  auto mdia = child(reader, trak, "mdia", cut);
  if (!mdia) return track;
  if (auto hdlr = child(reader, *mdia, "hdlr", cut)) {
    auto p = reader.peek(hdlr->body, 12);
    track.sound = p.size() >= 12 && std::memcmp(p.data() + 8, "soun", 4) == 0;
  }
  if (auto mdhd = child(reader, *mdia, "mdhd", cut)) {
    auto p = reader.peek(mdhd->body, 32);
    if (p.size() >= 32 && p[0] == 1) {
      track.timescale = be32(p.data() + 20);
      track.duration = be64(p.data() + 24);
    } else if (p.size() >= 20) {
      track.timescale = be32(p.data() + 12);
      track.duration = be32(p.data() + 16);
      // All ones means that the length is not known; as 0 it lets the fragments be tried.
      if (track.duration == 0xFFFFFFFF) track.duration = 0;
    }
  }
  auto minf = child(reader, *mdia, "minf", cut);
  auto stbl = minf ? child(reader, *minf, "stbl", cut) : std::nullopt;
  auto stsd = stbl ? child(reader, *stbl, "stsd", cut) : std::nullopt;
  if (stsd) {
    auto p = reader.peek(stsd->body, 16);
    // Version, flags and entry count take 8 bytes; the first entry follows with its size, then its
    // type at byte 12.
    if (p.size() >= 16) track.codec = codec_of(std::string(reinterpret_cast<const char*>(p.data() + 12), 4));
  }
  return track;
}

// The samples' durations a fragment gives the track, in its timescale.
std::uint64_t fragment_duration(Reader& reader, const Box& moof, const Track& track, bool& cut) {
  std::uint64_t total = 0;
  each_box(reader, moof.body, moof.end, cut, [&](const Box& traf) {
    if (!traf.is("traf")) return;
    // The movie's default, which this track fragment's own header may replace for its runs alone.
    std::uint32_t default_duration = track.default_duration;
    // A fragment can carry several tracks, so runs count only after a header that names this
    // track.
    bool ours = false;
    each_box(reader, traf.body, traf.end, cut, [&](const Box& b) {
      auto p = reader.peek(b.body, 40);
      if (b.is("tfhd") && p.size() >= 8) {
        std::uint32_t flags = be32(p.data()) & 0xFFFFFF;
        ours = be32(p.data() + 4) == track.id;
        // Optional fields come in flag order: with flags 0x0A the 4-byte description index is
        // present, so the default duration is at 12.
        std::size_t field = 8;
        if (flags & 0x01) field += 8;
        if (flags & 0x02) field += 4;
        if ((flags & 0x08) && p.size() >= field + 4) default_duration = be32(p.data() + field);
      } else if (b.is("trun") && ours && p.size() >= 8) {
        std::uint32_t flags = be32(p.data()) & 0xFFFFFF;
        std::uint32_t count = be32(p.data() + 4);
        // Without durations of their own, 50 samples with a default of 1024 add 51200.
        if (!(flags & 0x100)) {
          total += std::uint64_t{count} * default_duration;
          return;
        }
        std::size_t field = 8;
        if (flags & 0x01) field += 4;
        if (flags & 0x04) field += 4;
        // The duration comes first in each entry, before the optional size, flags and time offset.
        // Flags 0x301 give entries of 8 bytes, the first at byte 12 of the body.
        std::size_t per_sample = 4 + ((flags & 0x200) ? 4 : 0) + ((flags & 0x400) ? 4 : 0) + ((flags & 0x800) ? 4 : 0);
        std::uint64_t at = b.body + field;
        // The box's end bounds the loop too, so a huge count in a short box does not read into
        // what follows.
        for (std::uint32_t i = 0; i < count && at + 4 <= b.end; ++i, at += per_sample) {
          auto d = reader.peek(at, 4);
          if (d.size() < 4) break;
          total += be32(d.data());
        }
      }
    });
  });
  return total;
}

}  // namespace

std::optional<StreamFacts> read_mp4(Reader& reader) {
  auto head = reader.peek(0, 8);
  if (head.size() < 8 || std::memcmp(head.data() + 4, "ftyp", 4) != 0) return std::nullopt;
  // The first box's size must fit the file: MPEG audio can hold "ftyp" there.
  std::uint32_t first = be32(head.data());
  // 1 announces a 64-bit size and is let through.
  if (first != 1 && (first < 8 || first > reader.size())) return std::nullopt;
  StreamFacts facts;
  bool cut = false;
  std::optional<Box> moov;
  std::vector<Box> fragments;
  each_box(reader, 0, reader.size(), cut, [&](const Box& b) {
    if (b.is("moov") && !moov) moov = b;
    if (b.is("moof")) fragments.push_back(b);
  });
  facts.truncated = cut;
  if (!moov) {
    facts.truncated = true;
    return facts;
  }
  std::uint32_t movie_scale = 0;
  std::uint64_t movie_fragments = 0;
  std::optional<Track> sound;
  // Kept by track id and looked up after the walk, so the defaults may stand before or after the
  // track they belong to.
  std::map<std::uint32_t, std::uint32_t> trex;
  each_box(reader, moov->body, moov->end, cut, [&](const Box& b) {
    if (b.is("mvhd")) {
      auto p = reader.peek(b.body, 24);
      if (p.size() >= 24) movie_scale = be32(p.data() + (p[0] == 1 ? 20 : 12));
    } else if (b.is("trak")) {
      Track track = read_track(reader, b, cut);
      if (track.sound && !sound) sound = track;
    } else if (b.is("mvex")) {
      each_box(reader, b.body, b.end, cut, [&](const Box& e) {
        auto p = reader.peek(e.body, 16);
        if (e.is("mehd") && p.size() >= 8)
          movie_fragments = p[0] == 1 && p.size() >= 12 ? be64(p.data() + 4) : be32(p.data() + 4);
        if (e.is("trex") && p.size() >= 16) trex[be32(p.data() + 4)] = be32(p.data() + 12);
      });
    }
  });
  if (!sound) {
    // With no sound track the container's name stands in for the codec, and no length is given.
    facts.codec = "mp4";
    return facts;
  }
  facts.codec = sound->codec;
  if (sound->timescale && sound->duration) {
    facts.duration_ms = sound->duration * 1000 / sound->timescale;
  } else if (!fragments.empty() && sound->timescale) {
    // Files written in fragments often state no length in the track itself, so the samples are
    // summed.
    if (auto d = trex.find(sound->id); d != trex.end()) sound->default_duration = d->second;
    std::uint64_t total = 0;
    for (const Box& moof : fragments) total += fragment_duration(reader, moof, *sound, cut);
    if (total) facts.duration_ms = total * 1000 / sound->timescale;
  }
  // This duration counts in the movie's timescale, not the track's.
  if (!facts.duration_ms && movie_scale && movie_fragments) facts.duration_ms = movie_fragments * 1000 / movie_scale;
  // Taken again, as reading inside the movie box and the fragments may have set `cut` since the
  // first look.
  facts.truncated = facts.truncated || cut;
  return facts;
}

}  // namespace zvk::downloads::audio
