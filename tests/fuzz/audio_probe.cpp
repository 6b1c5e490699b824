// fuzz-sources: src/downloads/audio/bytes.cpp src/downloads/audio/mpeg.cpp src/downloads/audio/ogg.cpp
// fuzz-sources: src/downloads/audio/flac.cpp src/downloads/audio/wav.cpp src/downloads/audio/mp4.cpp
// fuzz-sources: src/downloads/audio/probe.cpp src/base/file.cpp
// The readers of stored audio on arbitrary bytes: they never read outside
// the file, and a file they write again is one they take as it is: an MPEG
// stream with the same frames, an Ogg file of one link.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "downloads/audio/probe.h"

namespace audio = zvk::downloads::audio;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  audio::MemoryBytes bytes({data, size});
  audio::AudioFacts facts = audio::probe_audio(bytes);
  if (!facts.needs_mend(true)) return 0;
  std::vector<char> buffer(size * 2 + 65536);
  std::FILE* out = ::fmemopen(buffer.data(), buffer.size(), "w+");
  if (!out) return 0;
  audio::Reader reader(bytes);
  auto written = facts.mpeg ? audio::write_one_stream(reader, *facts.mpeg, out)
                            : audio::write_links_as_one(reader, *facts.ogg, out);
  std::fclose(out);
  if (!written) return 0;
  if (*written > buffer.size()) std::abort();
  audio::MemoryBytes again({reinterpret_cast<const uint8_t*>(buffer.data()), static_cast<std::size_t>(*written)});
  audio::AudioFacts mended = audio::probe_audio(again);
  if (mended.needs_mend(true)) std::abort();
  if (facts.mpeg && (!mended.mpeg || mended.mpeg->frames != facts.mpeg->frames)) std::abort();
  if (facts.ogg && (!mended.ogg || mended.ogg->links.size() != 1)) std::abort();
  return 0;
}
