// The HLS playlist rules and text decoding: no I/O, so the fuzzer builds
// them alone.
#include <glib.h>

#include <algorithm>
#include <limits>

#include "base/text.h"
#include "downloads/hls_rules.h"

namespace zvk::downloads::hls {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// Decodes one code point at `i`; malformed input gives U+FFFD and skips the
// longest valid prefix of the sequence (at least one byte).
char32_t next_code_point(std::string_view s, std::size_t& i) {
  auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char lead = byte(i);
  if (lead < 0x80) {
    ++i;
    return lead;
  }
  int need;
  char32_t c;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 1;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 2;
    c = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 3;
    c = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return kReplacement;
  }
  std::size_t k = i + 1;
  for (int n = 0; n < need; ++n, ++k) {
    if (k >= s.size() || byte(k) < lo || byte(k) > hi) {
      i = k;
      return kReplacement;
    }
    c = (c << 6) | (byte(k) & 0x3F);
    lo = 0x80;
    hi = 0xBF;
  }
  i = k;
  return c;
}

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  std::size_t i = 0;
  auto unit = [&](std::size_t k) -> char32_t {
    auto a = static_cast<unsigned char>(bytes[k]), b = static_cast<unsigned char>(bytes[k + 1]);
    return big_endian ? (a << 8 | b) : (b << 8 | a);
  };
  while (i + 1 < bytes.size()) {
    char32_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      if (i + 1 < bytes.size()) {
        char32_t low = unit(i);
        if (low >= 0xDC00 && low <= 0xDFFF) {
          i += 2;
          append_utf8(out, 0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00));
          continue;
        }
      }
      append_utf8(out, kReplacement);
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      append_utf8(out, kReplacement);
    } else {
      append_utf8(out, u);
    }
  }
  if (i < bytes.size()) append_utf8(out, kReplacement);
  return out;
}

std::string decode_windows_1252(std::string_view bytes) {
  static const char16_t k80[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  std::string out;
  for (char ch : bytes) {
    auto b = static_cast<unsigned char>(ch);
    append_utf8(out, b >= 0x80 && b < 0xA0 ? k80[b - 0x80] : b);
  }
  return out;
}

std::optional<std::string> charset_label(std::string_view content_type) {
  std::string lower = base::lower_ascii(content_type);
  auto at = lower.find("charset=");
  if (at == std::string::npos) return std::nullopt;
  std::string value = lower.substr(at + 8);
  value = value.substr(0, value.find(';'));
  value = std::string(trim_unicode_space(value));
  if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
  return value;
}

}  // namespace

std::string decode_body_text(std::string_view body, std::string_view content_type) {
  auto starts = [&](std::initializer_list<unsigned char> prefix) {
    return body.size() >= prefix.size() &&
           std::equal(prefix.begin(), prefix.end(), body.begin(),
                      [](unsigned char a, char b) { return a == static_cast<unsigned char>(b); });
  };
  if (starts({0xEF, 0xBB, 0xBF})) return base::utf8_lossy(body.substr(3));
  if (starts({0xFE, 0xFF})) return decode_utf16(body.substr(2), true);
  if (starts({0xFF, 0xFE})) return decode_utf16(body.substr(2), false);
  auto label = charset_label(content_type);
  if (!label || *label == "utf-8" || *label == "utf8" || *label == "unicode-1-1-utf-8") return base::utf8_lossy(body);
  if (*label == "utf-16be") return decode_utf16(body, true);
  if (*label == "utf-16" || *label == "utf-16le") return decode_utf16(body, false);
  static const char* k1252[] = {"windows-1252", "latin1", "iso-8859-1", "iso8859-1", "iso_8859-1", "l1",
                                "us-ascii",     "ascii",  "cp1252",     "cp819",     "ibm819",     "x-cp1252"};
  if (std::find(std::begin(k1252), std::end(k1252), *label) != std::end(k1252)) return decode_windows_1252(body);
  // Other encodings through GLib; an unknown label reads as UTF-8.
  gsize written = 0;
  gchar* converted = g_convert_with_fallback(body.data(), static_cast<gssize>(body.size()), "UTF-8", label->c_str(),
                                             "\xEF\xBF\xBD", nullptr, &written, nullptr);
  if (!converted) return base::utf8_lossy(body);
  std::string out(converted, written);
  g_free(converted);
  return base::utf8_lossy(out);
}

