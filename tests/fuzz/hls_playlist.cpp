// fuzz-sources: src/downloads/hls_rules.cpp src/base/text.cpp
// The playlist rules of the HLS downloader: variant choice, media playlist
// entries, body decoding and container recognition on arbitrary bytes.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "base/text.h"
#include "downloads/hls_rules.h"

namespace hls = zvk::downloads::hls;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The first byte picks a content type for the decoder.
  static const char* kTypes[] = {"", "application/vnd.apple.mpegurl; charset=utf-16", "text/plain; charset=latin1",
                                 "audio/x-mpegurl; charset=\"koi8-r\"", "x; charset=bogus"};
  const char* type = size ? kTypes[static_cast<unsigned char>(bytes[0]) % 5] : "";
  std::string text = hls::decode_body_text(bytes, type);
  std::string lossy = zvk::base::utf8_lossy(bytes);
  // Decoded text is always valid UTF-8: decoding it again changes nothing.
  if (zvk::base::utf8_lossy(lossy) != lossy || zvk::base::utf8_lossy(text) != text) std::abort();

  if (hls::is_master_playlist(text)) {
    auto variant = hls::choose_variant(text);
    if (variant && (variant->empty() || variant->front() == '#')) std::abort();
  }
  auto playlist = hls::read_media_playlist(text);
  if (playlist) {
    if (playlist->segments.empty()) std::abort();
    auto entries = playlist->entries();
    if (entries.size() != playlist->segments.size() + (playlist->init ? 1 : 0)) std::abort();
  }
  for (const std::string& line : hls::playlist_lines(text)) {
    if (hls::trim_unicode_space(line) != line) std::abort();
    (void)hls::stream_bandwidth(line);
  }
  (void)hls::container_type(bytes.substr(0, 16));
  return 0;
}
