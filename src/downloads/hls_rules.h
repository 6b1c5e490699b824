#pragma once
// The rules for HLS playlists as the downloader reads them: variant choice in
// a master playlist, the entries of a media playlist, and the container of
// the downloaded bytes.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace zvk::downloads::hls {

inline constexpr std::string_view kNoVariantsText = "Пустой список вариантов HLS.";
inline constexpr std::string_view kEncryptedText = "Этот HLS-поток зашифрован и недоступен для скачивания.";
inline constexpr std::string_view kNoSegmentsText = "В HLS-плейлисте нет сегментов.";
inline constexpr std::string_view kFormatText = "Формат HLS-потока (например MPEG-TS) пока не поддерживается.";

// Lines split at line feeds, a carriage return before it dropped, each
// trimmed of Unicode white space.
std::vector<std::string> playlist_lines(std::string_view text);
// Unicode white space trimmed from both ends of UTF-8 text.
std::string_view trim_unicode_space(std::string_view text);

bool is_master_playlist(std::string_view text);
// The BANDWIDTH of a "#EXT-X-STREAM-INF:" attribute list; 0 when absent or not a number.
std::uint64_t stream_bandwidth(std::string_view attributes);
// The variant URI with the highest bandwidth, the last of equals.
Result<std::string> choose_variant(std::string_view text);

struct MediaPlaylist {
  std::optional<std::string> init;
  std::vector<std::string> segments;
  // The initialisation URI first, then the segments.
  std::vector<std::string> entries() const;
};
Result<MediaPlaylist> read_media_playlist(std::string_view text);

// "audio/mpeg", "audio/mp4" or "audio/ogg" from the first bytes of the stream.
Result<std::string> container_type(std::string_view head);

// Body bytes as text: a byte-order mark, else the charset of the content
// type, else UTF-8; malformed input becomes U+FFFD.
std::string decode_body_text(std::string_view body, std::string_view content_type);

}  // namespace zvk::downloads::hls