std::string_view trim_unicode_space(std::string_view text) {
  // Leading.
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t next = i;
    if (!is_white_space(next_code_point(text, next))) break;
    i = next;
  }
  text.remove_prefix(i);
  // Trailing: find the end of the last code point that is not white space.
  std::size_t end = 0;
  for (std::size_t k = 0; k < text.size();) {
    char32_t c = next_code_point(text, k);
    if (!is_white_space(c)) end = k;
  }
  return text.substr(0, end);
}

std::vector<std::string> playlist_lines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    auto nl = text.find('\n', start);
    std::string_view line = text.substr(start, nl == std::string_view::npos ? std::string_view::npos : nl - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.emplace_back(trim_unicode_space(line));
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return lines;
}

bool is_master_playlist(std::string_view text) { return text.find("#EXT-X-STREAM-INF") != std::string_view::npos; }

std::uint64_t stream_bandwidth(std::string_view attributes) {
  std::size_t start = 0;
  for (;;) {
    auto comma = attributes.find(',', start);
    std::string_view piece = trim_unicode_space(
        attributes.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (piece.starts_with("BANDWIDTH=")) {
      std::string_view digits = piece.substr(10);
      if (!digits.empty() && digits.front() == '+') digits.remove_prefix(1);
      if (digits.empty()) return 0;
      std::uint64_t value = 0;
      for (char c : digits) {
        if (c < '0' || c > '9') return 0;
        unsigned d = static_cast<unsigned>(c - '0');
        if (value > (std::numeric_limits<std::uint64_t>::max() - d) / 10) return 0;
        value = value * 10 + d;
      }
      return value;
    }
    if (comma == std::string_view::npos) return 0;
    start = comma + 1;
  }
}

Result<std::string> choose_variant(std::string_view text) {
  constexpr std::string_view kStreamInf = "#EXT-X-STREAM-INF:";
  std::uint64_t current = 0;
  std::optional<std::pair<std::string, std::uint64_t>> chosen;
  for (const std::string& line : playlist_lines(text)) {
    if (line.starts_with(kStreamInf)) {
      current = stream_bandwidth(std::string_view(line).substr(kStreamInf.size()));
    } else if (line.empty() || line.front() == '#') {
      continue;
    } else if (!chosen || current >= chosen->second) {
      chosen.emplace(line, current);
    }
  }
  if (!chosen) return make_error(std::string(kNoVariantsText));
  return chosen->first;
}

std::vector<std::string> MediaPlaylist::entries() const {
  std::vector<std::string> out;
  if (init) out.push_back(*init);
  out.insert(out.end(), segments.begin(), segments.end());
  return out;
}

Result<MediaPlaylist> read_media_playlist(std::string_view text) {
  constexpr std::string_view kKey = "#EXT-X-KEY:";
  constexpr std::string_view kMap = "#EXT-X-MAP:";
  constexpr std::string_view kUri = "URI=\"";
  MediaPlaylist playlist;
  for (const std::string& line : playlist_lines(text)) {
    std::string_view view(line);
    if (view.starts_with(kKey)) {
      if (view.substr(kKey.size()).find("METHOD=NONE") == std::string_view::npos) {
        return make_error(std::string(kEncryptedText));
      }
    } else if (view.starts_with(kMap)) {
      std::string_view rest = view.substr(kMap.size());
      auto at = rest.find(kUri);
      if (at == std::string_view::npos) {
        playlist.init.reset();
        continue;
      }
      std::string_view value = rest.substr(at + kUri.size());
      auto quote = value.find('"');
      if (quote == std::string_view::npos) quote = value.find(kUri);
      playlist.init = std::string(value.substr(0, quote));
    } else if (view.empty() || view.front() == '#') {
      continue;
    } else {
      playlist.segments.push_back(line);
    }
  }
  if (playlist.segments.empty()) return make_error(std::string(kNoSegmentsText));
  return playlist;
}

Result<std::string> container_type(std::string_view head) {
  auto at = [&](std::size_t i) { return static_cast<unsigned char>(head[i]); };
  if ((head.size() >= 3 && head.substr(0, 3) == "ID3") || (head.size() >= 2 && at(0) == 0xFF && at(1) > 0xDF)) {
    return std::string("audio/mpeg");
  }
  if (head.size() >= 8 && head.substr(4, 4) == "ftyp") return std::string("audio/mp4");
  if (head.size() >= 4 && head.substr(0, 4) == "OggS") return std::string("audio/ogg");
  return make_error(std::string(kFormatText));
}

}  // namespace zvk::downloads::hls
